/*
 * Implements Windows-style file calls on top of Linux system calls: attributes, folders, renaming,
 * status, directory listing and the program's own path, followed by helpers that read or write
 * whole files and log streams. Wide paths become UTF-8 before they reach the kernel, and results
 * come back as Windows attribute bits, FILETIMEs and last-error codes, or as errno in the
 * C-runtime-style calls and several helpers. A listing lives in a FindHandle, made by
 * FindFirstFileW, advanced by FindNextFileW and destroyed through FindClose. The writers that
 * replace a file fill a temporary one beside it, flush it, close it and only then rename it.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "platform/errors.h"
#include "platform/textconv.h"

namespace platform {

std::string PathToUtf8(const wchar_t* path) { return text::ToUtf8(path); }

namespace {

std::wstring Utf8ToWide(const std::string& s) { return text::FromUtf8(s); }

// Seconds since 1970 -> 100 ns intervals since 1601.
FILETIME ToFileTime(const timespec& ts) {
    // Worked example: second 0 of 1970 gives 11644473600 * 10000000 = 116444736000000000. A time
    // before 1970 works too, because the negative seconds wrap as unsigned and the addition wraps
    // them back.
    uint64_t t = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull +
                 static_cast<uint64_t>(ts.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// The creation time of what st describes (path, read following links or
// not): the birth time where the file system records one (statx), else the
// status change time.
timespec CreationTime(const std::string& path, bool follow, const struct stat& st) {
    struct statx sx;
    // statx can succeed without a birth time, so the returned mask is tested as well as the
    // result. The follow flag must match how the caller filled st, or the two times could describe
    // different files.
    if (statx(AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME))
        return timespec{static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
    return st.st_ctim;
}

// Combines two looks at the path: lstat decides whether the entry exists and is a link, stat
// supplies the kind and permissions of a link's target. The name is passed apart from the path
// because only the last component decides whether the entry is hidden. On failure errno is still
// that of lstat, which GetFileAttributesW turns into the last error.
DWORD AttributesOf(const std::string& path, const char* name) {
    struct stat ls;
    if (lstat(path.c_str(), &ls) != 0) return INVALID_FILE_ATTRIBUTES;
    struct stat st = ls;
    DWORD attrs = 0;
    if (S_ISLNK(ls.st_mode)) {
        attrs |= FILE_ATTRIBUTE_REPARSE_POINT;
        // A dangling link still exists as an entry; describe the link itself.
        if (stat(path.c_str(), &st) != 0) st = ls;
    }
    if (S_ISDIR(st.st_mode))
        attrs |= FILE_ATTRIBUTE_DIRECTORY;
    else if (S_ISREG(st.st_mode))
        attrs |= FILE_ATTRIBUTE_ARCHIVE;
    else if (!S_ISLNK(st.st_mode))
        attrs |= FILE_ATTRIBUTE_DEVICE;
    // This tests the write bits of owner, group and others together, not whether this process may
    // write: mode 0444 is read-only, 0464 is not.
    if ((st.st_mode & 0222) == 0) attrs |= FILE_ATTRIBUTE_READONLY;
    if (name && name[0] == '.' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
        attrs |= FILE_ATTRIBUTE_HIDDEN;
    if (attrs == 0) attrs = FILE_ATTRIBUTE_NORMAL;
    return attrs;
}

// Points at the last component inside path, so the result lasts only as long as that string is
// alive and unchanged. Trailing slashes are skipped in the search but stay in the result:
// "/a/.git/" gives ".git/", whose first character is all the hidden test needs. "/" gives an empty
// name.
const char* BaseName(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    size_t slash = path.rfind('/', end - 1);
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace
}  // namespace platform

using platform::PathToUtf8;

DWORD GetFileAttributesW(LPCWSTR path) {
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string p = PathToUtf8(path);
    DWORD attrs = platform::AttributesOf(p, platform::BaseName(p));
    if (attrs == INVALID_FILE_ATTRIBUTES) platform::SetLastErrorFromErrno();
    return attrs;
}

BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES*) {
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (mkdir(PathToUtf8(path).c_str(), 0777) != 0) {
        // A missing parent is "path not found" on Windows.
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : platform::ErrnoToWin32(errno));
        return FALSE;
    }
    return TRUE;
}

int _wrename(const wchar_t* oldPath, const wchar_t* newPath) {
    if (!oldPath || !newPath) {
        errno = EINVAL;
        return -1;
    }
    std::string from = PathToUtf8(oldPath), to = PathToUtf8(newPath);
    // The kernel checks for the target and renames in one step, so no other process can create the
    // target in between.
    if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1u /* RENAME_NOREPLACE */) == 0)
        return 0;
    // Any other errno, EEXIST among them, is the final answer; only a refusal of the flag or of
    // the call itself leads to the fallback.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the no-replace flag: check, then rename.
    struct stat st;
    // lstat rather than stat, so that even a dangling link at the new name counts as existing.
    if (lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from.c_str(), to.c_str());
}

