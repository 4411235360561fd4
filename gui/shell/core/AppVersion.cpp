/*
 * Compiles a version record into the program and reads it back at run time, so the numbers
 * reported are those the binary carries. The build may set the version and web address by macro;
 * the defaults here apply otherwise.
 */
#include "gui/shell/core/AppVersion.h"

#include "Framework/Version.h"
#include "platform/version.h"

#ifndef KV_WEBSITE_URL
#define KV_WEBSITE_URL "http://www.kestrevane.example"
#endif

#ifndef KV_VERSION_MAJOR
// Only KV_VERSION_MAJOR is tested, so a build that defines it must define the other two as well.
#define KV_VERSION_MAJOR 1
#define KV_VERSION_MINOR 0
#define KV_VERSION_BUILD 0
#endif

// The program's version record: every program that reads its own version
// through this file carries it.
KV_DEFINE_VERSION_RECORD(KV_VERSION_MAJOR, KV_VERSION_MINOR, KV_VERSION_BUILD, 0,
                         {"CompanyName", "Kestrevane"},
                         {"FileDescription", "Kestrevane: desktop application"},
                         {"InternalName", "kestrevane-ui"},
                         {"LegalCopyright", "Copyright (C) 2026 the Kestrevane developers"},
                         {"Comments", KV_WEBSITE_URL "/"},
                         {"OriginalFilename", "kestrevane-ui"},
                         {"ProductName", "Kestrevane"},
                         {"SpecialBuild", "Linux"});

AppVersion ReadOwnVersion() {
    AppVersion version;
    CFileVersionInfo info;
    if (!info.LoadModule(nullptr)) return version;
    const VS_FIXEDFILEINFO& fixed = info.GetFixedInfo();
    // Each 32-bit word packs two 16-bit numbers: 0x00010002 gives major 1, minor 2.
    version.major = fixed.dwFileVersionMS >> 16;
    version.minor = fixed.dwFileVersionMS & 0xFFFF;
    version.build = fixed.dwFileVersionLS >> 16;
    version.specialBuild = info.GetStringByIndex(11);
    return version;
}
