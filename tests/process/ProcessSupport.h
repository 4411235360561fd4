// Helpers of the process tests: start the helper program with its standard
// output on a pipe, read all it writes, wait for it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/errors.h"
#include "platform/process.h"
#include "tests/support/Tool.h"

inline std::wstring HelperPath() {
    std::string p = std::string(KV_BIN_DIR) + "/process_helper";
    return std::wstring(p.begin(), p.end());
}

// A started program with its standard output readable by the test.
struct Started {
    PROCESS_INFORMATION pi{INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, 0, 0};
    int out = -1;  // read end of the child's standard output
    BOOL ok = FALSE;
    DWORD error = 0;

    ~Started() {
        if (pi.hProcess != INVALID_HANDLE_VALUE) {
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, 5000);
            CloseHandle(pi.hProcess);
        }
        if (pi.hThread != INVALID_HANDLE_VALUE) CloseHandle(pi.hThread);
        if (out >= 0) close(out);
    }
    std::string ReadAll() {
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(out, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        return text;
    }
    std::string ReadLine() {
        std::string line;
        char c;
        while (read(out, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    DWORD WaitExit(DWORD ms = 10000) {
        WaitForSingleObject(pi.hProcess, ms);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return code;
    }
};

inline void Start(Started& s, const std::wstring& commandLine, DWORD flags = 0, LPVOID env = nullptr,
                  const wchar_t* dir = nullptr) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = platform::MakeFdHandle(fds[1]);
    si.hStdError = nullptr;
    std::wstring line = commandLine;
    s.ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, env, dir, &si, &s.pi);
    s.error = GetLastError();
    CloseHandle(si.hStdOutput);  // the child holds its own copy
    s.out = fds[0];
}

inline std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

// True once the process is gone from /proc within ms milliseconds: ended and
// reaped (a zombie still has its entry, in state 'Z').
// Waits up to about 5 s until a process that is not our child is no longer
// live: gone, or a zombie waiting for its own parent to reap it.
inline bool NoLongerLive(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        std::string state = ToolLine("ps -o stat= -p " + std::to_string(pid));
        if (state.empty() || state[0] == 'Z') return true;
        Sleep(50);
    }
    return false;
}

inline bool GoneFromProc(pid_t pid, DWORD ms) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    for (DWORD waited = 0;; waited += 20) {
        if (!std::ifstream(path)) return true;
        if (waited >= ms) return false;
        Sleep(20);
    }
}