int _wremove(const wchar_t* path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    return unlink(PathToUtf8(path).c_str());
}

int _wstat64i32(const wchar_t* path, struct _stat64i32* buffer) {
    if (!path || !buffer) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    std::string p = PathToUtf8(path);
    // The record is filled only after stat has succeeded, which leaves it untouched on failure.
    if (stat(p.c_str(), &st) != 0) return -1;
    buffer->st_dev = static_cast<uint32_t>(st.st_dev);
    buffer->st_ino = static_cast<uint16_t>(st.st_ino);
    buffer->st_mode = static_cast<uint16_t>(st.st_mode);
    buffer->st_nlink = static_cast<int16_t>(st.st_nlink);
    buffer->st_uid = static_cast<int16_t>(st.st_uid);
    buffer->st_gid = static_cast<int16_t>(st.st_gid);
    buffer->st_rdev = static_cast<uint32_t>(st.st_rdev);
    buffer->st_size = static_cast<int64_t>(st.st_size);
    buffer->st_atime64 = st.st_atim.tv_sec;
    buffer->st_mtime64 = st.st_mtim.tv_sec;
    buffer->st_ctime64 = platform::CreationTime(p, true, st).tv_sec;
    return 0;
}

// ---- Directory listing ----

namespace {

// One running directory listing. The position is kept by the DIR stream itself, so each call of
// Next goes on where the last one stopped. The object owns the stream, and destroying it also
// closes the descriptor that was handed to fdopendir.
class FindHandle : public platform::HandleObject {
public:
    FindHandle(DIR* dir, std::string folder, std::string pattern)
        : m_dir(dir), m_folder(std::move(folder)), m_pattern(std::move(pattern)) {}
    ~FindHandle() override { closedir(m_dir); }

