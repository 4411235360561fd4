// Starts supervisord (Debian package supervisor) with a configuration of the
// benchmark's, its output to a file; the benchmarks measure it beside the
// runner. The process id, or -1 when it could not be started.
#pragma once

#include <fcntl.h>
#include <spawn.h>

#include <string>

extern char** environ;

inline pid_t SpawnSupervisord(const std::string& conf, const std::string& console) {
    const char* args[] = {"/usr/bin/supervisord", "-c", conf.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}
