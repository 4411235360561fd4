// The sprocklet program: its version record and the entry that hands the
// command line, as wide text, to wmain (runner/Entry.cpp).

#include "Framework/WideMain.h"
#include "platform/heap.h"
#include "platform/spawn.h"
#include "platform/version.h"
#include "runner/Entry.h"

#ifndef KV_VERSION_MAJOR
#define KV_VERSION_MAJOR 1
#define KV_VERSION_MINOR 0
#define KV_VERSION_BUILD 0
#endif

KV_DEFINE_VERSION_RECORD(KV_VERSION_MAJOR, KV_VERSION_MINOR, KV_VERSION_BUILD, 0, {"CompanyName", "Kestrevane"},
                         {"FileDescription", "Sprocklet: program executor and maintainer"},
                         {"InternalName", "sprocklet"}, {"OriginalFilename", "sprocklet"},
                         {"ProductName", "Kestrevane"}, {"SpecialBuild", "Linux"});

int main(int argc, char** argv) {
    // One heap for every thread: a runner's threads (supervision, status
    // reports, one per program's output and end) allocate little and seldom,
    // and a heap of its own for each would leave each its own written pages.
    platform::LimitHeapArenas(1);
    // Each program takes about five descriptors (its process, its output's
    // pipes and files): under the usual soft limit of 1,024 a runner ran out
    // at about 200 programs. Its programs still start with that limit.
    platform::RaiseOpenFileLimit();
    return RunWideMain(argc, argv, &wmain);
}
