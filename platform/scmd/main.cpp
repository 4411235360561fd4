// scmd: without arguments, the service manager daemon of $KESTREVANE_ROOT;
// with a verb, a client for administrators and scripts.
#include "platform/scmd/scmd.h"

int main(int argc, char** argv) {
    if (argc > 1) return scmd::RunVerb(argc, argv);
    scmd::Daemon daemon;
    return daemon.Run();
}
