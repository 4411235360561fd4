// Handles: every HANDLE is a pointer to a layer object derived from
// platform::HandleObject (never a raw descriptor: fd 0 is valid on Linux, a
// null handle is not). CloseHandle deletes the object; DuplicateHandle makes a
// second object over the same shared state. WaitForSingleObject waits on
// anything that can be signalled (threads, processes, events).
//
// Thread safety: distinct handles may be used on different threads at once;
// the shared state behind duplicates is synchronised by each kind.
#pragma once

#include "platform/types.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu
// WAIT_TIMEOUT (258) is in platform/errors.h.

#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

namespace platform {

class HandleObject {
public:
    HandleObject();
    virtual ~HandleObject();
    HandleObject(const HandleObject&) = delete;
    HandleObject& operator=(const HandleObject&) = delete;

    // A new handle object over the same shared state, or nullptr (last
    // error set) when this kind cannot be duplicated.
    virtual HandleObject* Duplicate();
    // Waits until the object is signalled or ms pass (INFINITE: no limit).
    // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (last error set).
    virtual DWORD Wait(DWORD ms);
    // A descriptor that polls readable when the object is signalled, or -1.
    // Used to wait on several handles at once.
    virtual int PollDescriptor() const { return -1; }
    // The underlying file descriptor for kinds that have one, else -1.
    virtual int Descriptor() const { return -1; }
    // Suspend and resume by another thread, for kinds that allow it (the
    // main thread of a started process); SuspendThread and ResumeThread use
    // them for such handles. The previous suspend count, or 0xFFFFFFFF
    // (last error 6) for other kinds.
    virtual DWORD SuspendObject();
    virtual DWORD ResumeObject();

    // Whether this object is alive (not yet deleted). Reads no member.
    bool IsValidObject() const;
};

// The layer object behind a handle, or nullptr for null, INVALID_HANDLE_VALUE,
// pseudo handles, closed handles and pointers that are not layer objects;
// none of these is read.
HandleObject* FromHandle(HANDLE h);

template <class T>
T* HandleAs(HANDLE h) {
    return dynamic_cast<T*>(FromHandle(h));
}

// A handle over a plain file descriptor (pipe ends, files, sockets). The
// descriptor is owned and closed with the handle.
class FdHandle : public HandleObject {
public:
    explicit FdHandle(int fd);
    ~FdHandle() override;
    HandleObject* Duplicate() override;
    int Descriptor() const override { return m_fd; }
    int Release();  // gives up ownership; returns the descriptor

private:
    int m_fd;
};

HANDLE MakeFdHandle(int fd);
// The descriptor of an FdHandle-like handle, or -1 (last error 6).
int HandleToFd(HANDLE h);

// The state root ($KESTREVANE_ROOT, default /var/lib/kestrevane), without a
// trailing slash. Read from the environment on every call.
const char* StateRoot();

}  // namespace platform

BOOL CloseHandle(HANDLE h);
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD access, BOOL inherit, DWORD options);
DWORD WaitForSingleObject(HANDLE h, DWORD ms);
// Waits for any (waitAll false) of the handles; WAIT_OBJECT_0 + index.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms);
HANDLE GetCurrentProcess();  // a pseudo handle, as on Windows
HANDLE GetCurrentThread();   // a pseudo handle, as on Windows
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();

// Milliseconds of CLOCK_MONOTONIC (wraps as on Windows).
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD ms);

// Events (manual or automatic reset).
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
