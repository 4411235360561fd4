#include "tests/support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "tests/support/Owner.h"

namespace kvtest {
namespace {

constexpr const char* kPrefix = "kvt";

std::mutex g_lock;
// The folders this process made and has not removed yet, with the pid that
// made them: a forked child that exits leaves its parent's folders alone.
std::map<std::string, pid_t>& Live() {
    static auto* live = new std::map<std::string, pid_t>();
    return *live;
}

void RemoveAtExit() {
    std::lock_guard<std::mutex> hold(g_lock);
    std::error_code ec;
    for (const auto& [path, owner] : Live())
        if (owner == getpid()) std::filesystem::remove_all(path, ec);
    Live().clear();
}

}  // namespace

void RemoveStaleFolders() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
        std::string name = entry.path().filename().string();
        pid_t owner = OwnerOf(name, kPrefix, false);
        size_t dash = name.find_first_not_of("0123456789", 3);
        if (owner == 0 || dash == std::string::npos || name[dash] != '-' || OwnerAlive(owner)) continue;
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

TempDir::TempDir(const std::string& tag) {
    static std::once_flag once;
    std::call_once(once, [] {
        RemoveStaleFolders();
        atexit(RemoveAtExit);
    });
    std::string pattern = "/tmp/" + std::string(kPrefix) + std::to_string(getpid()) + "-" + tag + "XXXXXX";
    if (mkdtemp(pattern.data())) m_path = pattern;
    std::lock_guard<std::mutex> hold(g_lock);
    if (!m_path.empty()) Live()[m_path] = getpid();
}

TempDir::~TempDir() {
    if (m_path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
    std::lock_guard<std::mutex> hold(g_lock);
    Live().erase(m_path);
}

namespace {

// Whether an account that neither owns FILE nor is in its group can read it
// (and run it, if it is a program) through its path: every folder on the
// way lets others search it.
bool OthersReach(const std::filesystem::path& file) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !(st.st_mode & S_IROTH)) return false;
    if ((st.st_mode & S_IXUSR) && !(st.st_mode & S_IXOTH)) return false;
    for (std::filesystem::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
        if (dir == dir.root_path()) break;
    }
    return true;
}

}  // namespace

std::string ForEveryAccount(const std::string& file) {
    std::filesystem::path path = std::filesystem::absolute(file);
    if (OthersReach(path)) return file;
    static std::mutex lock;
    static TempDir* folder = nullptr;  // removed at exit with the other folders
    static std::map<std::string, std::string> copies;
    std::lock_guard<std::mutex> hold(lock);
    auto found = copies.find(path.string());
    if (found != copies.end()) return found->second;
    if (!folder) {
        folder = new TempDir("everyone");
        if (!folder->Path().empty()) chmod(folder->Path().c_str(), 0755);
    }
    if (folder->Path().empty()) return file;
    // Numbered, as files of different folders may share a name.
    std::string copy = *folder / (std::to_string(copies.size()) + "-" + path.filename().string());
    std::error_code ec;
    if (!std::filesystem::copy_file(path, copy, ec) || chmod(copy.c_str(), 0755) != 0) return file;
    copies[path.string()] = copy;
    return copy;
}

}  // namespace kvtest
