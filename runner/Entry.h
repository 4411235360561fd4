// The runner's program entry: wmain parses the command line and installs,
// updates or uninstalls a service from a definition file, prints the usage
// or version text, or (with "-r NAME", as the service manager starts it)
// becomes that service until it has stopped.
//
// Exit codes: 0 for help, version and successful installs, updates and
// uninstalls; 1 for a bad command line, a definition that does not load, a
// failed install, update or uninstall, and always after running as a service.
#pragma once

#include "Framework/Object.h"
#include "model/Definition.h"

// The program entry (main converts the arguments to wide text).
int wmain(int argc, wchar_t** argv);
// The usage text, to standard output.
void PrintUsage();
// Daemon::Install with the runner's own program path.
bool InstallWithProgramPath(Ref<Sprocklet::Daemon> daemon);
// Console control handler of the run mode: Ctrl-C, Ctrl-Break, close and
// shutdown stop the service; logoff is taken and ignored.
BOOL ConsoleCtrlHandler(DWORD ctrlType);
