// The process-wide log: one Debug object, writing to standard error until a
// file is opened. Lines are UTF-8; each is handed to the kernel in one piece
// (and repeated only for the rest of a short write), so lines from several
// threads or processes appending to one file do not mix.
#include "Framework/Debug.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

#include "Framework/String.h"
#include "platform/files.h"
#include "platform/textconv.h"

namespace {

constexpr size_t kWideChars = 8192;   // Print's buffer, NUL included
constexpr size_t kNarrowBytes = 16384;  // PrintA's buffer, NUL included

// Length of s without a trailing incomplete UTF-8 sequence (left by cutting
// a message at the buffer's end).
size_t WithoutCutSequence(const char* s, size_t n) {
    size_t i = n;
    size_t back = 0;
    while (i > 0 && back < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0) return n;
    unsigned char lead = static_cast<unsigned char>(s[i - 1]);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (need > 1 && back + 1 < need) return i - 1;
    return n;
}

}  // namespace

PlainMutex& Debug::LogLock() {
    static PlainMutex m;
    return m;
}

Debug::Debug() : m_stream(stderr), m_ownsStream(false) {
    LogLock();  // built first, so it is destroyed after the log
}

Debug::~Debug() {
    PlainLock lock(LogLock());
    if (m_ownsStream && m_stream) fclose(m_stream);
    m_stream = nullptr;
    m_ownsStream = false;
}

Debug& Debug::Instance() {
    static Debug log;
    return log;
}

void Debug::Open(const wchar_t* path, bool append, unsigned mode) {
    TString<char> utf8 = WideToUtf8(path ? path : L"", path ? wcslen(path) : 0);
    Open(utf8.GetString(), append, mode);
}

void Debug::Open(const char* path, bool append, unsigned mode) {
    Debug& log = Instance();
    FILE* stream = platform::OpenLogStream(path, append, !append, mode);
    platform::OpenFileStatus status;
    unsigned long long size = stream && platform::StatusOfOpenFile(stream, &status) ? status.size : 0;
    PlainLock lock(LogLock());
    if (log.m_ownsStream && log.m_stream) fclose(log.m_stream);
    // A file that cannot be opened still replaces the old stream: its
    // messages are lost, as they would be written to a file that failed.
    log.m_stream = stream;
    log.m_ownsStream = stream != nullptr;
    log.m_path = stream && path ? path : "";
    log.m_mode = mode;
    log.m_size = size;
}

void Debug::SetRotation(unsigned long long maxBytes, unsigned files) {
    Debug& log = Instance();
    PlainLock lock(LogLock());
    log.m_maxBytes = maxBytes;
    log.m_files = files ? files : 1;
}

void Debug::RotateLocked() {
    if (m_ownsStream && m_stream) fclose(m_stream);
    m_stream = nullptr;
    m_ownsStream = false;
    auto numbered = [this](unsigned i) REQUIRES(LogLock()) {
        return i == 0 ? m_path : m_path + "." + std::to_string(i);
    };
    // The oldest goes, the others move one along; with one file the
    // current one goes.
    bool moved = false;
    if (m_files > 1) {
        std::remove(numbered(m_files - 1).c_str());
        for (unsigned i = m_files - 1; i > 1; --i) std::rename(numbered(i - 1).c_str(), numbered(i).c_str());
        moved = std::rename(m_path.c_str(), numbered(1).c_str()) == 0;
    } else {
        moved = std::remove(m_path.c_str()) == 0 || errno == ENOENT;
    }
    int error = errno;
    // Appended to, never emptied: a file that could not be moved aside keeps
    // its lines.
    m_stream = platform::OpenLogStream(m_path.c_str(), true, false, m_mode);
    m_ownsStream = m_stream != nullptr;
    platform::OpenFileStatus status;
    m_size = m_stream && platform::StatusOfOpenFile(m_stream, &status) ? status.size : 0;
    m_turnOverTried = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
    if (!moved) {
        if (!m_turnOverFailed && m_stream) {
            std::string step = m_files > 1 ? "renaming it to " + numbered(1) : "removing it";
            PutLocked("Cannot turn the log " + m_path + " over: " + step + " failed (" + std::strerror(error) +
                      "); it is appended to, up to " + std::to_string(2 * m_maxBytes) +
                      " bytes, and messages past that are dropped until it turns over\n");
        }
        m_turnOverFailed = true;
        return;
    }
    m_turnOverFailed = false;
    if (m_dropped && m_stream)
        PutLocked(std::to_string(m_dropped) + " messages were dropped while the log could not be turned over\n");
    m_dropped = 0;
}

