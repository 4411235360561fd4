// Throughput of a program writing 100 MB to its standard output: captured by
// the runner's redirection into a file rotated at 10 MB into zip archives,
// and by another process supervisor (started on loopback with its own
// temporary configuration) into its rotating log; the redirection also with
// renamed backups, which is what the other supervisor does. Every line must arrive
// exactly once across the rotations. The writer passes its output in writes
// of 64 KiB (a buffered program); a second, smaller run passes every 100-byte
// line in a write of its own (a line-buffered program), which costs the
// capturing side one read per line. Usage: output_bench [MEGABYTES]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/Redirection.h"
#include "platform/process.h"
#include "runner/RunTime.h"
#include "tests/support/Files.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/Tool.h"

extern char** environ;

using namespace Sprocklet;
namespace fs = std::filesystem;

namespace {

constexpr long kLineBytes = 100;
constexpr uint32_t kRotateBytes = 10 * 1024 * 1024;

double Now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }


// Checks that the text holds lines 0..expected-1 each exactly once, in order.
bool CheckLines(const std::string& text, long expected, std::string& why) {
    long next = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos || end - at != static_cast<size_t>(kLineBytes - 1) || text.compare(at, 5, "line ") != 0) {
            why = "malformed line at byte " + std::to_string(at);
            return false;
        }
        long number = std::stol(text.substr(at + 5, 10));
        if (number != next) {
            why = "line " + std::to_string(number) + " where " + std::to_string(next) + " was due";
            return false;
        }
        ++next;
        at = end + 1;
    }
    if (next != expected) {
        why = std::to_string(next) + " lines of " + std::to_string(expected);
        return false;
    }
    return true;
}

// "<start> <end>" written by the writer when it has finished.
bool ReadTimes(const std::string& path, double& start, double& end) {
    std::ifstream in(path);
    return static_cast<bool>(in >> start >> end);
}

struct Result {
    double writerSeconds = 0;  // the program's own time to write everything
    double landedSeconds = 0;  // from its start until every byte was in the files
    size_t archives = 0;
    bool complete = false;
    std::string why;
};

Result RunRedirection(const std::string& dir, const std::string& writer, long lines, long write, bool compress) {
    Result result;
    std::string timesPath = dir + "/kv-times";
    Ref<Redirection> redirection = new Redirection();
    redirection->StandardOutput = StdOut::Create(redirection.Get());
    Ref<Output::File> file = new Output::File();
    file->Path = TString<char>((dir + "/kv-out.log").c_str()).ToWide();
    Ref<Output::File::Rotation> rules = Output::File::Rotation::Create(file.Get());
    Ref<Output::File::Rotation::Size> size = new Output::File::Rotation::Size();
    size->MaxSize = kRotateBytes;
    size->Compress = compress;
    rules->Add(size);
    file->SetRotation(rules);
    redirection->StandardOutput->Add(file);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    redirection->Begin(startup);
    std::string line = writer + " " + std::to_string(lines) + " " + timesPath + " " + std::to_string(write);
    TString<wchar_t> wide = TString<char>(line.c_str()).ToWide();
    std::vector<wchar_t> command(wide.GetString(), wide.GetString() + wide.GetLength() + 1);
    PROCESS_INFORMATION info{};
    BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    redirection->ReleaseChildEnds();
    if (!started) {
        result.why = "the writer did not start";
        return result;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    redirection->End();
    double landed = Now();
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);

    double start = 0, end = 0;
    if (!ReadTimes(timesPath, start, end)) {
        result.why = "the writer did not finish";
        return result;
    }
    result.writerSeconds = end - start;
    result.landedSeconds = landed - start;

    // The archives in the order they were made, then the current file.
    std::vector<std::pair<std::string, std::string>> zips;  // (stamp.sequence key, path)
    std::regex pattern(compress ? R"(^kv-out\.(\d{14})(?:\.(\d+))?\.zip$)" : R"(^kv-out\.(\d{14})(?:\.(\d+))?\.bak$)");
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        std::smatch m;
        if (std::regex_match(name, m, pattern)) {
            char key[64];
            std::snprintf(key, sizeof key, "%s.%06d", m[1].str().c_str(), m[2].matched ? std::stoi(m[2].str()) : 0);
            zips.emplace_back(key, entry.path().string());
        }
    }
    std::sort(zips.begin(), zips.end());
    result.archives = zips.size();
    std::string all;
    for (const auto& zip : zips) {
        if (!compress) {
            all += ReadFile(zip.second);
            continue;
        }
        if (std::system(("unzip -tqq '" + zip.second + "' >/dev/null 2>&1").c_str()) != 0) {
            result.why = zip.second + " does not test whole";
            return result;
        }
        all += ToolOutput("unzip -p '" + zip.second + "' kv-out.log");
    }
    all += ReadFile(dir + "/kv-out.log");
    result.complete = CheckLines(all, lines, result.why);
    return result;
}

