// scmd-daemon: the service manager daemon of $KESTREVANE_ROOT, as `scmd`
// without arguments starts it; with a verb, the same client as `scmd`.
#include "platform/scmd/scmd.h"

int main(int argc, char** argv) {
    if (argc > 1) return scmd::RunVerb(argc, argv);
    scmd::Daemon daemon;
    return daemon.Run();
}
