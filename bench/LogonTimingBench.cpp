// How long a refused password logon takes for a user that exists (a wrong
// password) and for one that does not, through the layer's LogonUserW, the
// check behind the central server's logons. The goal is that the two cannot
// be told apart: the same mean within the spread of the samples.
//
// Beside it, in the same run, PAM asked directly for the unknown user with
// nothing added: what the unknown user cost before the layer hashed its
// password like an account's.
//
// Each kind is measured twice: with a PAM service that has no delay after a
// failure (which leaves the work of the check alone) and with one as
// installed (pam_unix's delay of about 2 s, random, on both). The kinds are
// taken in turn, round by round, so a change of the machine's load falls on
// all of them alike.
//
// Usage (as root: it makes a user and PAM service files, and removes them):
//   logon_timing_bench [rounds without delay] [rounds with delay]   (default 30 8)
#include <security/pam_appl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/security.h"
#include "platform/textconv.h"
#include "tests/support/Users.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double mean, median, spread;  // seconds; spread: standard deviation
};

Figures Of(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples) sum += s;
    double mean = sum / samples.size(), squares = 0;
    for (double s : samples) squares += (s - mean) * (s - mean);
    return {mean, samples[samples.size() / 2], std::sqrt(squares / samples.size())};
}

int Answer(int count, const struct pam_message** messages, struct pam_response** responses, void* password) {
    auto* replies = static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
    for (int i = 0; i < count; ++i)
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) replies[i].resp = strdup(static_cast<char*>(password));
    *responses = replies;
    return PAM_SUCCESS;
}

double Time(const std::function<void()>& step) {
    auto started = Clock::now();
    step();
    return std::chrono::duration<double>(Clock::now() - started).count();
}

void Measure(const char* what, const std::string& service, const std::string& user, int rounds) {
    setenv("KESTREVANE_PAM_SERVICE", service.c_str(), 1);
    std::wstring known = platform::text::FromUtf8(user), unknown = platform::text::FromUtf8("nobody-" + user);
    std::vector<double> wrong, missing, direct;
    for (int i = 0; i < rounds; ++i) {
        HANDLE token = nullptr;
        wrong.push_back(Time([&] { LogonUserW(known.c_str(), L".", L"wrong-password", 3, 0, &token); }));
        missing.push_back(Time([&] { LogonUserW(unknown.c_str(), L".", L"wrong-password", 3, 0, &token); }));
        direct.push_back(Time([&] {
            char password[] = "wrong-password";
            struct pam_conv conv = {Answer, password};
            pam_handle_t* pamh = nullptr;
            std::string name = "nobody-" + user;
            int rc = pam_start(service.c_str(), name.c_str(), &conv, &pamh);
            if (rc == PAM_SUCCESS) rc = pam_authenticate(pamh, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
            if (pamh) pam_end(pamh, rc);
        }));
    }
    printf("%s, %d rounds (seconds: mean, median, standard deviation)\n", what, rounds);
    for (auto& [label, samples] : {std::pair<const char*, std::vector<double>&>{"known user, wrong password", wrong},
                                   {"unknown user", missing},
                                   {"unknown user, PAM alone", direct}}) {
        Figures f = Of(samples);
        printf("  %-28s %7.3f %7.3f %7.3f\n", label, f.mean, f.median, f.spread);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int quick = std::max(1, argc > 1 ? atoi(argv[1]) : 30), delayed = std::max(1, argc > 2 ? atoi(argv[2]) : 8);
    if (geteuid() != 0) {
        fprintf(stderr, "logon_timing_bench: run it as root (it makes a user)\n");
        return 2;
    }
    std::string tag = std::to_string(getpid() % 100000);
    std::string nodelay = "kestrevane-bench-nodelay-" + tag, delay = "kestrevane-bench-delay-" + tag;
    kvtest::TempUser made("tb", kvtest::UserSpec().Password("Bench-Pass-1"));
    if (!made.Ok()) {
        fprintf(stderr, "logon_timing_bench: useradd/chpasswd failed\n");
        return 1;
    }
    const std::string& user = made.name;
    std::ofstream("/etc/pam.d/" + nodelay) << "auth required pam_unix.so nodelay\naccount required pam_unix.so\n";
    std::ofstream("/etc/pam.d/" + delay) << "auth required pam_unix.so\naccount required pam_unix.so\n";
    Measure("PAM without delay", nodelay, user, quick);
    Measure("PAM with its delay after a failure", delay, user, delayed);
    unlink(("/etc/pam.d/" + nodelay).c_str());
    unlink(("/etc/pam.d/" + delay).c_str());
    return 0;
}
