// Debug: the process-wide log. Plain lines, without time stamp or level, to
// standard error until a file is opened, then to that file (UTF-8). Every
// message is flushed as it is written. A file may be given a size at which
// it turns over (SetRotation): it becomes "<file>.1", the older ones move
// up one number, and the oldest kept goes.
//
// Thread safety: messages from several threads may be written at once (each
// line is written whole); Open must not run while other threads write.
#pragma once

#include <cstdio>
#include <string>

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
    // From now on the file turns over before a line would take it past
    // maxBytes, keeping the kept newest older files; 0 bytes: never (the
    // default).
    static void SetRotation(unsigned long long maxBytes, unsigned kept);

    static Debug& Instance();

private:
    void Write(const char* utf8, size_t length);
    // Turns the owned file over (under the log's lock).
    void Rotate();

    FILE* m_stream;
    bool m_ownsStream;
    std::string m_path;  // of the owned file
    unsigned m_mode = 0644;
    unsigned long long m_size = 0;  // of the owned file, as written
    unsigned long long m_rotateBytes = 0;
    unsigned m_kept = 0;
};
