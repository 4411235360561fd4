// The verbs: list, query NAME, start NAME [ARGS], stop NAME, pause NAME,
// continue NAME. A failure prints the Windows code and its text and ends
// with status 1; bad usage ends with status 2.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/scmd/scmd.h"
#include "platform/textconv.h"

namespace scmd {

namespace {

int Fail(const char* what, const char* name) {
    DWORD e = GetLastError();
    const wchar_t* text = platform::ErrorText(e);
    fprintf(stderr, "scmd: %s%s%s failed: error %u: %ls\n", what, name ? " " : "", name ? name : "", e,
            text ? text : L"");
    return 1;
}

void PrintStatus(const std::wstring& name, const std::wstring& display, const SERVICE_STATUS_PROCESS& s) {
    const char* state = StateName(static_cast<State>(s.dwCurrentState));
    printf("%-24s %-16s pid %-7u exit %-5u %s\n", platform::text::ToUtf8(name).c_str(), state ? state : "?",
           s.dwProcessId, s.dwWin32ExitCode, platform::text::ToUtf8(display).c_str());
}

int Usage() {
    fprintf(stderr,
            "usage: scmd                      run the service manager for $KESTREVANE_ROOT\n"
            "       scmd list\n"
            "       scmd query NAME\n"
            "       scmd start NAME [ARGS...]\n"
            "       scmd stop|pause|continue NAME\n");
    return 2;
}

}  // namespace

int RunVerb(int argc, char** argv) {
    std::string verb = argv[1];
    bool needsName = verb != "list";
    if (verb != "list" && verb != "query" && verb != "start" && verb != "stop" && verb != "pause" &&
        verb != "continue")
        return Usage();
    if (needsName && argc < 3) return Usage();
    if (!needsName && argc != 2) return Usage();
    bool reads = verb == "list" || verb == "query";
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, reads ? SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_CONNECT
                                                                : SC_MANAGER_CONNECT);
    if (!manager) return Fail("connect", nullptr);
    int rc = 0;
    if (verb == "list") {
        // One call in the usual case: the buffer holds a few hundred
        // services; a longer list goes on from where the last call ended.
        std::vector<BYTE> buffer(64 * 1024);
        DWORD resume = 0;
        for (;;) {
            DWORD needed = 0, count = 0;
            BOOL all = EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_TYPE_ALL, SERVICE_STATE_ALL,
                                             buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &count,
                                             &resume, nullptr);
            if (!all && GetLastError() != ERROR_MORE_DATA) {
                rc = Fail("list", nullptr);
                break;
            }
            auto* e = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
            for (DWORD i = 0; i < count; ++i) PrintStatus(e[i].lpServiceName, e[i].lpDisplayName, e[i].ServiceStatusProcess);
            if (all) break;
            if (count == 0) buffer.resize(needed + 64);  // not even the next one fitted
        }
        CloseServiceHandle(manager);
        return rc;
    }
    const char* nameUtf8 = argv[2];
    std::wstring name = platform::text::FromUtf8(nameUtf8);
    DWORD access = verb == "query"    ? SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG
                   : verb == "start"  ? SERVICE_START | SERVICE_QUERY_STATUS
                   : verb == "stop"   ? SERVICE_STOP | SERVICE_QUERY_STATUS
                                      : SERVICE_PAUSE_CONTINUE | SERVICE_QUERY_STATUS;
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), access);
    if (!service) {
        rc = Fail("open", nameUtf8);
        CloseServiceHandle(manager);
        return rc;
    }
    SERVICE_STATUS_PROCESS st = {};
    DWORD needed = 0;
    if (verb == "start") {
        std::vector<std::wstring> args;
        for (int i = 3; i < argc; ++i) args.push_back(platform::text::FromUtf8(argv[i]));
        std::vector<LPCWSTR> ptrs;
        for (auto& a : args) ptrs.push_back(a.c_str());
        if (!StartServiceW(service, static_cast<DWORD>(ptrs.size()), ptrs.empty() ? nullptr : ptrs.data()))
            rc = Fail("start", nameUtf8);
    } else if (verb != "query") {
        DWORD control = verb == "stop" ? SERVICE_CONTROL_STOP
                        : verb == "pause" ? SERVICE_CONTROL_PAUSE
                                          : SERVICE_CONTROL_CONTINUE;
        SERVICE_STATUS s;
        if (!ControlService(service, control, &s)) rc = Fail(verb.c_str(), nameUtf8);
    }
    if (rc == 0) {
        if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&st), sizeof st, &needed))
            PrintStatus(name, L"", st);
        else
            rc = Fail("query", nameUtf8);
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return rc;
}

}  // namespace scmd
