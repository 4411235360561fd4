// What keeps a program from starting, in the runner's words: see
// PathProblems.h.
#include "model/PathProblems.h"

#include "platform/errors.h"

namespace Sprocklet {

namespace {

// The system's text of a code without its line end.
TString<wchar_t> Phrase(DWORD code) {
    TString<wchar_t> text(code, 0x400);
    // Counts back over line ends and blanks, so "Access is denied.\r\n" becomes "Access is
    // denied." and a reason in brackets can follow on the same line. A text of nothing else ends
    // at n = 0 and gives an empty result.
    int n = static_cast<int>(text.GetLength());
    const wchar_t* p = text.GetString();
    while (n > 0 && (p[n - 1] == L'\r' || p[n - 1] == L'\n' || p[n - 1] == L' ')) --n;
    return text.Left(n);
}

TString<wchar_t> Said(const TString<wchar_t>& path, DWORD code, const TString<wchar_t>& why) {
    return path + L": " + Phrase(code) + L" (" + why + L")";
}

}  // namespace

TString<wchar_t> PathProblemText(PathRole role, const TString<wchar_t>& path, const platform::PathAccess& access) {
    using A = platform::PathAccess;
    // The place the access check names, which the reasons quote, while the message itself opens
    // with the path from the definition.
    TString<wchar_t> where = FromUtf8(access.where.c_str());
    TString<wchar_t> noEntry = TString<wchar_t>(L"the service's account may not enter ") + where;
    switch (role) {
        case PathRole::kProgram:
            switch (access.outcome) {
                case A::kMissing: return path + L": " + Phrase(ERROR_FILE_NOT_FOUND);
                case A::kWrongKind: return Said(path, ERROR_ACCESS_DENIED, L"a folder, not a program file");
                case A::kNoEntry: return Said(path, ERROR_ACCESS_DENIED, noEntry);
                case A::kNotExecutable:
                    return Said(path, ERROR_ACCESS_DENIED, TString<wchar_t>(L"not executable: chmod +x ") + where);
                // An empty text means there is nothing to report; StartFailureText relies on it to
                // fall back to the system's error code.
                default: return TString<wchar_t>();
            }
        // Each problem with a start folder carries ERROR_DIRECTORY, and the reason in brackets
        // tells them apart. kNotExecutable has no case here and gives the empty text.
        case PathRole::kStartFolder:
            switch (access.outcome) {
                case A::kMissing: return path + L": " + Phrase(ERROR_DIRECTORY);
                case A::kWrongKind: return Said(path, ERROR_DIRECTORY, L"a file, not a folder");
                case A::kNoEntry: return Said(path, ERROR_DIRECTORY, noEntry);
                default: return TString<wchar_t>();
            }
        // The access describes the file's folder, not the file, so kMissing means the folder is
        // absent: hence ERROR_PATH_NOT_FOUND and a reason that names the folder.
        case PathRole::kOutputFile:
            switch (access.outcome) {
                case A::kMissing: return Said(path, ERROR_PATH_NOT_FOUND, TString<wchar_t>(L"no folder ") + where);
                case A::kWrongKind: return Said(path, ERROR_PATH_NOT_FOUND, where + L" is a file, not a folder");
                case A::kNoEntry: return Said(path, ERROR_ACCESS_DENIED, noEntry);
                default: return TString<wchar_t>();
            }
    }
    return TString<wchar_t>();
}

TString<wchar_t> StartFailureText(const TString<wchar_t>& path, bool folder, DWORD code) {
    // The check runs after the failure, so its finding takes precedence over the code passed in;
    // that code is used only when the check finds nothing wrong.
    platform::PathAccess access = platform::CheckPathAccessHere(
        path.ToUtf8().GetString(), folder ? platform::PathUse::kEnter : platform::PathUse::kRun);
    TString<wchar_t> text = PathProblemText(folder ? PathRole::kStartFolder : PathRole::kProgram, path, access);
    return text.IsEmpty() ? path + L": " + Phrase(code) : text;
}

TString<wchar_t> OutputFolderOf(const TString<wchar_t>& path) {
    int slash = path.ReverseFind(L'/');
    if (slash < 0) return TString<wchar_t>();
    // For "/var/log/a.txt" the last slash is at 8, giving "/var/log". For "/a.txt" it is at 0,
    // where Left(0) would be empty and read as no folder, so the root is returned by name.
    return slash == 0 ? TString<wchar_t>(L"/") : path.Left(slash);
}

}  // namespace Sprocklet