bool Debug::MakeRoomLocked(size_t length) {
    if (!m_maxBytes || m_path.empty() || m_size == 0 || m_size + length <= m_maxBytes) return true;
    long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch()).count();
    if (!m_turnOverFailed || now - m_turnOverTried >= 1000) RotateLocked();
    if (!m_turnOverFailed || m_size + length <= 2 * m_maxBytes) return true;
    ++m_dropped;
    return false;
}

void Debug::PutLocked(const std::string& text) {
    if (m_stream) m_size += platform::WriteToFileOf(m_stream, text.data(), text.size());
}

void Debug::Close() {
    Debug& log = Instance();
    PlainLock lock(LogLock());
    if (log.m_ownsStream && log.m_stream) fclose(log.m_stream);
    log.m_stream = stderr;
    log.m_ownsStream = false;
    log.m_path.clear();
    log.m_size = 0;
}

void Debug::Print(const wchar_t* format, ...) {
    if (!format) return;
    wchar_t buffer[kWideChars];
    buffer[0] = L'\0';
    va_list args;
    va_start(args, format);
    // A message too long for the buffer is cut: vswprintf then reports -1
    // but has written what fitted.
    vswprintf(buffer, kWideChars, format, args);
    va_end(args);
    buffer[kWideChars - 1] = L'\0';
    TString<char> utf8 = WideToUtf8(buffer, wcslen(buffer));
    Instance().Write(utf8.GetString(), utf8.GetLength());
}

void Debug::PrintA(const char* format, ...) {
    if (!format) return;
    char buffer[kNarrowBytes];
    buffer[0] = '\0';
    va_list args;
    va_start(args, format);
    int wanted = vsnprintf(buffer, kNarrowBytes, format, args);
    va_end(args);
    buffer[kNarrowBytes - 1] = '\0';
    size_t length = strlen(buffer);
    // A message cut at the buffer's end may end in half a character.
    if (wanted >= static_cast<int>(kNarrowBytes)) length = WithoutCutSequence(buffer, length);
    // Through wide text and back: bytes that are not UTF-8 come out as
    // U+FFFD, so the file stays valid UTF-8 and matches what Print writes.
    TString<wchar_t> wide;
    if (Utf8ToWide(buffer, length, wide)) {
        Instance().Write(buffer, length);
        return;
    }
    // Each byte that does not start a valid sequence stands for one U+FFFD.
    std::string utf8;
    for (size_t i = 0; i < length;) {
        platform::text::Decoded d = platform::text::DecodeOne(buffer + i, length - i);
        platform::text::AppendUtf8(utf8, d.valid ? d.value : 0xFFFD);
        i += d.valid ? d.length : 1;
    }
    Instance().Write(utf8.data(), utf8.size());
}

void Debug::Write(const char* utf8, size_t length) {
    // One line per message: a message that ends in a line end of its own
    // (the system's message texts end in "\r\n") loses it.
    while (length > 0 && (utf8[length - 1] == '\r' || utf8[length - 1] == '\n')) --length;
    std::string line(utf8, length);
    line.push_back('\n');
    PlainLock lock(LogLock());
    if (MakeRoomLocked(line.size())) PutLocked(line);
}
