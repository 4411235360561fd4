// A temporary state root for one test: a fresh folder (TempDir) set as
// KESTREVANE_ROOT for the test's life and removed afterwards. No test touches
// the default root.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"

class TempRoot {
public:
    TempRoot() : m_dir("root"), m_path(m_dir.Path()) {
        const char* old = getenv("KESTREVANE_ROOT");
        m_hadOld = old != nullptr;
        if (old) m_old = old;
        setenv("KESTREVANE_ROOT", m_path.c_str(), 1);
    }
    ~TempRoot() {
        if (m_hadOld)
            setenv("KESTREVANE_ROOT", m_old.c_str(), 1);
        else
            unsetenv("KESTREVANE_ROOT");
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& sub) const { return m_path + "/" + sub; }

private:
    kvtest::TempDir m_dir;
    std::string m_path;
    std::string m_old;
    bool m_hadOld = false;
};
