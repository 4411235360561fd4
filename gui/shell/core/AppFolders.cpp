/*
 * Finds the per-user folders and builds the paths of the application's own files in them. The path
 * getters all go through GetDataFolder, which keeps its result in one variable under a lock, while
 * the documents folder is looked up anew on each call.
 */
#include "gui/shell/core/AppFolders.h"

#include <mutex>

#include "platform/shell.h"
#include "platform/threadsafety.h"

namespace {

PlainMutex g_folderLock;
Ref<FileSystem::Path> g_dataFolder GUARDED_BY(g_folderLock);

TString<wchar_t> InDataFolder(const wchar_t* name) {
    Ref<FileSystem::Path> folder = GetDataFolder();
    if (!folder) return TString<wchar_t>();
    return folder->GetFullPath() + name;
}

}  // namespace

Ref<FileSystem::Path> GetDataFolder() {
    PlainLock lock(g_folderLock);
    if (!g_dataFolder) {
        Ref<FileSystem::Path> appData = FileSystem::Path::GetSpecialFolder(CSIDL_APPDATA, true, SHGFP_TYPE_CURRENT);
        if (!appData) return Ref<FileSystem::Path>();
        Ref<FileSystem::Path> folder = new FileSystem::Path(appData->GetFullPath().GetString());
        folder->Append(L"Kestrevane");
        if (!folder->Create()) return Ref<FileSystem::Path>();
        // Stored only once the folder exists, so a failed lookup or creation leaves the variable
        // empty and the next call tries again.
        g_dataFolder = folder;
    }
    return g_dataFolder;
}

Ref<FileSystem::Path> GetDocumentsFolder() {
    return FileSystem::Path::GetSpecialFolder(CSIDL_PERSONAL, false, SHGFP_TYPE_CURRENT);
}

TString<wchar_t> GetSettingsFilePath() { return InDataFolder(L"KestrevaneUI.xml"); }
TString<wchar_t> GetConnectionsFilePath() { return InDataFolder(L"Connections.xml"); }
TString<wchar_t> GetNewsCachePath() { return InDataFolder(L"News.xml"); }

void TEST_ResetDataFolder() {
    PlainLock lock(g_folderLock);
    g_dataFolder = Ref<FileSystem::Path>();
}
