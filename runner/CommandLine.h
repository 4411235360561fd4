// CCommandLine: the runner's parsed command line. The first word after the
// program name is the option word, which sets the mode (compared exactly);
// every later word is an argument. The program path is the runner's own
// program file.
//
// CCommandLine::Current is set once by the program entry and read by the
// service body from any thread afterwards; the object is not changed once
// parsed.
#pragma once

#include "Framework/Object.h"
#include "Framework/String.h"

class CCommandLine : public Object {
    KV_DECLARE_CLASS(CCommandLine, Object)
public:
    enum Mode : uint32_t {
        ModeNone = 0,          // no valid option word
        ModeHelp = 1,          // "-h", "--help"
        ModeVersion = 2,       // "-v", "--version"
        ModeRun = 3,           // "-r", "--run": run as the named service
        ModeInstall = 4,       // "-i", "--install"
        ModeForceInstall = 5,  // "-fi", "--forceinstall"
        ModeUpdate = 6,        // "-up", "--update"
        ModeUninstall = 7,     // "-u", "--uninstall"
    };

    CCommandLine() : m_mode(ModeNone) {}

    // Empty when the program path cannot be read (at most 260 characters) or
    // no option word was recognised.
    static Ref<CCommandLine> Parse(int argc, wchar_t** argv);
    // The mode of an option word; ModeNone for anything else (also null).
    static uint32_t ParseOption(const wchar_t* word);

    // Shares the list of arguments.
    TStrings<wchar_t> GetArguments() const { return m_arguments; }
    TString<wchar_t> GetProgramPath() const { return m_programPath; }
    uint32_t GetMode() const { return m_mode; }

    // The command line of this process, set by the program entry.
    static Ref<CCommandLine> Current;

private:
    TString<wchar_t> m_programPath;
    uint32_t m_mode;
    TStrings<wchar_t> m_arguments;
};

// The runner's program file, set by the program entry: the path services are
// installed with and the service object is given.
extern TString<wchar_t> ProgramPath;
