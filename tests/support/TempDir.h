// A temporary folder for a test: /tmp/kvt<pid>-<tag>XXXXXX, removed with
// all it holds when the object goes or, at the latest, when the process
// exits. Folders of processes that are gone (a crashed run) are removed when
// the next process makes its first one.
#pragma once

#include <string>

namespace kvtest {

class TempDir {
public:
    explicit TempDir(const std::string& tag = "d");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }  // empty when it could not be made
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Removes the folders of /tmp made by TempDir in processes that are gone.
void RemoveStaleFolders();

// The path under which every account can read and run FILE (a program of
// the build, a script of the tests), for what a test runs as another
// account: FILE itself when others may enter every folder on its way and
// read it, otherwise a copy of it (mode 0755) in a folder of this process
// that everyone may enter (/tmp/kvt<pid>-everyoneXXXXXX, removed as the
// TempDir folders are), made once. A checkout can lie where other accounts
// cannot enter, such as root's home (mode 0700). FILE when the copy could
// not be made.
std::string ForEveryAccount(const std::string& file);

}  // namespace kvtest
