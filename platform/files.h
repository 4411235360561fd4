// The file calls of the framework: attributes, directories, rename, remove,
// status, directory listing, and the program's own file name. Wide paths are
// UTF-32 in memory and become UTF-8 for the kernel; '/' separates, there are
// no drives.
//
// Every function may be called from any thread. Failures set the last error
// (GetLastError) or, for the C runtime calls (_wrename, _wremove,
// _wstat64i32), errno, as they do on Windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/handles.h"

struct stat;

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

// Directories: FILE_ATTRIBUTE_DIRECTORY; regular files ARCHIVE; a name
// starting with '.' is HIDDEN; no write permission bit gives READONLY; a
// symbolic link adds REPARSE_POINT; other kinds are DEVICE.
// INVALID_FILE_ATTRIBUTES with the last error when the path does not exist.
DWORD GetFileAttributesW(LPCWSTR path);
// mkdir with mode 0777 (less the umask). ERROR_ALREADY_EXISTS (183) when
// something exists at the path.
BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* attributes);

// 0 on success, -1 with errno. The rename never replaces an existing target
// (EEXIST), as on Windows.
int _wrename(const wchar_t* oldPath, const wchar_t* newPath);
// Removes a file (not a directory); 0 or -1 with errno.
int _wremove(const wchar_t* path);

// The status record. The size is 64 bits wide (files past 2 GB keep their
// size); the time fields carry a suffix because the Linux headers define
// st_atime and friends as macros.
struct _stat64i32 {
    uint32_t st_dev;
    uint16_t st_ino;
    uint16_t st_mode;
    int16_t st_nlink;
    int16_t st_uid;
    int16_t st_gid;
    uint32_t st_rdev;
    int64_t st_size;
    int64_t st_atime64;  // seconds since 1970-01-01 UTC
    int64_t st_mtime64;
    int64_t st_ctime64;  // creation time: the birth time where the file system keeps one, else the status change time
};
// 0 and the record filled, or -1 with errno (the record untouched).
int _wstat64i32(const wchar_t* path, struct _stat64i32* buffer);

// Directory listing. The pattern is a folder, '/', and a name with '*' and
// '?' wildcards matched without regard to case ("*.*" matches every name).
// Entries come in the order the file system lists them, "." and ".."
// included. Times are those of the entry (of a link's target where it has
// one); the creation time as for _wstat64i32; directories have size 0. FindFirstFileW gives INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND (no match) or ERROR_PATH_NOT_FOUND (no folder);
// FindNextFileW gives FALSE with ERROR_NO_MORE_FILES at the end.
struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

// The program file (/proc/self/exe) for a null module. The result is cut to
// size - 1 characters with ERROR_INSUFFICIENT_BUFFER and size returned when
// it does not fit; otherwise the length without the NUL. Other module
// handles are not known here: 0 with ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

namespace platform {

// The UTF-8 form of a wide path.
std::string PathToUtf8(const wchar_t* path);

// A handle (read with ReadFile, closed with CloseHandle) over the file opened
// for reading, close-on-exec; INVALID_HANDLE_VALUE with the last error.
HANDLE OpenFileForReading(LPCWSTR path);

// Replaces the contents of path with the bytes: they go to a new temporary
// file in the same folder (close-on-exec, never following a link), which is
// flushed to disk and then renamed over the target, so the old contents stay
// whole whenever any step fails. A target that is a symbolic link is
// replaced where the link points; an existing target keeps its permission
// bits and owner. TRUE when every step succeeded; FALSE with the last error
// otherwise (ERROR_ACCESS_DENIED when the existing file is not writable).
BOOL WriteFileReplacing(LPCWSTR path, const void* data, size_t size);

// What an open file is, read from the file itself (its name may name another
// file by now) and its size in bytes.
struct OpenFileStatus {
    enum Kind { Regular, Directory, Other };
    Kind kind = Other;
    uint64_t size = 0;
};
// True with the status; false with errno when it cannot be read.
bool StatusOfOpenFile(FILE* file, OpenFileStatus* status);

// What ReadRegularFile came to.
enum class RegularFileRead {
    kRead,        // the file's bytes were read
    kFailed,      // errno says why (ENOENT, EACCES, ...)
    kDirectory,   // a folder
    kNotRegular,  // a FIFO, a device, a socket, or no longer the file looked at
    kTooLarge,    // more than the bytes allowed
    kShrank,      // fewer bytes than its size could be read
};
// Reads the whole of the regular file at path (a link is followed), of at
// most maxBytes, into bytes. What the path names is looked at first, and
// anything but a regular file is refused without being opened, so that a
// FIFO (whose opening waits for a writer) or a device (whose bytes never
// end) returns at once. The file is then opened non-blocking, close-on-exec
// and never as a controlling terminal, and must be the very regular file
// that was looked at; its bytes up to the size it had then are read. bytes
// is emptied whatever the outcome but kRead.
RegularFileRead ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string* bytes);
// ReadRegularFile's second step, after looked (what stat(2) gave for path)
// showed a regular file of at most maxBytes: the open, the check that what
// was opened is that very file (its device and inode), and the read. Apart
// so that a test can put another file at the path between the two steps.
RegularFileRead ReadLookedAtFile(const std::string& path, const struct stat& looked, uint64_t maxBytes,
                                 std::string* bytes);

// A stream on a log file, close-on-exec, the file made with the mode when it
// is not there: append, every write goes to the file's end (O_APPEND, stream
// mode "a"); truncate, it is emptied first (stream mode "w" unless append).
// A symbolic link at the path is not followed (ELOOP). Null with errno.
FILE* OpenLogStream(const char* path, bool append, bool truncate, unsigned mode);

// The bytes handed to the stream's file itself, past the stream's buffer
// (flushed first), repeated only for the rest of a short write: what was
// written, less than size after a failure.
size_t WriteToFileOf(FILE* stream, const void* data, size_t size);

// Whether path names a regular file of this process's own (effective)
// user; a link there is not followed, and is none.
bool IsOwnRegularFile(const char* path);

// A new file of the bytes, owner-only (0600), made here: never through a
// link nor over a file that is there. A file whose bytes were not all written
// is removed. False with errno of the failed step.
bool CreateOwnerOnlyFile(const char* path, const void* data, size_t size);

// The bytes go to an owner-only (0600) file beside path (path + ".XXXXXX"),
// flushed to disk, which is then renamed over path: the old contents stay
// whole whenever a step fails, and the new file is removed then. False with
// errno of the failed step.
bool ReplaceWithOwnerOnlyFile(const char* path, const void* data, size_t size);

}  // namespace platform
