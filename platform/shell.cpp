// SHGetFolderPathW on the XDG base-directory layout.
#include "platform/shell.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cwchar>
#include <fstream>

#include "platform/textconv.h"
#include "platform/userdb.h"

namespace {

// Looks up the user's configuration, data and documents folders and hands the result out as UTF-8
// or as a wide string. SHGetFolderPathW checks the id, lets SpecialFolder find the folder, and
// only then creates it on request and converts the text. The lookup helpers signal failure with an
// empty string, so it is tested before a suffix such as "/.config" is appended. An unset, empty or
// relative variable becomes empty here and falls through to the next source.
std::string Absolute(const char* value) {
    if (value && *value == '/') return value;
    return {};
}

std::string Home() {
    std::string home = Absolute(getenv("HOME"));
    if (!home.empty()) return home;
    if (auto pw = platform::userdb::UserByUid(geteuid())) return Absolute(pw->pw_dir);
    return {};
}

std::string ConfigHome() {
    std::string x = Absolute(getenv("XDG_CONFIG_HOME"));
    if (!x.empty()) return x;
    std::string home = Home();
    return home.empty() ? home : home + "/.config";
}

// XDG_DOCUMENTS_DIR of user-dirs.dirs: "$HOME/..." or an absolute path in
// double quotes; empty when the file or the line is missing.
std::string DocumentsFromUserDirs(const std::string& home) {
    std::string config = ConfigHome();
    if (config.empty()) return {};
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        // The key must be the first text on the line, so a line commented out with '#' does not
        // match. The first match decides: if its value is malformed, later lines are not tried.
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        if (value.size() < 2 || value.front() != '"') return {};
        size_t close = value.find('"', 1);
        if (close == std::string::npos) return {};
        // For "$HOME/Docs" in quotes, close is 11 and the ten characters between the quotes
        // remain; with home /home/u the result is /home/u/Docs.
        value = value.substr(1, close - 1);
        if (value.compare(0, 5, "$HOME") == 0) {
            if (home.empty()) return {};
            value = home + value.substr(5);
        }
        return Absolute(value.c_str());
    }
    return {};
}

bool CreateFolders(const std::string& path) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 steps over the slash just handled: "/a/b" yields "/a", then
        // "/a/b", and npos ends the loop.
        size_t next = path.find('/', pos + 1);
        cur = path.substr(0, next);
        pos = next;
        if (cur.empty() || cur == "/") continue;
        if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    // EEXIST is also what mkdir reports for a plain file, so this check decides whether the path
    // really is a folder.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

namespace platform {

std::string SpecialFolder(int folder) {
    switch (folder & ~CSIDL_FLAG_CREATE) {
    case CSIDL_APPDATA:
        return WithoutTrailingSlash(ConfigHome());
    case CSIDL_LOCAL_APPDATA: {
        std::string x = Absolute(getenv("XDG_DATA_HOME"));
        if (!x.empty()) return WithoutTrailingSlash(x);
        std::string home = Home();
        return home.empty() ? home : home + "/.local/share";
    }
    case CSIDL_PERSONAL: {
        std::string home = Home();
        // Called even when home is empty, since an absolute XDG_CONFIG_HOME and an absolute entry
        // need no home folder.
        std::string documents = DocumentsFromUserDirs(home);
        return WithoutTrailingSlash(documents.empty() ? home : documents);
    }
    default:
        return {};
    }
}

}  // namespace platform

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
    if (!path) return E_INVALIDARG;
    int id = folder & ~CSIDL_FLAG_CREATE;
    // Checked here because SpecialFolder returns empty both for an unknown id and for a folder it
    // cannot find.
    if (id != CSIDL_APPDATA && id != CSIDL_LOCAL_APPDATA && id != CSIDL_PERSONAL) return E_INVALIDARG;
    std::string found = platform::SpecialFolder(folder);
    if (found.empty()) return E_FAIL;
    if (folder & CSIDL_FLAG_CREATE) {
        if (!CreateFolders(found)) return E_FAIL;
    }
    std::wstring wide = platform::text::FromUtf8(found);
    // A length equal to MAX_PATH is refused too, as the terminating null needs the last place.
    if (wide.size() >= MAX_PATH) return E_FAIL;
    wmemcpy(path, wide.c_str(), wide.size() + 1);
    return S_OK;
}
