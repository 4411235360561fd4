/*
 * Saves and loads serializable objects as files, and queues a text for the user when an existing
 * file does not load. LoadDocument hands such a file to KeepAsBad, which renames it and queues the
 * report that TakeReports later hands out.
 */
#include "gui/shell/core/SettingsFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Framework/Debug.h"
#include "gui/shell/core/Strings.h"
#include "platform/files.h"
#include "platform/threadsafety.h"

namespace SettingsFiles {

namespace {

PlainMutex g_reportLock;
TStrings<wchar_t> g_reports GUARDED_BY(g_reportLock);

void Report(const TString<wchar_t>& text) {
    Debug::Print(L"%ls", text.GetString());
    PlainLock lock(g_reportLock);
    g_reports.Add(text);
}

}  // namespace

bool SaveDocument(const TString<wchar_t>& path, SerializableObject* object) {
    if (!object || path.IsEmpty()) return false;
    std::string target = path.ToUtf8().GetString();
    TString<char> text = SerializableObject::SaveToString(object, false);
    if (platform::ReplaceWithOwnerOnlyFile(target.c_str(), text.GetString(), text.GetLength())) return true;
    Debug::PrintA("Cannot write '%s': %s", target.c_str(), strerror(errno));
    return false;
}

LoadResult LoadDocument(const TString<wchar_t>& path, Ref<SerializableObject> object) {
    std::string file = path.ToUtf8().GetString();
    struct _stat64i32 st;
    // Only ENOENT counts as missing. After another stat failure, such as a folder without search
    // permission, the load is still tried and its failure reported.
    if (_wstat64i32(path.GetString(), &st) != 0 && errno == ENOENT) return LoadResult::Missing;
    if (SerializableObject::LoadFromFile(file.c_str(), object)) return LoadResult::Loaded;
    KeepAsBad(path);
    return LoadResult::Unreadable;
}

TString<wchar_t> KeepAsBad(const TString<wchar_t>& path) {
    TString<wchar_t> bad = path + L".bad";
    bool moved = rename(path.ToUtf8().GetString(), bad.ToUtf8().GetString()) == 0;
    if (!moved) bad = TString<wchar_t>();
    // The text has two places for a path, so after a failed rename the original path fills both.
    Report(FormatResourceString(IDS_SETTINGS_FILE_BAD, path.GetString(), moved ? bad.GetString() : path.GetString()));
    return bad;
}

TStrings<wchar_t> TakeReports() {
    PlainLock lock(g_reportLock);
    // Copying and clearing under one hold of the lock keeps a report added meanwhile from being
    // lost.
    TStrings<wchar_t> out = g_reports;
    g_reports.Clear();
    return out;
}

}  // namespace SettingsFiles
