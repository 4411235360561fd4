// A program's entry with wide arguments: main's UTF-8 arguments handed, as
// wide text, to a wmain-style entry.
#pragma once

#include <vector>

#include "Framework/String.h"

// Calls entry with argc and the arguments as wide strings (argv[argc] null);
// its result.
inline int RunWideMain(int argc, char** argv, int (*entry)(int, wchar_t**)) {
    std::vector<TString<wchar_t>> words;
    std::vector<wchar_t*> wide;
    words.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) words.push_back(TString<char>(argv[i]).ToWide());
    for (TString<wchar_t>& w : words) wide.push_back(w.GetBuffer());
    wide.push_back(nullptr);
    return entry(argc, wide.data());
}
