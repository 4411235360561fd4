// Whether a service's account can use a path the way the start of its
// program will: run the program file, enter the working folder or the
// folder of an output file. Read from the permission bits of the path and
// of every folder on the way, for the account's user and groups (root
// enters every folder and runs a file with any execute bit), so the answer
// holds before the service ever runs. Only a sure refusal is reported: a
// path whose bits do not tell (an access control list on it), one that
// cannot be examined, or an account that is not found gives kUnknown.
//
// Thread safety: any thread.
#pragma once

#include <string>

namespace platform {

enum class PathUse {
    kRun,    // a program file: a name without '/' is looked up in the search path of services
    kEnter,  // a folder
};

struct PathAccess {
    enum Outcome {
        kFine,
        kMissing,        // `where` (the path, or the first folder on the way) does not exist
        kWrongKind,      // a folder where a program file is needed, a file where a folder is (`where`)
        kNoEntry,        // the account may not enter the folder `where` on the way
        kNotExecutable,  // the program file `where` has no execute permission for the account
        kUnknown,
    };
    Outcome outcome = kUnknown;
    std::string where;  // UTF-8
};

// path: UTF-8; a folder must be absolute, a program absolute or a bare name.
// account: as a service's configuration names it (empty, "LocalSystem" or
// "NT AUTHORITY\SYSTEM" is root; ".\user", "user", "NT AUTHORITY\LOCAL
// SERVICE", ... as the service manager resolves them).
PathAccess CheckPathAccess(const std::string& path, PathUse use, const std::wstring& account);
// The same for this process's own user and groups (a service that runs).
PathAccess CheckPathAccessHere(const std::string& path, PathUse use);

}  // namespace platform
