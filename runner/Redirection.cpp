// The runner's side of a process's redirection: the three pipes handed to the
// child, the copying thread and the output lists.
#include "model/Redirection.h"

#include "Framework/Debug.h"
#include "platform/errors.h"
#include "runner/RunTime.h"

namespace Sprocklet {

namespace {

// The longest the copying thread waits for output before it looks at its
// state again; output itself wakes it at once.
constexpr DWORD kPollMs = 500;
// Ending waits this long for the thread, then as long again while it still
// drains (a slow disk, a rotation), before it is given up.
constexpr DWORD kStopWaitMs = 1000;
constexpr DWORD kDrainWaitMs = 60000;
// Room in each output pipe: a program writing a burst (or writing while a
// file is rotated) goes on without waiting for the copying thread.
constexpr DWORD kPipeBytes = 1024 * 1024;

// A pipe; the end the runner keeps is duplicated as a non-inheritable handle
// and the original closed, so only the child's end is handed over. The
// child's end goes to childEnd; false (logged) on failure, nothing kept.
bool MakePipe(SECURITY_ATTRIBUTES& attributes, bool runnerReads, Ref<Pipe>& runnerEnd, Handle& childEnd) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &attributes, kPipeBytes)) {
        Debug::Print(L"CreatePipe failed - %d ", static_cast<int>(GetLastError()));
        return false;
    }
    HANDLE mine = runnerReads ? readEnd : writeEnd;
    HANDLE theirs = runnerReads ? writeEnd : readEnd;
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), mine, GetCurrentProcess(), &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        Debug::Print(L"DuplicateHandle failed - %d ", static_cast<int>(GetLastError()));
        CloseHandle(mine);
        CloseHandle(theirs);
        return false;
    }
    CloseHandle(mine);
    runnerEnd = new Pipe(duplicate);
    childEnd.Attach(theirs);
    return true;
}

// The writer of the pipe is gone and nothing is left in it.
bool AtEnd(const Ref<Pipe>& pipe) {
    DWORD waiting = 0;
    if (PeekNamedPipe(pipe->GetHandle(), nullptr, 0, nullptr, &waiting, nullptr)) return false;
    return GetLastError() == ERROR_BROKEN_PIPE || !pipe->IsOpen();
}

// Copies what the pipe holds into the list (or drops it when the stream has
// no list). False once the pipe has reached its end.
bool Drain(const Ref<Pipe>& pipe, BaseOutput* outputs) {
    if (!pipe || !pipe->IsOpen()) return false;
    if (outputs) {
        outputs->Pump(pipe);
    } else {
        while (pipe->ReadAvailable()) {
        }
    }
    return !AtEnd(pipe);
}

}  // namespace

// --- output lists -------------------------------------------------------------

void RunnerRunTime::OutputsOpen(BaseOutput& outputs) {
    for (uint32_t i = 0; i < outputs.GetCount(); ++i) {
        Ref<AbstractOutput> output = outputs.ItemAt(i);
        if (output) output->Open();
    }
}

void RunnerRunTime::OutputsClose(BaseOutput& outputs) {
    for (uint32_t i = 0; i < outputs.GetCount(); ++i) {
        Ref<AbstractOutput> output = outputs.ItemAt(i);
        if (output) output->Close();
    }
}

void RunnerRunTime::OutputsWrite(BaseOutput& outputs, const void* data, uint32_t count) {
    for (uint32_t i = 0; i < outputs.GetCount(); ++i) {
        Ref<AbstractOutput> output = outputs.ItemAt(i);
        if (output) output->Write(data, count);
    }
}

// The bytes go on exactly as read: no splitting, conversion or stamps.
void RunnerRunTime::OutputsPump(BaseOutput& outputs, Ref<Pipe> pipe) {
    if (!pipe) return;
    for (Ref<Buffer<unsigned char>> block = pipe->ReadAvailable(); block; block = pipe->ReadAvailable())
        outputs.WriteAll(block->GetData(), block->GetSize());
}

// --- the redirection ----------------------------------------------------------