uintmax_t CapturedBytes(const std::string& dir) {
    uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("sv-out.log", 0) == 0) total += entry.file_size();
    }
    return total;
}

Result RunSupervisor(const std::string& dir, const std::string& writer, long lines, long write) {
    Result result;
    std::string timesPath = dir + "/sv-times";
    int port = FreeLoopbackPort();
    std::string conf = dir + "/supervisord.conf";
    {
        std::ofstream c(conf);
        c << "[inet_http_server]\nport=127.0.0.1:" << port << "\n"
          << "[supervisord]\nnodaemon=true\nlogfile=" << dir << "/supervisord.log\npidfile=" << dir
          << "/supervisord.pid\nchildlogdir=" << dir << "\n"
          << "[rpcinterface:supervisor]\nsupervisor.rpcinterface_factory = supervisor.rpcinterface:make_main_rpcinterface\n"
          << "[supervisorctl]\nserverurl=http://127.0.0.1:" << port << "\n"
          << "[program:writer]\ncommand=" << writer << " " << lines << " " << timesPath << " " << write << "\n"
          << "autostart=true\nautorestart=false\nstartsecs=0\nstdout_logfile=" << dir << "/sv-out.log\n"
          << "stdout_logfile_maxbytes=" << kRotateBytes << "\nstdout_logfile_backups=1000\n";
    }
    const char* args[] = {"/usr/bin/supervisord", "-c", conf.c_str(), nullptr};
    pid_t pid = 0;
    // Its own messages go beside its log, not into the figures.
    std::string console = dir + "/supervisord.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.why = "supervisord did not start";
        return result;
    }
    // Bounded: the writer's times, then every byte in the log files.
    const uintmax_t expected = static_cast<uintmax_t>(lines) * kLineBytes;
    double deadline = Now() + 300;
    double start = 0, end = 0;
    while (Now() < deadline && !ReadTimes(timesPath, start, end)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    while (Now() < deadline && CapturedBytes(dir) < expected) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    double landed = Now();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (start == 0) {
        result.why = "the writer did not finish under supervisord";
        return result;
    }
    result.writerSeconds = end - start;
    result.landedSeconds = landed - start;

    // Its backups are sv-out.log.N, the highest the oldest.
    std::vector<std::pair<int, std::string>> backups;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("sv-out.log.", 0) == 0) backups.emplace_back(std::stoi(name.substr(11)), entry.path().string());
    }
    std::sort(backups.rbegin(), backups.rend());
    result.archives = backups.size();
    std::string all;
    for (const auto& b : backups) all += ReadFile(b.second);
    all += ReadFile(dir + "/sv-out.log");
    result.complete = CheckLines(all, lines, result.why);
    return result;
}

void Print(const char* name, const Result& r, double megabytes) {
    std::printf("%-34s writer %6.2f s (%7.1f MB/s)  all in files after %6.2f s (%7.1f MB/s)  %3zu rotated files  %s%s\n",
                name, r.writerSeconds, r.writerSeconds > 0 ? megabytes / r.writerSeconds : 0, r.landedSeconds,
                r.landedSeconds > 0 ? megabytes / r.landedSeconds : 0, r.archives,
                r.complete ? "every line once" : "INCOMPLETE: ", r.complete ? "" : r.why.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Sprocklet::RunnerRunTime::Install();
    long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
    std::string writer = (fs::path(argv[0]).parent_path() / "output_bench_writer").string();
    char tmpl[] = "/tmp/kv-output-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string root = tmpl;

    bool ok = true;
    // Large writes over the whole amount; small writes over a tenth of it
    // (at least 1 MB), as each line is then a system call on both sides.
    struct Case {
        long write;
        long megabytes;
    } cases[] = {{65536, megabytes}, {kLineBytes, std::max(1L, megabytes / 10)}};
    for (const Case& c : cases) {
        long lines = c.megabytes * 1024 * 1024 / kLineBytes;
        double mb = static_cast<double>(lines) * kLineBytes / (1024.0 * 1024.0);
        std::string tag = std::to_string(c.write);
        for (const char* d : {"/redirection", "/renamed", "/supervisor"}) fs::create_directories(root + "/" + tag + d);
        std::printf("%ld lines of %ld bytes (%.1f MB) in writes of %ld bytes, rotated every %u bytes\n", lines,
                    kLineBytes, mb, c.write, kRotateBytes);
        Result ours = RunRedirection(root + "/" + tag + "/redirection", writer, lines, c.write, true);
        Print("redirection (zip archives)", ours, mb);
        Result renamed = RunRedirection(root + "/" + tag + "/renamed", writer, lines, c.write, false);
        Print("redirection (renamed backups)", renamed, mb);
        Result theirs = RunSupervisor(root + "/" + tag + "/supervisor", writer, lines, c.write);
        Print("supervisord (renamed backups)", theirs, mb);
        ok = ok && ours.complete && renamed.complete;
    }

    std::error_code ec;
    fs::remove_all(root, ec);
    return ok ? 0 : 1;
}
