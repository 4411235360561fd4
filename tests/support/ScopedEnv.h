// Sets (or, with a null value, removes) an environment variable for the
// life of the object and puts the previous state back afterwards.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        const char* old = getenv(name);
        m_had = old != nullptr;
        if (old) m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

// Sets the time zone (TZ) for the life of the object and tells the C library
// when it is set and when the previous one is back.
class ScopedTz {
public:
    explicit ScopedTz(const char* zone) {
        m_env.emplace("TZ", zone);
        tzset();
    }
    ~ScopedTz() {
        m_env.reset();
        tzset();
    }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

private:
    std::optional<ScopedEnv> m_env;
};
