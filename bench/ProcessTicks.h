// The processor time of a process, read from /proc, for the benchmarks that
// charge a server its share.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace bench {

// Clock ticks (user and system) the process has used; 0 when it is gone.
inline long ProcessTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    if (paren == std::string::npos) return 0;
    std::istringstream words(text.substr(paren + 2));
    std::string w;
    long ticks = 0;
    for (int i = 3; words >> w && i <= 15; ++i)
        if (i == 14 || i == 15) ticks += atol(w.c_str());
    return ticks;
}

}  // namespace bench
