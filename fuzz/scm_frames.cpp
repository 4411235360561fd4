// scmd's request frames: the bytes arrive on a client connection of an
// ordinary user, are cut into frames by the daemon's reader and handled by
// the daemon's request handler, with one service installed. The daemon's
// state root is a temporary folder (removed at exit) whose event log cannot
// be written, so no input leaves anything behind; replies go to the other end of a socket
// pair and are dropped.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "platform/scmd/scmd.h"

using platform::scm::Message;
using platform::scm::Op;

namespace {

constexpr int kUser = 1000;  // requests come from an ordinary user

struct World {
    std::string root;
    scmd::Daemon daemon;
    int mine = -1;    // the client's end: inputs are written here
    int theirs = -1;  // the daemon's end
};

World* g_world = nullptr;

void Drain(int fd) {
    char buf[65536];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

scmd::Client& FreshClient(uid_t uid) {
    World& w = *g_world;
    auto client = std::make_unique<scmd::Client>();
    client->fd = w.theirs;
    client->uid = uid;
    scmd::Client& c = *client;
    w.daemon.clients[w.theirs] = std::move(client);
    return c;
}

void Handle(scmd::Client& c, const void* bytes, size_t size) {
    World& w = *g_world;
    size_t written = 0;
    while (written < size) {
        ssize_t n = write(w.mine, static_cast<const char*>(bytes) + written, size - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    c.reader.Fill(w.theirs);
    Message m;
    while (!c.closing && c.reader.Next(&m)) w.daemon.OnRequest(c, m);
    Drain(w.mine);
}

Message Frame(const Message& body) {
    Message frame;
    frame.PutU32(static_cast<uint32_t>(body.Data().size()));
    frame.MutableData() += body.Data();
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In memory where the machine has it: the daemon syncs its state to
    // disk after each change, and on a disk most of each run would be spent
    // waiting for that.
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string folder = base + "/kv-fuzz-scm-XXXXXX";
    if (!mkdtemp(folder.data())) abort();
    setenv("KESTREVANE_ROOT", folder.c_str(), 1);
    // A file where the event log's folder would be: every entry fails.
    close(open((folder + "/eventlog").c_str(), O_WRONLY | O_CREAT, 0600));
    // The machine hive stays open for the whole run. The registry closes a
    // hive with its last key and on its next use opens it again, sets it up
    // and publishes a copy for the other users; the daemon reads the
    // registry in many requests (the event source's log, say), so that
    // reopening was most of each run's work. The requests and what they
    // change are the same; the key is never closed.
    HKEY held = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", 0, nullptr, 0, KEY_READ, nullptr,
                        &held, nullptr) != ERROR_SUCCESS)
        abort();
    g_world = new World();
    g_world->root = folder;
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_world->root, ignored);
    });
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) abort();
    g_world->mine = pair[0];
    g_world->theirs = pair[1];

    // One service, created by root, that the user's requests can name.
    scmd::Client& root = FreshClient(0);
    Message open(Op::OpenManager);
    open.PutU32(SC_MANAGER_ALL_ACCESS);
    Message create(Op::CreateService);
    create.PutU32(1);  // the manager handle just opened
    create.PutText(L"fuzzsvc");
    create.PutU32(SERVICE_ALL_ACCESS);
    platform::scm::WireConfig config;
    config.type = SERVICE_WIN32_OWN_PROCESS;
    config.start = SERVICE_DEMAND_START;
    config.path = L"/bin/true";
    config.display = L"Fuzz service";
    platform::scm::PutConfig(create, config);
    std::string frames = Frame(open).Data() + Frame(create).Data();
    Handle(root, frames.data(), frames.size());
    if (!g_world->daemon.Find(L"fuzzsvc")) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = *g_world;
    scmd::Client& c = FreshClient(kUser);
    if (scmd::Service* s = w.daemon.Find(L"fuzzsvc")) s->openHandles = 0;
    Handle(c, data, size);
    return 0;
}
