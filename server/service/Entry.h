// The kestrevane program's entry: one command-line option carried out, or,
// without one, the service run under the service manager's dispatcher.
//
//   --help           the help text; 0
//   --install        installs the service "SPKVS" and its event source; 0
//   --uninstall      removes both; 0
//   --list-all       the name of every runner service
//   --stop-all       stops every runner service
//   --uninstall-all  uninstalls every runner service
//                    (these three: 0, or the system error code when the
//                    service manager cannot be opened with full access)
//   anything else    runs as the service; 1 once the dispatcher returns (at
//                    once outside the service manager)
//
// Only the first argument counts; options compare without regard to case.
#pragma once

#include "platform/types.h"

int KestrevaneMain(int argc, wchar_t** argv);
