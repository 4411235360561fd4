// Whole files and folders as tests look at them: a file's bytes (empty when
// it cannot be read), a file written anew (its folders made first), whether a
// path exists, and how many entries a folder holds.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// (A folder, or a file that fails to read, gives what was read before.)
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    return text.str();
}

// A file of /proc read whole with plain reads: a process that ends while it
// is read leaves what was read (a stream would throw).
inline std::string ReadProc(const std::string& path) {
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::error_code ignored;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The entries of a folder besides "." and ".."; -1 when it cannot be read.
inline int CountEntries(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") ++n;
    }
    closedir(d);
    return n;
}
