// The runner's command line: see CommandLine.h.
#include "runner/CommandLine.h"

#include <cwchar>

#include "platform/version.h"

Ref<CCommandLine> CCommandLine::Current;
TString<wchar_t> ProgramPath;

namespace {

struct OptionWord {
    const wchar_t* shortWord;
    const wchar_t* longWord;
    uint32_t mode;
};

// One row for each mode except ModeNone. Words are compared whole, so "-u" never matches "-up" and
// the order of the rows is free.
constexpr OptionWord kOptions[] = {
    {L"-h", L"--help", CCommandLine::ModeHelp},
    {L"-v", L"--version", CCommandLine::ModeVersion},
    {L"-r", L"--run", CCommandLine::ModeRun},
    {L"-i", L"--install", CCommandLine::ModeInstall},
    {L"-fi", L"--forceinstall", CCommandLine::ModeForceInstall},
    {L"-up", L"--update", CCommandLine::ModeUpdate},
    {L"-u", L"--uninstall", CCommandLine::ModeUninstall},
};

}  // namespace

uint32_t CCommandLine::ParseOption(const wchar_t* word) {
    if (!word) return ModeNone;
    for (const OptionWord& o : kOptions)
        if (wcscmp(word, o.shortWord) == 0 || wcscmp(word, o.longWord) == 0) return o.mode;
    return ModeNone;
}

Ref<CCommandLine> CCommandLine::Parse(int argc, wchar_t** argv) {
    Ref<CCommandLine> line = new CCommandLine();
    wchar_t path[260] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, 260);
    // A length equal to the buffer's size means the path was cut, so that counts as a failure too;
    // 259 characters and the NUL still fit.
    if (n == 0 || n >= 260) return Ref<CCommandLine>();
    line->m_programPath = path;
    for (int i = 1; i < argc; ++i) {
        // Only the first word is tried as an option: "-r -v" means run with the argument "-v", not
        // show the version.
        if (i == 1)
            line->m_mode = ParseOption(argv[i]);
        else
            line->m_arguments.Add(TString<wchar_t>(argv[i]));
    }
    // Without any words the loop never runs and the mode is still ModeNone, so a bare call ends
    // here as well.
    if (line->m_mode == ModeNone) return Ref<CCommandLine>();
    return line;
}
