// The verbs: list, query NAME, start NAME [ARGS], stop NAME, pause NAME,
// continue NAME, config NAME start=auto|demand|disabled. A failure prints the
// Windows code and its text and ends with status 1; bad usage ends with
// status 2.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "platform/scm_protocol.h"
#include "platform/scmd/scmd.h"
#include "platform/textconv.h"

namespace scmd {

namespace {

int Fail(const char* what, const char* name) {
    DWORD e = GetLastError();
    const wchar_t* text = platform::ErrorText(e);
    fprintf(stderr, "scmd: %s%s%s failed: error %u: %ls\n", what, name ? " " : "", name ? name : "", e,
            text ? text : L"");
    if (e == RPC_S_SERVER_UNAVAILABLE) {
        // Which manager was asked, and how to ask another.
        const char* named = getenv("KESTREVANE_ROOT");
        fprintf(stderr,
                named && *named ? "scmd: no service manager (scmd) serves the state root '%s' named by "
                                  "KESTREVANE_ROOT.\n"
                                : "scmd: no service manager (scmd) serves the state root '%s' (KESTREVANE_ROOT is not "
                                  "set).\n",
                platform::StateRoot());
        fprintf(stderr, "scmd: set KESTREVANE_ROOT to the state root of the manager to ask (scripts/run.sh uses run/root "
                        "in its tree), or start one there with 'scmd' as root.\n");
    }
    return 1;
}

void PrintStatus(const std::wstring& name, const std::wstring& display, const SERVICE_STATUS_PROCESS& s) {
    const char* state = StateName(static_cast<State>(s.dwCurrentState));
    printf("%-24s %-16s pid %-7u exit %-5u %s\n", platform::text::ToUtf8(name).c_str(), state ? state : "?",
           s.dwProcessId, s.dwWin32ExitCode, platform::text::ToUtf8(display).c_str());
}

// `query`: the status line, and on the same line, for a stopped service
// that its failure actions will start again, when: "restart in 4.2 s by its
// failure action (failure 2)".
void PrintQuery(SC_HANDLE service, const std::wstring& name, const SERVICE_STATUS_PROCESS& s) {
    const char* state = StateName(static_cast<State>(s.dwCurrentState));
    printf("%-24s %-16s pid %-7u exit %-5u", platform::text::ToUtf8(name).c_str(), state ? state : "?", s.dwProcessId,
           s.dwWin32ExitCode);
    DWORD restartIn = 0, failures = 0;
    if (platform::QueryServiceRestart(service, &restartIn, &failures) && restartIn != 0)
        printf(" restart in %.1f s by its failure action (failure %u)", restartIn / 1000.0, failures);
    printf("\n");
}

// `list`: every service, by name, in one exchange with the daemon. The
// manager's open and the enumeration on the handle it opens go out in one
// write (the first handle of a connection has a known id), the daemon
// answers both in one turn of its loop, and the connection's end closes the
// handle. Each exchange a caller otherwise waits for in turn (open,
// enumerate, close) costs a wake-up of the daemon and one of this process,
// 0.1-0.2 ms each time on a busy machine. The output and the failures are
// those of OpenSCManagerW and EnumServicesStatusExW.
int List() {
    using platform::scm::Message;
    using platform::scm::Op;
    // Ready before the connection, so that they follow it at once: the
    // daemon reads a new connection's requests as it accepts it.
    Message open(Op::OpenManager), list(Op::Enumerate), reply;
    open.PutU32(SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_CONNECT);
    list.PutU32(platform::scm::kFirstHandle);
    list.PutU32(SERVICE_TYPE_ALL);
    list.PutU32(SERVICE_STATE_ALL);
    list.PutU32(0);  // no group
    list.PutText(L"");
    int fd = platform::scm::ConnectToManager();
    if (fd < 0) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return Fail("connect", nullptr);
    }
    bool sent = platform::scm::SendFrames(fd, {&open, &list});
    if (!sent) SetLastError(RPC_S_SERVER_UNAVAILABLE);
    bool opened = sent && platform::scm::ReceiveReply(fd, &reply, -1);
    bool listed = opened && platform::scm::ReceiveReply(fd, &reply, -1);
    close(fd);
    if (!opened) return Fail("connect", nullptr);
    if (!listed) return Fail("list", nullptr);
    DWORD count = reply.GetU32();
    for (DWORD i = 0; i < count && reply.Ok(); ++i) {
        std::wstring name = reply.GetText();
        std::wstring display = reply.GetText();
        SERVICE_STATUS_PROCESS status = platform::scm::GetStatus(reply);
        // The texts up to their first NUL, as the enumeration's buffer gives them.
        PrintStatus(name.c_str(), display.c_str(), status);
    }
    return 0;
}

int Usage() {
    fprintf(stderr,
            "usage: scmd                      run the service manager for $KESTREVANE_ROOT\n"
            "       scmd list\n"
            "       scmd query NAME\n"
            "       scmd start NAME [ARGS...]\n"
            "       scmd stop|pause|continue NAME\n"
            "       scmd config NAME start=auto|demand|disabled\n");
    return 2;
}

// The start type of a `config` setting ("start=auto"), or SERVICE_NO_CHANGE
// for any other text.
DWORD StartTypeSetting(const char* text) {
    static const struct {
        const char* name;
        DWORD type;
    } kTypes[] = {{"start=auto", SERVICE_AUTO_START},
                  {"start=demand", SERVICE_DEMAND_START},
                  {"start=disabled", SERVICE_DISABLED}};
    for (const auto& t : kTypes)
        if (strcmp(text, t.name) == 0) return t.type;
    return SERVICE_NO_CHANGE;
}

}  // namespace

