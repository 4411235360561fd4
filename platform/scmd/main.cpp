// scmd: with a verb, a client for administrators and scripts; without
// arguments, the service manager daemon of $KESTREVANE_ROOT, which is the
// program "scmd-daemon" beside this one, started in this process's place.
//
// This program is started for every verb a script or an administrator
// runs, so it is linked on its own and statically: its start loads, maps
// and relocates no shared library. The daemon loads libraries as it needs
// them (the registry's database, the log-on check) and is linked as usual.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/scmd/scmd.h"

int main(int argc, char** argv) {
    if (argc > 1) return scmd::RunVerb(argc, argv);
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        fprintf(stderr, "scmd: cannot find its own program file: %s\n", strerror(errno));
        return 1;
    }
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + "scmd-daemon";
    execv(path.c_str(), argv);
    fprintf(stderr, "scmd: cannot start %s: %s\n", path.c_str(), strerror(errno));
    return 1;
}
