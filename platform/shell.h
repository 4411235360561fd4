// The shell's special folders (SHGetFolderPathW) on the XDG base-directory
// layout of the user who runs the program:
//   CSIDL_APPDATA        $XDG_CONFIG_HOME, else $HOME/.config
//   CSIDL_LOCAL_APPDATA  $XDG_DATA_HOME, else $HOME/.local/share
//   CSIDL_PERSONAL       the XDG documents folder (XDG_DOCUMENTS_DIR of
//                        user-dirs.dirs), else $HOME
// A variable that does not hold an absolute path is ignored, as the XDG
// rules say. $HOME falls back to the password database's home folder.
// Callable from any thread.
#pragma once

#include <string>

#include "platform/types.h"

struct HWND__;
using HWND = HWND__*;

#define CSIDL_PERSONAL 0x0005
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

#define S_OK 0
#define S_FALSE 1
#define E_FAIL static_cast<HRESULT>(0x80004005)
#define E_INVALIDARG static_cast<HRESULT>(0x80070057)

// Writes the folder (no trailing '/') into path, which holds MAX_PATH
// characters. CSIDL_FLAG_CREATE creates the folder and its missing parents
// (new folders mode 0700). S_OK; E_INVALIDARG for an unknown folder id or a
// null path; E_FAIL when the folder cannot be found, cannot be created or
// does not fit in MAX_PATH characters (it is never cut). The token and the
// flags are not used: the folder is always the current user's, as it is now.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);

namespace platform {
// The folder of SHGetFolderPathW in UTF-8, without the length limit; empty
// when the id is unknown or no home folder can be found.
std::string SpecialFolder(int folder);
}  // namespace platform
