#include "gui/shell/core/SettingsFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "Framework/Debug.h"
#include "gui/shell/core/Strings.h"
#include "platform/threadsafety.h"

namespace SettingsFiles {

namespace {

PlainMutex g_reportLock;
TStrings<wchar_t> g_reports GUARDED_BY(g_reportLock);

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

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
    std::string temp = target + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        Debug::PrintA("Cannot write '%s': %s", target.c_str(), strerror(errno));
        return false;
    }
    bool ok = WriteAll(fd, text.GetString(), text.GetLength()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        Debug::PrintA("Cannot write '%s': %s", target.c_str(), strerror(errno));
        unlink(temp.c_str());
    }
    return ok;
}

LoadResult LoadDocument(const TString<wchar_t>& path, Ref<SerializableObject> object) {
    std::string file = path.ToUtf8().GetString();
    struct stat st;
    if (stat(file.c_str(), &st) != 0 && errno == ENOENT) return LoadResult::Missing;
    if (SerializableObject::LoadFromFile(file.c_str(), object)) return LoadResult::Loaded;
    KeepAsBad(path);
    return LoadResult::Unreadable;
}

TString<wchar_t> KeepAsBad(const TString<wchar_t>& path) {
    TString<wchar_t> bad = path + L".bad";
    bool moved = rename(path.ToUtf8().GetString(), bad.ToUtf8().GetString()) == 0;
    if (!moved) bad = TString<wchar_t>();
    Report(FormatResourceString(IDS_SETTINGS_FILE_BAD, path.GetString(), moved ? bad.GetString() : path.GetString()));
    return bad;
}

TStrings<wchar_t> TakeReports() {
    PlainLock lock(g_reportLock);
    TStrings<wchar_t> out = g_reports;
    g_reports.Clear();
    return out;
}

}  // namespace SettingsFiles
