/*
 * Parses the owner's pid out of a name and probes with signal 0 whether a process of that pid
 * exists.
 */
#include "tests/support/Owner.h"

#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace kvtest {

pid_t OwnerOf(const std::string& name, const std::string& prefix, bool letters) {
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    size_t at = prefix.size();
    size_t tag = at;
    while (letters && at < name.size() && islower(static_cast<unsigned char>(name[at]))) ++at;
    if (letters && at == tag) return 0;
    size_t digits = at;
    while (at < name.size() && isdigit(static_cast<unsigned char>(name[at]))) ++at;
    // Nine digits at most, so the largest value, 999999999, still fits a 32-bit pid_t.
    if (at == digits || at - digits > 9) return 0;
    long pid = strtol(name.c_str() + digits, nullptr, 10);
    return pid > 1 ? static_cast<pid_t>(pid) : 0;
}

// EPERM means the process exists but this one may not signal it, so it counts as alive.
bool OwnerAlive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace kvtest