    // The next matching entry into data; false at the end.
    bool Next(WIN32_FIND_DATAW* data) {
        while (dirent* e = readdir(m_dir)) {
            // Without FNM_PERIOD a leading dot is nothing special, so "*" also matches ".", ".."
            // and hidden names.
            if (fnmatch(m_pattern.c_str(), e->d_name, FNM_CASEFOLD) != 0) continue;
            std::wstring name = platform::Utf8ToWide(e->d_name);
            if (name.size() >= MAX_PATH) continue;  // cannot be named in the record
            std::string full = m_folder + "/" + e->d_name;
            // Clearing the record first gives the fields not set below a defined zero, and
            // supplies the NUL after a name of MAX_PATH - 1 characters, which wcsncpy would not
            // add.
            memset(data, 0, sizeof(*data));
            DWORD attrs = platform::AttributesOf(full, e->d_name);
            if (attrs == INVALID_FILE_ATTRIBUTES) continue;  // gone meanwhile
            data->dwFileAttributes = attrs;
            struct stat st;
            bool follow = stat(full.c_str(), &st) == 0;
            // A dangling link fails stat and is described by lstat instead. If the entry vanishes
            // between the calls, it is still returned, with zero times and size.
            if (follow || lstat(full.c_str(), &st) == 0) {
                data->ftCreationTime = platform::ToFileTime(platform::CreationTime(full, follow, st));
                data->ftLastAccessTime = platform::ToFileTime(st.st_atim);
                data->ftLastWriteTime = platform::ToFileTime(st.st_mtim);
                if (!S_ISDIR(st.st_mode)) {
                    // A file of 5 GiB, 0x140000000 bytes, is stored as high 1 and low 0x40000000.
                    data->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
                    data->nFileSizeLow = static_cast<DWORD>(st.st_size);
                }
            }
            wcsncpy(data->cFileName, name.c_str(), MAX_PATH - 1);
            return true;
        }
        return false;
    }

private:
    DIR* m_dir;
    std::string m_folder;
    std::string m_pattern;
};

// A wildcard as an fnmatch pattern: only '*' and '?' are special.
std::string ToFnmatchPattern(const std::string& wildcard) {
    // fnmatch would demand a dot in the name, whereas this Windows pattern also has to match names
    // without one.
    if (wildcard == "*.*") return "*";
    std::string out;
    for (char c : wildcard) {
        // Brackets and backslashes mean something to fnmatch but are literal here: "a[1]*" becomes
        // "a\[1\]*".
        if (c == '[' || c == ']' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    if (!pattern || !*pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string p = PathToUtf8(pattern);
    size_t slash = p.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    std::string wildcard = slash == std::string::npos ? p : p.substr(slash + 1);
    if (wildcard.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        // Saved before close, which may change errno. fdopendir takes over the descriptor only
        // when it succeeds, so after its failure the descriptor still has to be closed here.
        int err = errno;
        if (fd >= 0) close(fd);
        SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : platform::ErrnoToWin32(err));
        return INVALID_HANDLE_VALUE;
    }
    // The root becomes an empty folder because Next adds the slash itself, giving "/name" rather
    // than "//name".
    auto* find = new FindHandle(dir, folder == "/" ? "" : folder, ToFnmatchPattern(wildcard));
    // The first match is fetched at once, so a returned handle always comes with a filled record,
    // and a listing without matches never hands out a handle.
    if (!find->Next(data)) {
        delete find;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The live set is keyed by the HandleObject address and handles are cast back to that type, so
    // the pointer must be converted to the base before it becomes a HANDLE.
    return static_cast<platform::HandleObject*>(find);
}

BOOL FindNextFileW(HANDLE h, WIN32_FIND_DATAW* data) {
    auto* find = platform::HandleAs<FindHandle>(h);
    if (!find || !data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!find->Next(data)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE h) {
    // The kind is checked first, so that a handle that is not a listing is refused instead of
    // being closed by CloseHandle.
    if (!platform::HandleAs<FindHandle>(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(h);
}

// ---- The program file ----

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    if (module != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    char path[PATH_MAX + 1];
    // readlink does not add a NUL; the extra byte in the array leaves room for the one set below.
    ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n < 0) {
        platform::SetLastErrorFromErrno();
        return 0;
    }
    path[n] = 0;
    std::wstring wide = platform::Utf8ToWide(path);
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The NUL needs a place too: a path of 10 characters needs size 11. With size 10 the caller
    // gets 9 characters, the NUL and a return value of 10.
    if (wide.size() >= size) {
        wmemcpy(buffer, wide.c_str(), size - 1);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    wmemcpy(buffer, wide.c_str(), wide.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(wide.size());
}

// ---- Whole files ----

namespace platform {

HANDLE OpenFileForReading(LPCWSTR path) {
    if (!path || !*path) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int fd = open(PathToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return INVALID_HANDLE_VALUE;
    }
    // From here the handle owns the descriptor and closes it when it is destroyed.
    return MakeFdHandle(fd);
}

namespace {

// Goes on after short writes and interrupted calls until all n bytes are written. On false errno
// is that of the failed write, and part of the data may already be in the file.
bool WriteAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A fresh hidden name in the folder (given with its trailing '/', or empty
// for the working folder).
std::string TempNameIn(const std::string& folder) {
    // One generator per thread, seeded at its first use, needs no lock.
    static thread_local std::mt19937_64 rng(std::random_device{}());
    char suffix[24];
    snprintf(suffix, sizeof suffix, ".kv-%012llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    return folder + suffix;
}

}  // namespace

BOOL WriteFileReplacing(LPCWSTR path, const void* data, size_t size) {
    if (!path || !*path || (!data && size)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string target = PathToUtf8(path);
    struct stat old;
    bool exists = lstat(target.c_str(), &old) == 0;
    if (exists && S_ISLNK(old.st_mode)) {
        // Replace the file the link names, keeping the link.
        char resolved[PATH_MAX];
        // The resolved path also decides the folder of the temporary file, so the later rename
        // stays within the folder of the real file.
        if (realpath(target.c_str(), resolved)) {
            target = resolved;
            exists = stat(target.c_str(), &old) == 0;
        } else {
            exists = false;  // dangling: the link itself is replaced
        }
    }
    if (exists) {
        if (S_ISDIR(old.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // A rename needs write permission only on the folder, so without this test a read-only
        // file would be replaced.
        if (access(target.c_str(), W_OK) != 0) {
            SetLastErrorFromErrno();
            return FALSE;
        }
    }
    size_t slash = target.rfind('/');
    std::string temp = TempNameIn(slash == std::string::npos ? "" : target.substr(0, slash + 1));

    mode_t mode = exists ? (old.st_mode & 07777) : 0666;
    // O_EXCL makes a clash with an existing name fail instead of overwriting that file.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWin32(errno));
        return FALSE;
    }
    bool ok = true;
    if (exists) {
        // Keep the old owner where we may (root writing another user's file);
        // a refusal leaves the new file ours, as a rewrite would.
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        }
        // Comes after fchown, which can clear the set-user-ID and set-group-ID bits, and restores
        // the bits that the umask removed at open.
        if (fchmod(fd, mode) != 0) ok = false;
    }
    // Once a step has failed, the later ones are skipped, so errno below still belongs to the
    // first failure.
    ok = ok && WriteAll(fd, static_cast<const unsigned char*>(data), size);
    ok = ok && fsync(fd) == 0;
    int err = ok ? 0 : errno;
    // close can report a delayed write error, so it counts as a step, but it must not hide an
    // earlier one.
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        SetLastError(ErrnoToWin32(err));
        return FALSE;
    }
    return TRUE;
}

bool StatusOfOpenFile(FILE* file, OpenFileStatus* status) {
    struct stat st {};
    if (!file || !status) {
        errno = EINVAL;
        return false;
    }
    // Asks the kernel, so bytes still waiting in the stream's buffer are not part of the size.
    if (fstat(fileno(file), &st) != 0) return false;
    status->kind = S_ISREG(st.st_mode)   ? OpenFileStatus::Regular
                   : S_ISDIR(st.st_mode) ? OpenFileStatus::Directory
                                         : OpenFileStatus::Other;
    status->size = static_cast<uint64_t>(st.st_size);
    return true;
}

RegularFileRead ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string* bytes) {
    bytes->clear();
    struct stat looked {};
    if (stat(path.c_str(), &looked) != 0) return RegularFileRead::kFailed;
    if (S_ISDIR(looked.st_mode)) return RegularFileRead::kDirectory;
    if (!S_ISREG(looked.st_mode)) return RegularFileRead::kNotRegular;
    if (static_cast<uint64_t>(looked.st_size) > maxBytes) return RegularFileRead::kTooLarge;
    return ReadLookedAtFile(path, looked, maxBytes, bytes);
}

RegularFileRead ReadLookedAtFile(const std::string& path, const struct stat& looked, uint64_t maxBytes,
                                 std::string* bytes) {
    bytes->clear();
    // Non-blocking: were a FIFO put in the file's place meanwhile, its
    // opening would wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return RegularFileRead::kFailed;
    struct stat opened {};
    RegularFileRead result = RegularFileRead::kRead;
    // The checks are repeated on the open descriptor because the path may have been given another
    // file, or the file may have grown, since the first look. From here on the answer no longer
    // depends on the path.
    if (fstat(fd, &opened) != 0)
        result = RegularFileRead::kFailed;
    else if (!S_ISREG(opened.st_mode) || opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino)
        result = RegularFileRead::kNotRegular;
    else if (static_cast<uint64_t>(opened.st_size) > maxBytes)
        result = RegularFileRead::kTooLarge;
    size_t got = 0;
    if (result == RegularFileRead::kRead) {
        bytes->resize(static_cast<size_t>(opened.st_size));
        while (got < bytes->size()) {
            ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) result = RegularFileRead::kFailed;
            // Zero means the file ended early. If it had 100 bytes at fstat and was cut to 60, got
            // stops at 60 and the result becomes kShrank.
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (result == RegularFileRead::kRead && got < bytes->size()) result = RegularFileRead::kShrank;
    }
    // Keeps the errno of a failed fstat or read across close.
    int err = errno;
    close(fd);
    errno = err;
    if (result != RegularFileRead::kRead) bytes->clear();
    return result;
}

bool CreateOwnerOnlyFile(const char* path, const void* data, size_t size) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Returning here, before any unlink, keeps a file that already existed at the path from being
    // removed.
    if (fd < 0) return false;
    bool ok = WriteAll(fd, static_cast<const unsigned char*>(data), size);
    int err = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(path);
        errno = err;
    }
    return ok;
}

bool ReplaceWithOwnerOnlyFile(const char* path, const void* data, size_t size) {
    std::string temp = std::string(path) + ".XXXXXX";
    // mkstemp creates the file with mode 0600 and writes the chosen name into temp in place, so
    // the rename and unlink below use the real name.
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = WriteAll(fd, static_cast<const unsigned char*>(data), size) && fsync(fd) == 0;
    int err = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // rename acts on the entry itself: a link at path is replaced, not followed as in
    // WriteFileReplacing.
    if (ok && rename(temp.c_str(), path) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        errno = err;
    }
    return ok;
}

bool IsOwnRegularFile(const char* path) {
    struct stat st;
    return path && lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

FILE* OpenLogStream(const char* path, bool append, bool truncate, unsigned mode) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : 0) | (truncate ? O_TRUNC : 0);
    // A null path becomes an empty one, which open refuses with ENOENT.
    int fd = open(path ? path : "", flags, static_cast<mode_t>(mode));
    if (fd < 0) return nullptr;
    // With fdopen, mode "w" does not empty the file; only O_TRUNC above does. With neither append
    // nor truncate, writing starts over the old bytes at the beginning.
    FILE* stream = fdopen(fd, append ? "a" : "w");
    if (!stream) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return stream;
}

size_t WriteToFileOf(FILE* stream, const void* data, size_t size) {
    if (!stream) return 0;
    // Text buffered earlier has to reach the file first, or the bytes written directly below would
    // land ahead of it.
    fflush(stream);
    int fd = fileno(stream);
    if (fd < 0) return 0;
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // If 60 of 100 bytes were written before a failure, left is 40 and the result is 60.
    return size - left;
}

}  // namespace platform
