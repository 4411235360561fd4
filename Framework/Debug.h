// Debug: the process-wide log. Plain lines, without time stamp or level, to
// standard error until a file is opened, then to that file (UTF-8). Every
// message is flushed as it is written.
//
// Thread safety: messages from several threads may be written at once (each
// line is written whole); Open must not run while other threads write.
#pragma once

#include <cstdio>
#include <string>

#include "platform/threadsafety.h"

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
    // Rotation of the log file by size: when a message would take the file
    // opened last past maxBytes, the file becomes "<path>.1" (an older
    // ".1" becomes ".2", and so on, the one beyond files - 1 going) and a new
    // file is begun with the same permission bits. files counts the current
    // one: 1 keeps no older file. maxBytes 0 (the default) never rotates. A
    // single message longer than maxBytes is still written whole. Applies
    // to the file open now and to later ones.
    //
    // When the file cannot be moved aside (the rename fails), it is kept and
    // appended to, never emptied, and the log says so once; it is tried
    // again at most once a second. Meanwhile the file grows to at most
    // twice maxBytes: messages past that are counted and dropped, and the
    // next file begins with how many were.
    static void SetRotation(unsigned long long maxBytes, unsigned files);

    static Debug& Instance();

private:
    void Write(const char* utf8, size_t length);
    // Guards the stream pointer and the writes, so a line is never written
    // to a stream that another thread is closing. Built before the log (see
    // the constructor), so it is destroyed after it.
    static PlainMutex& LogLock();
    // Moves the files of the rotation along and opens a new current one;
    // when the current one cannot be moved aside, opens it again to append
    // (see SetRotation).
    void RotateLocked() REQUIRES(LogLock());
    // Whether the message of length bytes goes to the file: it is turned
    // over first when due (at most once a second while that fails), and,
    // while it cannot be, a message that would take it past twice the limit
    // is counted in m_dropped instead.
    bool MakeRoomLocked(size_t length) REQUIRES(LogLock());
    // Writes the whole text to the stream, counting it in the file's size.
    void PutLocked(const std::string& text) REQUIRES(LogLock());

    FILE* m_stream GUARDED_BY(LogLock());
    bool m_ownsStream GUARDED_BY(LogLock());
    // The file opened last (empty: none, or standard error), its permission
    // bits and how many bytes it holds; the rotation's limits.
    std::string m_path GUARDED_BY(LogLock());
    unsigned m_mode GUARDED_BY(LogLock()) = 0644;
    unsigned long long m_size GUARDED_BY(LogLock()) = 0;
    unsigned long long m_maxBytes GUARDED_BY(LogLock()) = 0;
    unsigned m_files GUARDED_BY(LogLock()) = 1;
    // A turn-over that failed: when it was tried last (steady clock, ms), and
    // the messages dropped since the file reached twice the limit.
    bool m_turnOverFailed GUARDED_BY(LogLock()) = false;
    long long m_turnOverTried GUARDED_BY(LogLock()) = 0;
    unsigned long long m_dropped GUARDED_BY(LogLock()) = 0;
};
