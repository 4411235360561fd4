// The desktop application's own version: the version record compiled into
// kestrevane-ui (file version major.minor.build and the "SpecialBuild" text).
#pragma once

#include "Framework/String.h"

struct AppVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    TString<wchar_t> specialBuild;
};

// The record of the running program (all zero when it has none).
AppVersion ReadOwnVersion();
