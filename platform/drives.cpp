// Drives as the mount points of real file systems (getmntent, statvfs).
#include "platform/drives.h"

#include <limits.h>
#include <mntent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/textconv.h"

namespace {

struct Mount {
    std::string dir;
    std::string type;
};

// The mount table of this process, in mount order. False with the last
// error when it cannot be read.
bool ReadMounts(std::vector<Mount>* mounts) {
    FILE* table = setmntent("/proc/self/mounts", "re");
    if (!table) {
        platform::SetLastErrorFromErrno();
        return false;
    }
    mntent entry;
    char text[4096];
    while (getmntent_r(table, &entry, text, sizeof text)) mounts->push_back({entry.mnt_dir, entry.mnt_type});
    endmntent(table);
    return true;
}

// The file system types that a device backs: /proc/filesystems lines
// without "nodev".
std::set<std::string> DeviceTypes() {
    std::set<std::string> types;
    std::ifstream in("/proc/filesystems");
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        if (line.compare(0, tab, "nodev") == 0) continue;
        types.insert(line.substr(tab + 1));
    }
    return types;
}

bool IsNetworkType(const std::string& type) {
    static const char* const kTypes[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ceph", "afs"};
    for (const char* t : kTypes)
        if (type == t) return true;
    return false;
}

// The drives' mount points, each once, in mount order: "/", a file system of
// a type that /proc/filesystems lists without "nodev", or a network file
// system. A type the list does not name (nsfs, the mounts of named network
// namespaces) is no drive. The system methods' test applies this same rule
// to findmnt's list.
bool DriveMounts(std::vector<std::string>* dirs) {
    std::vector<Mount> mounts;
    if (!ReadMounts(&mounts)) return false;
    std::set<std::string> deviceTypes = DeviceTypes();
    std::set<std::string> seen;
    for (const Mount& m : mounts) {
        bool real = m.dir == "/" || deviceTypes.count(m.type) || IsNetworkType(m.type);
        if (real && seen.insert(m.dir).second) dirs->push_back(m.dir);
    }
    return true;
}

// The path without trailing '/' ("/" stays).
std::string MountDir(const std::string& path) {
    std::string dir = path;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string ReadFirstLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// True when the disk behind the device number is removable.
bool IsRemovable(dev_t device) {
    char link[64];
    snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(device), minor(device));
    char resolved[PATH_MAX];
    if (!realpath(link, resolved)) return false;
    std::string dir = resolved;
    // A partition's flag is its disk's: the folder above.
    if (access((dir + "/partition").c_str(), F_OK) == 0) dir = dir.substr(0, dir.rfind('/'));
    return ReadFirstLine(dir + "/removable") == "1";
}

}  // namespace

DWORD GetLogicalDriveStringsW(DWORD size, LPWSTR buffer) {
    std::vector<std::string> dirs;
    if (!DriveMounts(&dirs)) return 0;
    std::wstring list;
    for (const std::string& dir : dirs) {
        list += platform::text::FromUtf8(dir == "/" ? dir : dir + "/");
        list.push_back(L'\0');
    }
    DWORD needed = static_cast<DWORD>(list.size() + 1);
    if (!buffer || size < needed) return needed;
    memcpy(buffer, list.data(), list.size() * sizeof(wchar_t));
    buffer[list.size()] = L'\0';
    SetLastError(ERROR_SUCCESS);
    return needed - 1;
}

UINT GetDriveTypeW(LPCWSTR rootPathName) {
    if (!rootPathName || !*rootPathName) return DRIVE_NO_ROOT_DIR;
    std::string dir = MountDir(platform::text::ToUtf8(rootPathName));
    std::vector<Mount> mounts;
    if (!ReadMounts(&mounts)) return DRIVE_UNKNOWN;
    // The last mount on a folder is the one in view.
    const Mount* found = nullptr;
    for (const Mount& m : mounts)
        if (m.dir == dir) found = &m;
    if (!found) return DRIVE_NO_ROOT_DIR;
    const std::string& type = found->type;
    if (IsNetworkType(type)) return DRIVE_REMOTE;
    if (type == "iso9660" || type == "udf") return DRIVE_CDROM;
    if (type == "tmpfs" || type == "ramfs") return DRIVE_RAMDISK;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && IsRemovable(st.st_dev)) return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes) {
    std::string dir = directoryName && *directoryName ? platform::text::ToUtf8(directoryName) : std::string(".");
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0) {
        platform::SetLastErrorFromErrno();
        return FALSE;
    }
    uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    if (freeBytesAvailableToCaller) freeBytesAvailableToCaller->QuadPart = static_cast<uint64_t>(fs.f_bavail) * unit;
    if (totalNumberOfBytes) totalNumberOfBytes->QuadPart = static_cast<uint64_t>(fs.f_blocks) * unit;
    if (totalNumberOfFreeBytes) totalNumberOfFreeBytes->QuadPart = static_cast<uint64_t>(fs.f_bfree) * unit;
    return TRUE;
}
