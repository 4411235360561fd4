// A service program for the service manager tests, built on CSimpleService.
//   kv_test_service NAME [MODE]
// Every event goes as one line to $KESTREVANE_ROOT/trace-NAME.txt, and the
// program's start (before it reports anything to the service manager, so
// before the manager may start the next service) to
// $KESTREVANE_ROOT/order.txt. Modes:
//   (none)        runs until stopped; pause, continue, interrogate, shutdown traced
//   crash         ends with status 3 shortly after Run begins, without reporting;
//                 traces "started at=MS" and "crash at=MS" (the monotonic
//                 clock in milliseconds) around it
//   never         never connects to the service manager
//   nopause       does not accept pause and continue
//   exitonstop    on stop reports SERVICE_STOPPED and ends at once, while a
//                 short-lived child of its own still holds the channel
//   hang          connects, reports SERVICE_START_PENDING and goes no further
//   slowstop      once told to stop, takes 25 steps of 200 ms, each reported
//                 as progress (the check point advancing), traced "step N"
//   stallstop     once told to stop, reports 2 such steps and then hangs
//   event         once running, writes an entry under its own name and one
//                 under "KvOtherSource" (inserts "from the service"), and
//                 traces "event own=E other=E" with each last error (0: written)
//   chatter       once running, writes 300 numbered lines of 90 bytes to its
//                 standard output (every tenth to standard error) and traces
//                 "chattered"; its last line, "last words", comes as it stops
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Framework/System/Win32/ServiceHost.h"
#include "platform/eventlog.h"
#include "platform/textconv.h"

namespace {

std::string g_mode;
std::string g_name;

void Trace(const std::string& file, const std::string& line) {
    const char* root = getenv("KESTREVANE_ROOT");
    std::string path = std::string(root ? root : "/tmp") + "/" + file;
    FILE* f = fopen(path.c_str(), "a");
    if (!f) return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

void Event(const std::string& line) { Trace("trace-" + g_name + ".txt", line); }

long long MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

class TestService : public CSimpleService {
public:
    TestService(const wchar_t* name) : CSimpleService(name, L"/kv/test service") {
        if (g_mode == "nopause") AcceptPause = false;
    }
    DWORD Run(DWORD argc, LPWSTR* argv) override {
        std::string line = "run pid=" + std::to_string(getpid());
        for (DWORD i = 0; i < argc; ++i) line += " " + platform::text::ToUtf8(argv[i]);
        Event(line);
        if (g_mode == "crash") {
            Event("started at=" + std::to_string(MonotonicMs()));
            usleep(200 * 1000);
            Event("crash at=" + std::to_string(MonotonicMs()));
            _exit(3);
        }
        if (g_mode == "event") {
            auto write = [](const std::wstring& source) -> DWORD {
                HANDLE h = RegisterEventSourceW(nullptr, source.c_str());
                if (!h) return GetLastError();
                LPCWSTR strings[] = {L"from the service"};
                BOOL ok = ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
                DWORD e = ok ? 0 : GetLastError();
                DeregisterEventSource(h);
                return e;
            };
            DWORD own = write(platform::text::FromUtf8(g_name));
            DWORD other = write(L"KvOtherSource");
            Event("event own=" + std::to_string(own) + " other=" + std::to_string(other));
        }
        if (g_mode == "chatter") {
            for (int i = 0; i < 300; ++i) {
                FILE* out = i % 10 == 9 ? stderr : stdout;
                fprintf(out, "line %04d %s\n", i, std::string(79, 'c').c_str());
                fflush(out);
            }
            Event("chattered");
        }
        while (IsRunning()) usleep(20 * 1000);
        if (g_mode == "chatter") {
            fputs("last words\n", stdout);
            fflush(stdout);
        }
        if (g_mode == "slowstop" || g_mode == "stallstop") {
            int steps = g_mode == "slowstop" ? 25 : 2;
            for (int i = 1; i <= steps; ++i) {
                ReportStopProgress(1000);
                Event("step " + std::to_string(i));
                usleep(200 * 1000);
            }
            if (g_mode == "stallstop") {
                for (;;) pause();
            }
        }
        Event("run-ended");
        return 0;
    }
    void OnPause() override { Event("pause"); }
    void OnContinue() override { Event("continue"); }
    void Interrogate() override { Event("interrogate"); }
    void Shutdown() override { Event("shutdown"); }
    void Stop() override {
        Event("stop");
        if (g_mode == "exitonstop") {
            if (fork() == 0) {
                sleep(2);
                _exit(0);
            }
            SetStatus(SERVICE_STOPPED, 0, 0, 0, 0);
            _exit(0);
        }
        CSimpleService::Stop();
    }
};

// The "hang" mode's service main: registered, pending, never running.
void HangingMain(DWORD, LPWSTR*) {
    std::wstring name = platform::text::FromUtf8(g_name);
    SERVICE_STATUS_HANDLE h = RegisterServiceCtrlHandlerW(name.c_str(), [](DWORD) {});
    SERVICE_STATUS st = {SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 1, 2000};
    if (h) SetServiceStatus(h, &st);
    Event("pending");
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    g_name = argv[1];
    g_mode = argc > 2 ? argv[2] : "";
    Event("main user=" + std::string(getenv("USER") ? getenv("USER") : "") + " cwd=" +
          std::string(get_current_dir_name()) + " channel=" + (getenv("KESTREVANE_SCM_CHANNEL") ? "set" : "unset") +
          " fd4=" + (fcntl(4, F_GETFD) < 0 ? "closed" : "open"));
    if (g_mode == "never") {
        for (;;) pause();
    }
    std::wstring name = platform::text::FromUtf8(g_name);
    Trace("order.txt", g_name);
    if (g_mode == "hang") {
        SERVICE_TABLE_ENTRYW table[] = {{name.data(), &HangingMain}, {nullptr, nullptr}};
        StartServiceCtrlDispatcherW(table);
        return 0;
    }
    TestService service(name.c_str());
    service.StartDispatcher();
    Event("dispatcher-returned error=" + std::to_string(GetLastError()));
    return 0;
}
