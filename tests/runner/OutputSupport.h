// Helpers of the output tests: a temporary folder, whole-file reads, the
// backups a rotation left, and file outputs built in code.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "model/Redirection.h"
#include "tests/support/Files.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Tool.h"

namespace output_test {

inline TString<wchar_t> Wide(const std::string& s) { return TString<char>(s.c_str()).ToWide(); }

// Runs a shell command (a test tool such as unzip);
// its exit status.
inline int Shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Backup {
    std::string path;
    std::string stamp;
    int sequence;
};

// The backups (extension ".bak" or ".zip") of base.<ext> or base in folder,
// checked against the naming base.<14-digit time>[.<n>].<kind>, oldest first.
inline std::vector<Backup> Backups(const std::string& folder, const std::string& base, const std::string& kind) {
    std::vector<Backup> found;
    std::regex pattern("^" + base + R"(\.(\d{14})(?:\.(\d+))?\.)" + kind + "$");
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        std::smatch m;
        if (std::regex_match(name, m, pattern))
            found.push_back({entry.path().string(), m[1].str(), m[2].matched ? std::stoi(m[2].str()) : 0});
    }
    std::sort(found.begin(), found.end(), [](const Backup& a, const Backup& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.sequence < b.sequence;
    });
    return found;
}

// Every entry of the folder (names only), for messages.
inline std::string Listing(const std::string& folder) {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names += entry.path().filename().string() + " ";
    return names;
}

inline Ref<Sprocklet::Output::File> MakeFile(const std::string& path, bool append) {
    Ref<Sprocklet::Output::File> file = new Sprocklet::Output::File();
    file->Path = Wide(path);
    file->Append = append;
    return file;
}

inline Ref<Sprocklet::Output::File::Rotation> Rules(Sprocklet::Output::File* owner) {
    return Sprocklet::Output::File::Rotation::Create(owner);
}

inline Ref<Sprocklet::Output::File::Rotation::Size> SizeRule(uint32_t maxSize, bool compress) {
    Ref<Sprocklet::Output::File::Rotation::Size> rule = new Sprocklet::Output::File::Rotation::Size();
    rule->MaxSize = maxSize;
    rule->Compress = compress;
    return rule;
}

}  // namespace output_test
