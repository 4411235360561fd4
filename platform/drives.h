// The computer's drives: there are no drive letters here, so a drive is the
// mount point of a real file system, and its root text is the mount point
// with a trailing '/' ("/", "/home/", "/media/usb/"), as a drive's root ends
// with its separator.
//
// A real file system is one that a device backs (a type that
// /proc/filesystems lists without "nodev": ext4, xfs, btrfs, vfat, iso9660,
// ...), a network file system (nfs, nfs4, cifs, smb3, smbfs, ceph, afs), or
// whatever is mounted at "/" (an overlay root in a container is still the
// computer's first drive). Pseudo file systems (proc, sysfs, tmpfs, cgroup,
// devpts, ...) are not drives. Mount points come from the mount table of
// this process (getmntent of /proc/self/mounts), in mount order, each once.
//
// Every function may be called from any thread.
#pragma once

#include "platform/types.h"

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
using PULARGE_INTEGER = ULARGE_INTEGER*;

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6

// The root texts of every drive, each ending with NUL, the list ending with
// one more NUL. With a buffer of size characters that holds them all: the
// characters copied without the final NUL. Otherwise nothing is copied and
// the result is the size needed, final NUL included (greater than size).
// 0 with the last error when the mount table cannot be read.
DWORD GetLogicalDriveStringsW(DWORD size, LPWSTR buffer);

// The kind of the drive whose root is given (with or without its trailing
// '/'): DRIVE_REMOTE for a network file system, DRIVE_CDROM for iso9660 and
// udf, DRIVE_REMOVABLE when the backing disk is removable (its
// /sys/dev/block/<major>:<minor>/removable, or its parent's for a
// partition), DRIVE_RAMDISK for tmpfs and ramfs, DRIVE_FIXED for any other
// mount; DRIVE_NO_ROOT_DIR when nothing is mounted there (a plain folder, a
// missing path, null).
UINT GetDriveTypeW(LPCWSTR rootPathName);

// The space of the file system that holds the folder (statvfs): the bytes
// an unprivileged caller may still use, the total bytes and the free bytes
// (reserved blocks included). Each pointer may be null. A null folder is
// the working folder. FALSE with the last error when the folder cannot be
// reached.
BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes);
