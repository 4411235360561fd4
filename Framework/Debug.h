// Debug: the process-wide log. Plain lines, without time stamp or level, to
// standard error until a file is opened, then to that file (UTF-8). Every
// message is flushed as it is written.
//
// Thread safety: messages from several threads may be written at once (each
// line is written whole); Open must not run while other threads write.
#pragma once

#include <cstdio>

class Debug {
public:
    Debug();
    virtual ~Debug();

    // Opens (creating, truncating unless append) the log file at path and
    // makes it the log's stream, closing a previous owned one. mode gives the
    // permission bits of a new file.
    static void Open(const wchar_t* path, bool append, unsigned mode = 0644);
    static void Open(const char* path, bool append, unsigned mode = 0644);
    // printf-style wide message (at most 8191 characters; wide strings as %ls).
    static void Print(const wchar_t* format, ...);
    // printf-style UTF-8 message (at most 16383 bytes).
    static void PrintA(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Back to standard error, closing an owned file.
    static void Close();

    static Debug& Instance();

private:
    void Write(const char* utf8, size_t length);

    FILE* m_stream;
    bool m_ownsStream;
};
