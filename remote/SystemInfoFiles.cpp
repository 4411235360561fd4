// Drives, folders and files of this computer as the central server describes
// them to a client's file browser.
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/shellinfo.h"
#include "remote/SystemTypes.h"

namespace Kestrevane {
namespace {

// Seconds since 1970 as a date; an instant before 1970 (a file system can
// hold one) is the earliest date the type can carry.
CDateTime Date(int64_t seconds) { return CDateTime(static_cast<uint64_t>(seconds > 0 ? seconds : 0)); }

}  // namespace

Ref<DriveInfo> DriveInfo::FromRoot(const wchar_t* root) {
    Ref<DriveInfo> drive = Create();
    drive->Name = TString<wchar_t>(root);
    drive->Type = GetDriveTypeW(root);
    ULARGE_INTEGER total{}, free{};
    if (GetDiskFreeSpaceExW(root, nullptr, &total, &free)) {
        drive->Size = total.QuadPart;
        drive->Free = free.QuadPart;
    }
    return drive;
}

Ref<DirectoryInfo> DirectoryInfo::FromFile(const Ref<FileSystem::File>& entry) {
    Ref<DirectoryInfo> info = Create();
    TString<wchar_t> path = entry->GetFullPath();
    info->Name = entry->GetFileName();
    info->Attributes = entry->GetAttributes();
    const FileSystem::File::Info& status = entry->GetInfo(true);
    info->Created = Date(status.ctime);
    info->LastAccessed = Date(status.atime);
    info->LastModified = Date(status.mtime);

    // Stops at the first sub-folder.
    info->IsLeaf = false;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"/*").GetString(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
            if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
            info->IsLeaf = true;
            break;
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    return info;
}

Ref<FileInfo> FileInfo::FromFile(const Ref<FileSystem::File>& entry) {
    Ref<FileInfo> info = new FileInfo();
    TString<wchar_t> path = entry->GetFullPath();
    info->Name = entry->GetFileName();
    SHFILEINFOW shell{};
    if (SHGetFileInfoW(path.GetString(), FILE_ATTRIBUTE_NORMAL, &shell, sizeof shell, SHGFI_TYPENAME))
        info->Type = TString<wchar_t>(shell.szTypeName);
    info->Attributes = entry->GetAttributes();
    const FileSystem::File::Info& status = entry->GetInfo(true);
    info->Size = (info->Attributes & FILE_ATTRIBUTE_DIRECTORY) || status.size < 0 ? 0 : static_cast<uint64_t>(status.size);
    info->Created = Date(status.ctime);
    info->LastAccessed = Date(status.atime);
    info->LastModified = Date(status.mtime);
    return info;
}

}  // namespace Kestrevane
