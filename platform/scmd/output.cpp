// The services' output: what a service process writes to its standard output
// and error comes through a pipe, which the daemon reads as it comes (its
// poll loop) and writes into services/<name>.log, rotated by size with a
// fixed number of files kept, so a service that fails over and over, or
// simply writes a lot, never fills the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/scmd/scmd.h"
#include "platform/stateroot.h"
#include "platform/textconv.h"

namespace scmd {

namespace {

// At most this much of one service's output is copied in one turn of the
// loop, so one that writes without pause does not hold up the others.
constexpr size_t kChunk = 64 * 1024;
constexpr int kChunksPerTurn = 16;

bool WriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

std::string Numbered(const std::string& path, uint32_t i) { return i == 0 ? path : path + "." + std::to_string(i); }

// The current file moves along the numbered ones and a new, empty one takes
// its place (also when a rename failed: the limit holds all the same).
void Rotate(const std::wstring& name, OutputFile& file, const OutputLimits& limits) {
    uid_t uid = file.uid;
    gid_t gid = file.gid;
    CloseOutput(file);
    std::string path = OutputPath(name);
    uint32_t files = limits.files ? limits.files : 1;
    unlink(Numbered(path, files - 1).c_str());
    for (uint32_t i = files - 1; i > 0; --i) rename(Numbered(path, i - 1).c_str(), Numbered(path, i).c_str());
    file.fd = OpenOutputFile(name, uid, gid);
    if (file.fd >= 0 && ftruncate(file.fd, 0) != 0)
        Log("%s: cannot empty its output file: %s, ignoring", platform::text::ToUtf8(name).c_str(), strerror(errno));
    file.size = 0;
}

}  // namespace

int OpenOutputFile(const std::wstring& name, uid_t uid, gid_t gid) {
    std::string folder = platform::state::ServiceLogFolder();
    mkdir(folder.c_str(), 0755);
    int fd = open(OutputPath(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd >= 0 && uid != 0 && fchown(fd, uid, gid) != 0)
        Log("%s: cannot give its output file to uid %u: %s, ignoring", platform::text::ToUtf8(name).c_str(),
            static_cast<unsigned>(uid), strerror(errno));
    return fd;
}

void WriteOutput(const std::wstring& name, OutputFile& file, const OutputLimits& limits, const char* data,
                 size_t n) {
    uint64_t limit = limits.bytes ? limits.bytes : 1;
    while (n > 0) {
        if (file.fd < 0) {
            file.fd = OpenOutputFile(name, file.uid, file.gid);
            if (file.fd < 0) return;
            struct stat st;
            file.size = fstat(file.fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        }
        uint64_t room = limit > file.size ? limit - file.size : 0;
        size_t take = room < n ? static_cast<size_t>(room) : n;
        if (take < n) {
            // What fits ends at a line's end; a line that would straddle the
            // limit begins the next file, unless it is larger than a file.
            size_t cut = take;
            while (cut > 0 && data[cut - 1] != '\n') --cut;
            if (cut > 0) {
                take = cut;
            } else if (file.size > 0) {
                Rotate(name, file, limits);
                continue;
            }
        }
        if (take == 0) {
            Rotate(name, file, limits);
            continue;
        }
        if (!WriteAll(file.fd, data, take)) return;
        file.size += take;
        data += take;
        n -= take;
        if (file.size >= limit) Rotate(name, file, limits);
    }
}

void CloseOutput(OutputFile& file) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    file.size = 0;
}

void Daemon::DrainOutput(Service& s) {
    if (s.output < 0) return;
    static char buffer[kChunk];
    for (int turn = 0; turn < kChunksPerTurn; ++turn) {
        ssize_t n = read(s.output, buffer, sizeof buffer);
        if (n > 0) {
            WriteOutput(s.config.name, s.outputFile, outputLimits, buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The end: every process that held the pipe has ended.
        CloseOutputPipe(s);
        return;
    }
}

void Daemon::CloseOutputPipe(Service& s) {
    if (s.output >= 0) close(s.output);
    s.output = -1;
    CloseOutput(s.outputFile);
}

}  // namespace scmd
