// A file output of a redirection: opened under its expanded path, written
// block by block, rotated by its rules after each write.
#include <vector>

#include "Framework/Debug.h"
#include "model/PathProblems.h"
#include "model/Redirection.h"
#include "platform/errors.h"
#include "platform/fileio.h"
#include "platform/pipes.h"
#include "runner/RunTime.h"

namespace Sprocklet {

namespace {

constexpr DWORD kExpandChars = 260;

// %NAME% expanded from the runner's own environment. A path longer than the
// usual buffer is expanded whole rather than cut.
TString<wchar_t> Expand(const TString<wchar_t>& path) {
    std::vector<wchar_t> buffer(kExpandChars);
    DWORD needed = ExpandEnvironmentStringsW(path.GetString(), buffer.data(), kExpandChars);
    if (needed > kExpandChars) {
        buffer.assign(needed, L'\0');
        needed = ExpandEnvironmentStringsW(path.GetString(), buffer.data(), needed);
    }
    if (needed == 0 || needed > buffer.size()) return TString<wchar_t>();
    return TString<wchar_t>(buffer.data());
}

}  // namespace

bool RunnerRunTime::FileOpen(Output::File& file) {
    MutexLock lock(file.m_lock);
    CloseFile(file);
    file.m_openPath = Expand(file.Path);
    if (OpenFile(file, file.Append)) {
        file.m_openFailed = false;
        return true;
    }
    // Said once until an open succeeds again, in the words the install
    // check warns with; the output is dropped meanwhile.
    DWORD code = GetLastError();
    if (!file.m_openFailed) {
        TString<wchar_t> folder = OutputFolderOf(file.m_openPath);
        TString<wchar_t> why = PathProblemText(
            PathRole::kOutputFile, file.m_openPath,
            platform::CheckPathAccessHere(folder.ToUtf8().GetString(), platform::PathUse::kEnter));
        if (why.IsEmpty()) why = file.m_openPath + L": " + TString<wchar_t>(code, 1024);
        Debug::Print(L"Unable to open the output file, its output is dropped: %ls", why.GetString());
    }
    file.m_openFailed = true;
    return false;
}

// Without keepContents the file starts empty, so no tail of older, longer
// content stays behind. A symbolic link planted at the path is not followed,
// and only a regular file is written: a FIFO or a device there (whose open
// would wait for a reader, or whose writes would) is refused, with a line
// saying so, and the output stays closed.
bool RunnerRunTime::OpenFile(Output::File& file, bool keepContents) {
    DWORD access = keepContents ? FILE_APPEND_DATA : FILE_ALL_ACCESS;
    DWORD disposition = keepContents ? OPEN_ALWAYS : CREATE_ALWAYS;
    HANDLE h = CreateFileW(file.m_openPath.GetString(), access, FILE_SHARE_READ, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // (A FIFO without a reader is refused by the open itself.)
    bool other = h != INVALID_HANDLE_VALUE ? GetFileType(h) != FILE_TYPE_DISK : GetLastError() == ERROR_PIPE_NOT_CONNECTED;
    if (other) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
        Debug::Print(L"Refused the output file %ls: it is not a regular file", file.m_openPath.GetString());
    }
    file.m_file.Attach(h);
    file.m_losing = file.m_midLine = false;
    return file.m_file.IsValid();
}

void RunnerRunTime::FileClose(Output::File& file) {
    MutexLock lock(file.m_lock);
    CloseFile(file);
}

void RunnerRunTime::CloseFile(Output::File& file) {
    if (!file.m_file.IsValid()) return;
    FlushFileBuffers(file.m_file.Get());
    HANDLE h = file.m_file.Detach();
    if (!CloseHandle(h)) {
        DWORD code = GetLastError();
        Debug::Print(L"Unable to close %ls: (%d) %ls", file.m_openPath.GetString(), static_cast<int>(code),
                     TString<wchar_t>(code, 1024).GetString());
    }
}

// The whole block is written (a short write is continued, not dropped). The
// data is in the system's hands once written, readable by every reader and
// kept if the runner ends; it is flushed to the disk when the file is closed
// or rotated, so a busy program is not held up by a disk flush per block.
//
// A write that fails (a full disk) loses the rest of its block: the loss is
// logged once, and when writes succeed again the file begins a new line, so
// the cut line is not glued to what follows.
void RunnerRunTime::FileWrite(Output::File& file, const void* data, uint32_t count) {
    MutexLock lock(file.m_lock);
    if (!file.m_file.IsValid()) return;
    auto put = [&file](const unsigned char* p, uint32_t left) REQUIRES(file.m_lock) {
        while (left > 0) {
            DWORD written = 0;
            bool ok = WriteFile(file.m_file.Get(), p, left, &written, nullptr) && written > 0;
            // A write cut short by a failure still wrote what it counts.
            if (written > 0 && written <= left) file.m_midLine = p[written - 1] != '\n';
            if (!ok) return false;
            p += written;
            left -= written;
        }
        return true;
    };
    if (count > 0) {
        bool written = (!file.m_losing || !file.m_midLine || put(reinterpret_cast<const unsigned char*>("\n"), 1)) &&
                       put(static_cast<const unsigned char*>(data), count);
        if (written) {
            file.m_losing = false;
        } else {
            DWORD code = GetLastError();
            if (!file.m_losing)
                Debug::Print(L"Unable to write to %ls, output is lost until it can be written again: (%d) %ls",
                             file.m_openPath.GetString(), static_cast<int>(code),
                             TString<wchar_t>(code, 1024).GetString());
            file.m_losing = true;
        }
    }
    // The rules take the output by reference; an output that is not a
    // counted object would be destroyed by that, so it is never rotated.
    if (!file.RotateOn || file.GetRefCount() == 0) return;
    Ref<Output::File> self(&file);
    Ref<Output::Rotations::AbstractRotation> rule = file.RotateOn->FindDue(self);
    if (!rule) return;
    CloseFile(file);
    rule->ProcessFile(self);
    // A file moved aside is created anew; one that could not be moved is
    // kept and written on at its end.
    OpenFile(file, true);
}

}  // namespace Sprocklet
