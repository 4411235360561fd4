// Files opened as handles: CreateFileW, their size and flushing. Reading and
// writing go through ReadFile and WriteFile (platform/pipes.h), which work on
// any handle with a descriptor.
//
// A new file gets the permission bits 0644 (less the umask); every handle is
// close-on-exec. Every function may be called from any thread; failures set
// the last error (GetLastError) as on Windows.
#pragma once

#include "platform/files.h"
#include "platform/handles.h"
#include "platform/process.h"  // LARGE_INTEGER

// Access rights.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_READ_DATA 0x00000001u
#define FILE_WRITE_DATA 0x00000002u
#define FILE_APPEND_DATA 0x00000004u
#define FILE_ALL_ACCESS 0x001F01FFu

// Share modes (accepted; Linux does not lock files against each other).
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

// Creation dispositions.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

// Flags: with FILE_FLAG_OPEN_REPARSE_POINT a symbolic link at the path is
// never followed; the open fails instead (ERROR_INVALID_NAME).
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u

#define INVALID_FILE_SIZE 0xFFFFFFFFu

// Where SetFilePointerEx counts from.
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

// What GetFileType finds behind a handle.
#define FILE_TYPE_UNKNOWN 0u
#define FILE_TYPE_DISK 1u  // a regular file
#define FILE_TYPE_CHAR 2u  // a character device
#define FILE_TYPE_PIPE 3u  // a pipe, a FIFO or a socket

// Opens or creates a file. Without any write right the file is opened for
// reading. FILE_APPEND_DATA without FILE_WRITE_DATA (or a generic or full
// right) opens it for appending: every write goes to its end. CREATE_ALWAYS
// and TRUNCATE_EXISTING empty an existing file; CREATE_ALWAYS and
// OPEN_ALWAYS set ERROR_ALREADY_EXISTS (183) when the file existed, else 0.
// INVALID_HANDLE_VALUE with the last error on failure (2 missing with
// OPEN_EXISTING, 80 existing with CREATE_NEW, 3 missing folder, 5 denied).
// The open itself never waits: a FIFO at the path is opened (or refused,
// for writing without a reader) at once instead of waiting for its other
// end, as a Windows open never waits for a peer; what was opened is then
// told by GetFileType.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* attributes, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
// The size of an open file, 64 bits wide.
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
// The low 32 bits of the size (the high ones to *high when given);
// INVALID_FILE_SIZE with the last error on failure.
DWORD GetFileSize(HANDLE file, DWORD* high);
// Writes the file's data through to the disk.
BOOL FlushFileBuffers(HANDLE file);
// Moves the file's position by distance from method's origin (FILE_BEGIN,
// FILE_CURRENT, FILE_END); the new position to *newPosition when given.
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
// What the handle's file is: FILE_TYPE_DISK for a regular file, CHAR for a
// character device, PIPE for a pipe, FIFO or socket, UNKNOWN for anything
// else (a folder, a block device) and, with the last error, for a handle
// without a file.
DWORD GetFileType(HANDLE file);
