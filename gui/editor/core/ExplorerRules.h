// The rules of the remote file explorer that need no widget: the separator
// of the server's paths, the path of a tree item, finding a path's tree
// items again, which entries a list shows in each mode, the texts of the
// size and date columns, the icon of a drive, the result of OK, and
// whether a host is this computer (the local dialogs then serve).
//
// Pure functions; any thread.
#pragma once

#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

#include "Framework/String.h"
#include "Framework/Time.h"

namespace explorer {

// The attribute bit of a folder in a FileInfo.
constexpr uint32_t kDirectoryAttribute = 0x10;

// The separator of the server's paths: a drive's root text ends with it
// ("/" or "/home/" on this system's server, "C:\" on a server that uses
// backslashes); '/' when the root text ends with neither.
wchar_t SeparatorOfRoot(const TString<wchar_t>& driveRoot);

// The path of a tree item from the texts of the drive and the folders down
// to the item: joined by the separator, one more separator at the end, and
// every doubled separator then made single (the drive text already ends in
// one). The path of a drive's root is its name.
TString<wchar_t> ItemPath(const std::vector<TString<wchar_t>>& texts, wchar_t separator);

// Where a folder path lies in the tree: the drive whose root text is the
// longest one that starts the path (exact characters), and the names of
// the folders below it, empty parts skipped. False when no drive's root
// starts the path.
bool LocatePath(const TString<wchar_t>& path, const std::vector<TString<wchar_t>>& driveRoots, wchar_t separator,
                int* driveIndex, std::vector<TString<wchar_t>>* folders);

// Whether an entry is listed: only files in file mode, only folders in
// folder mode.
inline bool ShownInMode(uint32_t attributes, bool folderMode) {
    return ((attributes & kDirectoryAttribute) != 0) == folderMode;
}

// The size column: the bytes divided by 1024 and rounded up, the digits
// grouped in threes with commas, " KB" ("0 KB", "1 KB", "5,120 KB").
TString<wchar_t> SizeText(uint64_t bytes);

// The date column: the time broken down without a zone shift, as the
// short date and the time ("%x %X").
TString<wchar_t> ModifiedText(const CDateTime& time);

// The icon resource of a drive type; empty for a type above 6.
const char* DriveIcon(uint32_t type);

// OK in file mode: enabled when at least one row is selected and none of
// them is a folder; in folder mode when at least one row is selected.
bool RowsAllowOk(const std::vector<bool>& selectedAreFolders, bool folderMode);

// The result of OK: the selected tree item's path followed by the name of
// the one selected row (nothing when none or several rows are selected).
TString<wchar_t> Result(const TString<wchar_t>& treePath, const std::vector<TString<wchar_t>>& selectedNames);

// Whether the host names this computer: empty or "127.0.0.1".
bool IsLocalHost(const TString<wchar_t>& host);

// The pattern of a filter entry that stands for the executable files: on
// this system no file name tells a program ("Programs (executable files)").
inline constexpr const wchar_t* kExecutableFiles = L"executable files";

// A file-dialog filter from (description, patterns) pairs, the patterns
// separated by ';' ("*.exe;*.cmd"): "Executable Files (*.exe *.cmd);;All
// Files (*)", "*.*" written as "*".
QString DialogFilter(const std::vector<std::pair<TString<wchar_t>, TString<wchar_t>>>& pairs);

}  // namespace explorer
