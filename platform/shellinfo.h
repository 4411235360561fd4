// What the desktop's file manager calls a file: its type name ("plain text
// document", "PNG image", "folder"), from the freedesktop shared MIME
// database (/usr/local/share/mime and /usr/share/mime: the globs2 file for
// the type of a name, the type's own XML file for its description).
//
// Every function may be called from any thread; the database is read once
// per process.
#pragma once

#include "platform/types.h"

struct SHFILEINFOW {
    void* hIcon;
    int iIcon;
    DWORD dwAttributes;
    WCHAR szDisplayName[MAX_PATH];
    WCHAR szTypeName[80];
};

#define SHGFI_USEFILEATTRIBUTES 0x000000010u
#define SHGFI_TYPENAME 0x000000400u

// Only SHGFI_TYPENAME is answered (other flags are ignored): szTypeName gets
// the description of the path's type, cut to 79 characters, or the empty
// text when the database knows no type for the name. The type of a folder
// is "inode/directory"; that of anything else comes from its name alone
// (the file's contents are never read): the globs that match the name as it
// stands, else those that match it in lower case (except the ones marked
// case-sensitive); of those the heaviest, then the longest. Without
// SHGFI_USEFILEATTRIBUTES the path must exist (0 otherwise) and a folder is
// told by the file system; with it, by FILE_ATTRIBUTE_DIRECTORY in
// fileAttributes. Returns nonzero on success, 0 for a null path or info, a
// size other than sizeof(SHFILEINFOW), or a missing path.
DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD fileAttributes, SHFILEINFOW* info, UINT infoSize, UINT flags);