bool RunnerRunTime::RedirectionBegin(Redirection& redirection, STARTUPINFOW& startup) {
    // Whatever a previous start left running ends first, its output drained.
    redirection.End();

    SECURITY_ATTRIBUTES attributes{static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), nullptr, TRUE};
    Ref<Pipe> output, error, input;
    if (!MakePipe(attributes, true, output, redirection.m_childOutput) ||
        !MakePipe(attributes, true, error, redirection.m_childError) ||
        !MakePipe(attributes, false, input, redirection.m_childInput)) {
        redirection.ReleaseChildEnds();
        return false;
    }
    redirection.m_outputPipe = output;
    redirection.m_errorPipe = error;
    redirection.m_inputPipe = input;

    // The pipe that wakes the copying thread when it is asked to stop.
    HANDLE wakeRead = nullptr;
    HANDLE wakeWrite = nullptr;
    if (CreatePipe(&wakeRead, &wakeWrite, nullptr, 0)) {
        redirection.m_wakeRead = new Pipe(wakeRead);
        redirection.m_wakeWrite = new Pipe(wakeWrite);
    } else {
        redirection.m_wakeRead = Ref<Pipe>();
        redirection.m_wakeWrite = Ref<Pipe>();
    }

    startup.hStdInput = redirection.m_childInput.Get();
    startup.hStdOutput = redirection.m_childOutput.Get();
    startup.hStdError = redirection.m_childError.Get();
    startup.dwFlags |= STARTF_USESTDHANDLES;

    if (redirection.StandardOutput) redirection.StandardOutput->OpenAll();
    if (redirection.StandardError) redirection.StandardError->OpenAll();
    redirection.Start();
    return true;
}

void RunnerRunTime::RedirectionReleaseChildEnds(Redirection& redirection) {
    redirection.m_childInput.Close();
    redirection.m_childOutput.Close();
    redirection.m_childError.Close();
}

// The thread drains the pipes before it ends, and only then are the outputs
// closed, so nothing the child wrote before it ended is lost.
void RunnerRunTime::RedirectionEnd(Redirection& redirection) {
    redirection.ReleaseChildEnds();
    if (redirection.HasThread()) {
        {
            // Asks the thread to stop and wakes it from its wait.
            MutexLock lock(redirection.m_state);
            enumThreadState s = redirection.m_state.Value();
            if (s == ThreadStarting || s == ThreadRunning) redirection.m_state.Value() = ThreadStopRequested;
        }
        if (redirection.m_wakeWrite) redirection.m_wakeWrite->Write("", 1);
        if (!redirection.Stop(kStopWaitMs) && !redirection.Stop(kDrainWaitMs)) {
            redirection.Stop(0, true);
        } else {
            // A thread asked to stop before its body began never drained:
            // what is left is copied here, now that no thread reads.
            Drain(redirection.m_outputPipe, redirection.StandardOutput.Get());
            Drain(redirection.m_errorPipe, redirection.StandardError.Get());
        }
    }
    if (redirection.StandardOutput) redirection.StandardOutput->CloseAll();
    if (redirection.StandardError) redirection.StandardError->CloseAll();
    if (redirection.StandardInput) redirection.StandardInput->Close();
}

DWORD RunnerRunTime::RedirectionThread(Redirection& redirection) {
    Ref<Pipe> pipes[2] = {redirection.m_outputPipe, redirection.m_errorPipe};
    BaseOutput* lists[2] = {redirection.StandardOutput.Get(), redirection.StandardError.Get()};
    bool open[2] = {pipes[0] && pipes[0]->IsOpen(), pipes[1] && pipes[1]->IsOpen()};
    Ref<Pipe> wake = redirection.m_wakeRead;
    for (;;) {
        bool stopping = redirection.GetState() == ThreadStopRequested;
        for (int i = 0; i < 2; ++i)
            if (open[i]) open[i] = Drain(pipes[i], lists[i]);
        if (stopping) return 0;

        // Waits for output on either pipe, or for the request to stop.
        HANDLE handles[3];
        DWORD count = 0;
        for (int i = 0; i < 2; ++i)
            if (open[i]) handles[count++] = pipes[i]->GetHandle();
        DWORD wakeIndex = count;
        if (wake) handles[count++] = wake->GetHandle();
        DWORD r = count ? platform::WaitAnyReadable(handles, count, kPollMs) : WAIT_TIMEOUT;
        if (r == WAIT_FAILED || count == 0) {
            Sleep(kPollMs);
        } else if (wake && r == WAIT_OBJECT_0 + wakeIndex) {
            while (wake->ReadAvailable()) {
            }
            // Its writer gone: this thread was given up by a forced stop.
            if (AtEnd(wake)) return 0;
        }
    }
}

}  // namespace Sprocklet
