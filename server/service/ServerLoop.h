// ServerLoop: the configuration that the central server's main loop runs a
// pass on, and the watch that ends the pass. A pass begins by loading the
// configuration file ("Kestrevane.cfg" in the program's folder); it ends when
// the service stops, when the file changes (its time of last change, as
// precisely as the file system keeps it, or its size: an edit within the
// second of the last one still counts), or when a replacement of the
// configuration asks for a reload (Replace, which writes the file too).
//
// Threads: the service thread begins passes and watches; any connection
// thread reads the configuration or replaces it. The configuration is
// swapped under its own lock; the reload lock is held while Replace writes
// the file and asks for the reload, and while the watch looks for either.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

#include "Framework/Mutex.h"
#include "remote/ConfigTypes.h"

class ServerLoop {
public:
    ServerLoop() = default;
    ServerLoop(const ServerLoop&) = delete;
    ServerLoop& operator=(const ServerLoop&) = delete;

    // Loads the configuration of a new pass from the folder (ending with
    // '/'; see Kestrevane::Config::Load) and makes it the one in force. A
    // change after this, of the file or by Replace, ends the pass.
    Ref<Kestrevane::Config> BeginPass(const TString<wchar_t>& folder);
    // Watches once a second until running gives false (then false), or a
    // reload was asked for or the file changed (then true). While paused
    // gives true nothing is looked for.
    bool WaitForPassEnd(const std::function<bool()>& running, const std::function<bool()>& paused);
    // Under the reload lock: write stores the configuration in the file
    // (and may set its file); when it succeeds, the configuration becomes
    // the one in force and the pass ends. False when write fails.
    bool Replace(Ref<Kestrevane::Config> config, const std::function<bool()>& write);
    // The configuration of the current pass (or the last one replaced);
    // empty before the first pass.
    Ref<Kestrevane::Config> GetConfiguration() { return m_config.Get(); }

private:
    Mutex<Ref<Kestrevane::Config>, 1> m_config;
    std::atomic<bool> m_reload{false};
    Mutex<Nothing, 1> m_reloadLock;
    // The pass's file and its stamp when loaded; the service thread's only.
    TString<wchar_t> m_file;
    std::pair<int64_t, uintmax_t> m_stamp{0, 0};
};
