// Anonymous pipes (pipe2 with O_CLOEXEC; only a child's standard handles are
// inherited) and the file functions the framework's streams call.
// ReadFile on a pipe with a time-out is the caller's business: ReadFile
// blocks until data, end of file or failure, as on Windows.
#pragma once

#include "platform/handles.h"

BOOL CreatePipe(HANDLE* readEnd, HANDLE* writeEnd, SECURITY_ATTRIBUTES* attributes, DWORD size);
BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD count, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD count, DWORD* written, void* overlapped);
// Bytes waiting in a pipe (FIONREAD). A pipe whose writer has gone and that
// holds no data fails with ERROR_BROKEN_PIPE.
BOOL PeekNamedPipe(HANDLE h, LPVOID buffer, DWORD size, DWORD* read, DWORD* totalAvailable, DWORD* leftThisMessage);

namespace platform {
// Waits until the descriptor behind h is readable (data or end of file) or
// ms pass; true when readable.
bool WaitReadable(HANDLE h, DWORD ms);
// Waits until any of the descriptors behind the handles is readable (data or
// end of file) or ms pass. WAIT_OBJECT_0 + the index of the first readable
// one, WAIT_TIMEOUT, or WAIT_FAILED (last error set, e.g. a handle without
// a descriptor).
DWORD WaitAnyReadable(const HANDLE* handles, DWORD count, DWORD ms);
}  // namespace platform
