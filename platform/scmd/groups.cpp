// The group of each service's processes: a cgroup v2 group of the service's
// own when a writable cgroup2 hierarchy exists, else the session the service
// process leads. Everything the service starts stays in it, so what a
// crashed service (or a crashed scmd) left running can be ended as a whole.
//
// Each launch is recorded in $ROOT/groups/<key> (root-only): "cgroup <folder>"
// or "session <sid> <start time>", then "name <service>". The records outlive
// a crash of scmd; the next scmd ends every recorded group before it starts
// anything, and a service's group is ended before the service starts again.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/handles.h"
#include "platform/process.h"
#include "platform/process_internal.h"
#include "platform/scmd/scmd.h"
#include "platform/textconv.h"

namespace scmd {

namespace {

constexpr auto kEndDeadline = std::chrono::seconds(10);

std::string GroupsFolder() { return std::string(platform::StateRoot()) + "/groups"; }

// A file name for the service: a hash of its folded name, so any name the
// manager accepts maps to one plain file and one cgroup folder.
std::string KeyOf(const std::wstring& name) {
    std::string utf8 = platform::text::ToUtf8(platform::text::Fold(name));
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : utf8) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char text[24];  // "svc-", 16 hex digits, the end
    snprintf(text, sizeof text, "svc-%016llx", static_cast<unsigned long long>(h));
    return text;
}

// The service's name as its record holds it: UTF-8, one line.
std::string RecordedName(const std::wstring& name) {
    std::string utf8 = platform::text::ToUtf8(name);
    for (char& c : utf8)
        if (c == '\n' || c == '\r') c = ' ';
    return utf8;
}

std::string RecordPath(const std::wstring& name) { return GroupsFolder() + "/" + KeyOf(name); }

// The folder holding this root's service groups: one per state root, so
// managers of different roots never touch each other's groups. Empty when
// no writable cgroup2 hierarchy exists.
std::string CgroupParent() {
    std::string base = platform::JobCgroupBase();
    if (base.empty()) return {};
    struct stat st;
    if (stat(platform::StateRoot(), &st) != 0) return {};
    char leaf[64];
    snprintf(leaf, sizeof leaf, "/scmd-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
             static_cast<unsigned long long>(st.st_ino));
    return base + leaf;
}

// Only folders below our own base are ever ended or removed.
bool IsOurCgroup(const std::string& folder) {
    std::string base = platform::JobCgroupBase();
    if (base.empty() || folder.compare(0, base.size() + 1, base + "/") != 0) return false;
    return folder.find("/..") == std::string::npos && folder.find("/./") == std::string::npos;
}

bool WriteText(const std::string& path, const char* text) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t n = strlen(text);
    bool ok = write(fd, text, n) == static_cast<ssize_t>(n);
    close(fd);
    return ok;
}

using platform::CollectCgroupPids;
using platform::ReadSmallFile;
using platform::SubFolders;

// Removes the groups below the folder, deepest first; the folder itself too
// when asked. Busy groups stay.
void RemoveCgroupTree(const std::string& folder, bool self) {
    for (const std::string& sub : SubFolders(folder)) RemoveCgroupTree(sub, true);
    if (self) rmdir(folder.c_str());
}

