// The kestrevane program: its version record and the entry that hands the
// command line, as wide text, to KestrevaneMain (server/service/Entry.cpp).
#include "Framework/WideMain.h"
#include "platform/version.h"
#include "server/service/Entry.h"

#ifndef KV_VERSION_MAJOR
#define KV_VERSION_MAJOR 1
#define KV_VERSION_MINOR 0
#define KV_VERSION_BUILD 0
#endif

KV_DEFINE_VERSION_RECORD(KV_VERSION_MAJOR, KV_VERSION_MINOR, KV_VERSION_BUILD, 0, {"CompanyName", "Kestrevane"},
                         {"FileDescription", "Kestrevane: central service"}, {"InternalName", "kestrevane"},
                         {"OriginalFilename", "kestrevane"}, {"ProductName", "Kestrevane"}, {"SpecialBuild", "Linux"});

int main(int argc, char** argv) { return RunWideMain(argc, argv, &KestrevaneMain); }
