// Threads of the layer: CreateThread and its handle, waited on with
// WaitForSingleObject. A thread suspends only itself (SuspendThread on its
// own handle blocks it on a condition variable); other threads resume it
// (ResumeThread). Built on pthreads.
#pragma once

#include "platform/handles.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);
#define CREATE_SUSPENDED_THREAD 0x00000004

// Starts proc(parameter) on a new thread (default stack). With
// CREATE_SUSPENDED_THREAD the thread waits before proc until ResumeThread.
// The handle is signalled when the thread ends; null on failure.
HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE proc,
                    LPVOID parameter, DWORD flags, DWORD* threadId);
// Only the thread itself may be suspended (it blocks until resumed); the
// previous suspend count, or 0xFFFFFFFF (last error 50) for another thread.
DWORD SuspendThread(HANDLE thread);
// The previous suspend count, or 0xFFFFFFFF.
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* code);
DWORD GetThreadId(HANDLE thread);