// Ends every process of the cgroup and its sub-groups, waiting (with a
// deadline) until none is left. The number of processes that were found.
size_t EndCgroup(const std::string& folder) {
    std::vector<pid_t> found;
    CollectCgroupPids(folder, &found);
    if (found.empty()) return 0;
    bool killed = WriteText(folder + "/cgroup.kill", "1");
    auto deadline = std::chrono::steady_clock::now() + kEndDeadline;
    for (;;) {
        std::vector<pid_t> left;
        CollectCgroupPids(folder, &left);
        if (left.empty()) break;
        // Kernels without cgroup.kill: one by one, until none is listed.
        if (!killed)
            for (pid_t p : left) kill(p, SIGKILL);
        if (std::chrono::steady_clock::now() >= deadline) {
            Log("cannot end %zu processes of the group %s", left.size(), folder.c_str());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return found.size();
}

// Fields of /proc/<pid>/stat after the command: state is field 3, session
// field 6, start time field 22.
bool ReadStat(pid_t pid, char* state, pid_t* session, unsigned long long* start) {
    std::string text = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream in(text.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (in >> field) fields.push_back(field);
    if (fields.size() < 20) return false;
    *state = fields[0].empty() ? '?' : fields[0][0];
    *session = static_cast<pid_t>(atol(fields[3].c_str()));
    *start = strtoull(fields[19].c_str(), nullptr, 10);
    return true;
}

std::vector<pid_t> SessionMembers(pid_t sid) {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (struct dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (!end || *end || pid <= 0) continue;
        char state;
        pid_t session;
        unsigned long long start;
        if (ReadStat(static_cast<pid_t>(pid), &state, &session, &start) && session == sid && state != 'Z')
            out.push_back(static_cast<pid_t>(pid));
    }
    closedir(d);
    return out;
}

// Ends the session a service process led. A session id names our session
// only while its leader is the recorded process or gone: a leader with
// another start time means the number was free, so the session had ended.
size_t EndSession(pid_t sid, unsigned long long start) {
    if (sid <= 1) return 0;
    char state;
    pid_t session;
    unsigned long long leaderStart;
    if (ReadStat(sid, &state, &session, &leaderStart) && leaderStart != start) return 0;
    std::vector<pid_t> found = SessionMembers(sid);
    auto deadline = std::chrono::steady_clock::now() + kEndDeadline;
    for (std::vector<pid_t> left = found; !left.empty(); left = SessionMembers(sid)) {
        for (pid_t p : left) kill(p, SIGKILL);
        if (std::chrono::steady_clock::now() >= deadline) {
            Log("cannot end %zu processes of the session %d", left.size(), static_cast<int>(sid));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return found.size();
}

struct Record {
    std::string cgroup;
    pid_t sid = 0;
    unsigned long long start = 0;
    std::string name;
};

bool ReadRecord(const std::string& path, Record* r) {
    std::istringstream f(ReadSmallFile(path));
    std::string kind;
    f >> kind;
    if (kind == "cgroup") {
        f >> std::ws;
        std::getline(f, r->cgroup);
    } else if (kind == "session") {
        f >> r->sid >> r->start;
        f >> std::ws;
    } else {
        return false;
    }
    std::string word;
    if (f >> word && word == "name") {
        f >> std::ws;
        std::getline(f, r->name);
    }
    return true;
}

// Ends what is left of a recorded group and removes the record (and the
// cgroup folder when asked). The number of processes that were ended.
size_t EndRecorded(const std::string& path, bool removeFolder) {
    Record r;
    size_t ended = 0;
    if (ReadRecord(path, &r)) {
        if (!r.cgroup.empty() && IsOurCgroup(r.cgroup)) {
            ended = EndCgroup(r.cgroup);
            RemoveCgroupTree(r.cgroup, removeFolder);
        } else if (r.sid > 0) {
            ended = EndSession(r.sid, r.start);
        }
        if (ended) Log("%s: ended %zu processes left from an earlier start", r.name.c_str(), ended);
    }
    unlink(path.c_str());
    return ended;
}

// The service another service's record at this service's key names, or empty
// when the record is this service's, names none (an older record) or is
// missing. Two names sharing a key is a hash collision; the group then
// belongs to the service that recorded it first.
std::string OtherOwner(const std::wstring& name, const std::string& path) {
    Record r;
    if (!ReadRecord(path, &r) || r.name.empty()) return {};
    std::string mine = RecordedName(name);
    if (platform::text::Fold(platform::text::FromUtf8(r.name)) == platform::text::Fold(platform::text::FromUtf8(mine)))
        return {};
    return r.name;
}

}  // namespace

DWORD PrepareGroup(const std::wstring& name, std::string* cgroup) {
    cgroup->clear();
    std::string record = RecordPath(name);
    if (std::string owner = OtherOwner(name, record); !owner.empty()) {
        Log("%s: refused to start: its group %s belongs to the service %s", RecordedName(name).c_str(),
            KeyOf(name).c_str(), owner.c_str());
        return ERROR_DUPLICATE_SERVICE_NAME;
    }
    EndRecorded(record, false);
    std::string parent = CgroupParent();
    if (parent.empty()) return 0;
    if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return 0;
    std::string folder = parent + "/" + KeyOf(name);
    // A group without a record (the record was lost): whatever is in it is
    // left over all the same. The group is made afresh for each start, so
    // it is handed to no account from an earlier start.
    size_t ended = EndCgroup(folder);
    if (ended) Log("%s: ended %zu processes left in its group", platform::text::ToUtf8(name).c_str(), ended);
    RemoveCgroupTree(folder, true);
    if (mkdir(folder.c_str(), 0755) != 0) return 0;
    *cgroup = folder;
    return 0;
}

void RecordGroup(const std::wstring& name, const std::string& cgroup, pid_t pid) {
    std::string folder = GroupsFolder();
    mkdir(folder.c_str(), 0700);
    std::string text;
    if (!cgroup.empty()) {
        text = "cgroup " + cgroup + "\n";
    } else {
        char state;
        pid_t session;
        unsigned long long start = 0;
        ReadStat(pid, &state, &session, &start);
        text = "session " + std::to_string(pid) + " " + std::to_string(start) + "\n";
    }
    std::string utf8 = RecordedName(name);
    text += "name " + utf8 + "\n";
    // Written whole, then renamed over the old record.
    std::string path = RecordPath(name), temp = path + ".new";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Log("%s: cannot record its group: %s", utf8.c_str(), strerror(errno));
        return;
    }
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = fsync(fd) == 0 && ok;
    close(fd);
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        Log("%s: cannot record its group: %s", utf8.c_str(), strerror(errno));
        unlink(temp.c_str());
    }
}

size_t EndLeftovers(const std::wstring& name) {
    Record r;
    if (!ReadRecord(RecordPath(name), &r)) return 0;
    if (!r.cgroup.empty() && IsOurCgroup(r.cgroup)) return EndCgroup(r.cgroup);
    if (r.cgroup.empty() && r.sid > 0) return EndSession(r.sid, r.start);
    return 0;
}

bool InGroup(const std::wstring& name, pid_t pid) {
    Record r;
    if (pid <= 0 || !ReadRecord(RecordPath(name), &r)) return false;
    if (!r.cgroup.empty()) {
        if (!IsOurCgroup(r.cgroup)) return false;
        std::vector<pid_t> members;
        CollectCgroupPids(r.cgroup, &members);
        for (pid_t p : members)
            if (p == pid) return true;
        return false;
    }
    if (r.sid <= 0) return false;
    char state;
    pid_t session;
    unsigned long long start;
    // The session is the service's only while its leader is the recorded
    // process or gone (see EndSession).
    if (ReadStat(r.sid, &state, &session, &start) && start != r.start) return false;
    return ReadStat(pid, &state, &session, &start) && session == r.sid && state != 'Z';
}

void EndGroup(const std::wstring& name) {
    std::string record = RecordPath(name);
    if (!OtherOwner(name, record).empty()) return;  // another service's group: not ours to end
    EndRecorded(record, true);
    std::string parent = CgroupParent();
    if (!parent.empty()) {
        std::string folder = parent + "/" + KeyOf(name);
        EndCgroup(folder);
        RemoveCgroupTree(folder, true);
    }
}

void EndRecordedGroups() {
    std::string folder = GroupsFolder();
    DIR* d = opendir(folder.c_str());
    if (d) {
        std::vector<std::string> records;
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') records.push_back(folder + "/" + e->d_name);
        closedir(d);
        for (const std::string& r : records) EndRecorded(r, true);
    }
}

void RemoveGroupsFolder() {
    std::string parent = CgroupParent();
    if (!parent.empty()) rmdir(parent.c_str());
}

}  // namespace scmd