int RunVerb(int argc, char** argv) {
    std::string verb = argv[1];
    bool needsName = verb != "list";
    if (verb != "list" && verb != "query" && verb != "start" && verb != "stop" && verb != "pause" &&
        verb != "continue" && verb != "config")
        return Usage();
    if (needsName && argc < 3) return Usage();
    if (!needsName && argc != 2) return Usage();
    if (verb == "list") return List();
    DWORD startType = SERVICE_NO_CHANGE;
    if (verb == "config") {
        if (argc != 4) return Usage();
        startType = StartTypeSetting(argv[3]);
        if (startType == SERVICE_NO_CHANGE) return Usage();
    }
    bool reads = verb == "query";
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, reads ? SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_CONNECT
                                                                : SC_MANAGER_CONNECT);
    if (!manager) return Fail("connect", nullptr);
    int rc = 0;
    const char* nameUtf8 = argv[2];
    std::wstring name = platform::text::FromUtf8(nameUtf8);
    DWORD access = verb == "query"    ? SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG
                   : verb == "start"  ? SERVICE_START | SERVICE_QUERY_STATUS
                   : verb == "stop"   ? SERVICE_STOP | SERVICE_QUERY_STATUS
                   : verb == "config" ? SERVICE_CHANGE_CONFIG | SERVICE_QUERY_STATUS
                                      : SERVICE_PAUSE_CONTINUE | SERVICE_QUERY_STATUS;
    // A service marked for deletion that still runs is stopped and queried
    // all the same (its removal completes once it stops and this command
    // has closed its handle); the other verbs answer 1072 for it.
    bool evenMarked = verb == "stop" || verb == "query";
    SC_HANDLE service = evenMarked ? platform::OpenServiceEvenIfMarkedW(manager, name.c_str(), access)
                                   : OpenServiceW(manager, name.c_str(), access);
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
    } else if (verb == "config") {
        if (!ChangeServiceConfigW(service, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr))
            rc = Fail("config", nameUtf8);
    } else if (verb != "query") {
        DWORD control = verb == "stop" ? SERVICE_CONTROL_STOP
                        : verb == "pause" ? SERVICE_CONTROL_PAUSE
                                          : SERVICE_CONTROL_CONTINUE;
        SERVICE_STATUS s;
        if (!ControlService(service, control, &s)) rc = Fail(verb.c_str(), nameUtf8);
    }
    if (rc == 0) {
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&st), sizeof st, &needed))
            rc = Fail("query", nameUtf8);
        else if (verb == "query")
            PrintQuery(service, name, st);
        else
            PrintStatus(name, L"", st);
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return rc;
}

}  // namespace scmd
