// What keeps a program from starting, or its output from being written, in
// the runner's words: the path, the system's text of the failure and, where
// it is known, what to do about it ("/opt/app/run: Access is denied. (not
// executable: chmod +x /opt/app/run)"). The runner says it when a start
// fails (the program's state, its log and its event), and the install check
// warns with the same words when a definition names a path that will fail
// so.
//
// Thread safety: pure functions; any thread.
#pragma once

#include "Framework/String.h"
#include "platform/pathaccess.h"

namespace Sprocklet {

enum class PathRole {
    kProgram,      // a program's ProcessPath
    kStartFolder,  // a program's StartupPath
    kOutputFile,   // the Path of a File output (access: of its folder)
};

// The text for what access says of a path in that role; empty when it says
// nothing is wrong, or nothing for sure.
TString<wchar_t> PathProblemText(PathRole role, const TString<wchar_t>& path, const platform::PathAccess& access);

// The text of a failed start of the program file or the working folder
// (folder) with that system error code, told what is wrong as this
// process sees it: PathProblemText where it knows, else "PATH: " and the
// system's text of the code.
TString<wchar_t> StartFailureText(const TString<wchar_t>& path, bool folder, DWORD code);

// The folder of an output file's path (empty when the path names none).
TString<wchar_t> OutputFolderOf(const TString<wchar_t>& path);

}  // namespace Sprocklet
