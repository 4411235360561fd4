// The archives the rotation of an output file makes (runner/Rotation.cpp):
// PREFIX.YYYYMMDDHHMMSS.zip, or .bak when not compressed, beside the file,
// where PREFIX is the file's path without its extension, with ".N" before
// the extension for the second and later archive of one second. How many of
// them the runner keeps of each output file is runner-wide ("RotatedFiles"
// in Sprocklet.cfg, runner/Config.h): each rotation that makes an archive
// then removes the oldest beyond that number.
//
// Threads: the number is set once at the service's start and read by every
// rotation (an atomic).
#pragma once

#include <cstdint>

#include "Framework/String.h"

namespace Sprocklet {

// The archives kept of one output file, the new one included; 0 keeps them
// all. Config::kDefaultRotatedFiles until set.
uint32_t GetRotatedFilesKept();
void SetRotatedFilesKept(uint32_t count);

// Removes the oldest archives of the output whose archives are named from
// prefix (see above) so that keep of them are left, never the one named
// newest (the archive just made, whatever its time says: the clock may have
// gone back). Only the runner's own archives count and go: regular files of
// the runner's account beside the output whose names match the pattern
// exactly; a link, a folder, any other name and a file of another account
// (named like an archive of any time) are left alone, and nothing is
// followed. keep 0: nothing is removed. The number removed; a removal that
// fails is logged and the others go on.
uint32_t RemoveOldArchives(const TString<wchar_t>& prefix, const TString<wchar_t>& newest, uint32_t keep);

}  // namespace Sprocklet
