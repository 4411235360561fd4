// The kestrevane program: its version record and the entry that hands the
// command line, as wide text, to KestrevaneMain (server/service/Entry.cpp).
#include <vector>

#include "Framework/String.h"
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

int main(int argc, char** argv) {
    std::vector<TString<wchar_t>> words;
    std::vector<wchar_t*> wide;
    words.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) words.push_back(TString<char>(argv[i]).ToWide());
    for (TString<wchar_t>& w : words) wide.push_back(w.GetBuffer());
    wide.push_back(nullptr);
    return KestrevaneMain(argc, wide.data());
}
