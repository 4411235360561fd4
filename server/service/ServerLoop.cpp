// The configuration of the central server's passes and the watch that ends
// one: see ServerLoop.h.
#include "server/service/ServerLoop.h"

#include <filesystem>

#include "Framework/Debug.h"
#include "platform/handles.h"

namespace {

constexpr DWORD kWaitStepMs = 1000;

// The configuration file's last change as precisely as the file system
// keeps it, with its size: an edit within the second of the last one still
// counts. Zero when the file is missing.
std::pair<int64_t, uintmax_t> FileStamp(const TString<wchar_t>& path) {
    std::error_code error;
    std::filesystem::path file(path.ToUtf8().GetString());
    auto time = std::filesystem::last_write_time(file, error);
    if (error) return {0, 0};
    uintmax_t size = std::filesystem::file_size(file, error);
    return {static_cast<int64_t>(time.time_since_epoch().count()), error ? 0 : size};
}

}  // namespace

Ref<Kestrevane::Config> ServerLoop::BeginPass(const TString<wchar_t>& folder) {
    // A change after this load, of the file or by Replace, starts the next
    // pass.
    m_reload.store(false);
    Ref<Kestrevane::Config> config = Kestrevane::Config::Load(folder);
    m_config.Set(config);
    m_file = config->GetFile() ? config->GetFile()->GetFullPath() : TString<wchar_t>();
    m_stamp = FileStamp(m_file);
    return config;
}

bool ServerLoop::WaitForPassEnd(const std::function<bool()>& running, const std::function<bool()>& paused) {
    while (running()) {
        ::Sleep(kWaitStepMs);
        while (running() && paused()) ::Sleep(kWaitStepMs);
        // The request first: Replace changes the file too.
        MutexLock lock(m_reloadLock);
        if (m_reload.load()) {
            Debug::Print(L"Reload is requested");
            return true;
        }
        if (FileStamp(m_file) != m_stamp) {
            Debug::Print(L"Config has Changed. Reloading.");
            return true;
        }
    }
    return false;
}

bool ServerLoop::Replace(Ref<Kestrevane::Config> config, const std::function<bool()>& write) {
    // Written first: the reload reads the file, so a change that is not in
    // it would be lost while the answer said true.
    MutexLock lock(m_reloadLock);
    if (!write()) return false;
    m_config.Set(config);
    m_reload.store(true);
    return true;
}
