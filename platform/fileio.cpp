/*
 * Carries Win32 file calls over to POSIX descriptors. CreateFileW turns access rights and
 * disposition into open flags and wraps the resulting descriptor in a handle; the other calls turn
 * a handle back into its descriptor through DescriptorOf and make one system call on it. No state
 * is kept here, so the file position and append mode live in the kernel's open file. Failures are
 * reported through the last error, and some successes set it too, where the return value alone
 * would be ambiguous.
 */
#include "platform/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/files.h"

namespace {

// Append counts as writing here; WritesAnywhere later tells append-only access apart.
constexpr DWORD kWriteRights = GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr DWORD kReadRights = GENERIC_READ | FILE_READ_DATA;

// Rights that allow writing anywhere in the file (not only at its end).
bool WritesAnywhere(DWORD access) {
    return (access & (GENERIC_WRITE | FILE_WRITE_DATA)) != 0 || (access & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
}

// On -1 the last error is already set, so callers just return their own failure value.
int DescriptorOf(HANDLE h) {
    int fd = platform::HandleToFd(h);
    if (fd < 0) SetLastError(ERROR_INVALID_HANDLE);
    return fd;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, SECURITY_ATTRIBUTES*, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_CLOEXEC;
    bool write = (access & kWriteRights) != 0 || (access & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
    bool read = (access & kReadRights) != 0 || (access & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
    // Access with neither right, such as 0, still opens read-only, because open has no mode
    // without both.
    if (write && read)
        flags |= O_RDWR;
    else if (write)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    // FILE_APPEND_DATA alone gives O_WRONLY | O_APPEND, so the kernel puts writes at the end
    // wherever the position is; adding GENERIC_WRITE drops O_APPEND.
    if (write && !WritesAnywhere(access)) flags |= O_APPEND;
    switch (disposition) {
        case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
        case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
        case OPEN_EXISTING: break;
        case OPEN_ALWAYS: flags |= O_CREAT; break;
        case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    // POSIX leaves O_TRUNC with O_RDONLY undefined, so truncation requires a write right.
    if ((flags & O_TRUNC) && !write) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) flags |= O_NOFOLLOW;

    std::string name = platform::PathToUtf8(path);
    bool existed = false;
    // Checked before the open, since afterwards the file exists either way. lstat pairs with
    // O_NOFOLLOW so that both look at the link itself.
    if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) {
        struct stat st;
        existed = ((flags & O_NOFOLLOW) ? lstat(name.c_str(), &st) : stat(name.c_str(), &st)) == 0;
    }
    int fd;
    do {
        // Without O_NONBLOCK, opening a FIFO could hang until its other end is opened.
        fd = ::open(name.c_str(), flags | O_NONBLOCK, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EEXIST) {
            SetLastError(ERROR_FILE_EXISTS);
        } else {
            platform::SetLastErrorFromErrno();
        }
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    // A read-only open of a directory succeeds, so it has to be refused here.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Only the open was not to wait; reads and writes wait as on any handle.
    int status = fcntl(fd, F_GETFL);
    if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    // ERROR_ALREADY_EXISTS accompanies a valid handle: the caller learns that CREATE_ALWAYS or
    // OPEN_ALWAYS found a file.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return platform::MakeFdHandle(fd);
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
    int fd = DescriptorOf(file);
    if (fd < 0) return FALSE;
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        platform::SetLastErrorFromErrno();
        return FALSE;
    }
    size->QuadPart = static_cast<LONGLONG>(st.st_size);
    return TRUE;
}

// A 5 GiB file (0x140000000) gives high 1 and returns 0x40000000. A low half of 0xFFFFFFFF equals
// INVALID_FILE_SIZE, so success clears the last error to tell the two apart.
DWORD GetFileSize(HANDLE file, DWORD* high) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
    if (high) *high = static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) >> 32);
    SetLastError(ERROR_SUCCESS);
    return size.LowPart;
}

BOOL FlushFileBuffers(HANDLE file) {
    int fd = DescriptorOf(file);
    if (fd < 0) return FALSE;
    // EINVAL and EROFS mean the descriptor cannot be synced, as with a pipe, and count as success.
    if (fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        platform::SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method) {
    int fd = DescriptorOf(file);
    if (fd < 0) return FALSE;
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Seeking past the end is allowed and does not grow the file; a pipe or a negative result
    // fails.
    off_t at = lseek(fd, static_cast<off_t>(distance.QuadPart), whence);
    if (at < 0) {
        platform::SetLastErrorFromErrno();
        return FALSE;
    }
    if (newPosition) newPosition->QuadPart = static_cast<LONGLONG>(at);
    return TRUE;
}

DWORD GetFileType(HANDLE file) {
    int fd = DescriptorOf(file);
    if (fd < 0) return FILE_TYPE_UNKNOWN;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        platform::SetLastErrorFromErrno();
        return FILE_TYPE_UNKNOWN;
    }
    // Cleared so that FILE_TYPE_UNKNOWN for a block device, say, differs from a failed call.
    SetLastError(ERROR_SUCCESS);
    if (S_ISREG(st.st_mode)) return FILE_TYPE_DISK;
    if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
    return FILE_TYPE_UNKNOWN;
}
