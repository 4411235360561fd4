// What the runner's command line says about a definition file and the
// service it names: the file read with the system's reason when it cannot
// be, the definition check's findings, and the facts of the service manager
// that explain a failed install or update (who holds a display name,
// whether a service exists or runs).
#pragma once

#include <string>

#include "Framework/String.h"
#include "model/Definition.h"
#include "model/DefinitionCheck.h"

namespace RunnerDefinitions {

// Reads the whole file: see Sprocklet::DefinitionCheck::ReadFile.
bool ReadFile(const TString<wchar_t>& path, std::string& bytes, std::string& reason, bool& tooLarge);

// A definition file read, checked as an install checks it (a service the
// runner runs, its paths looked at on this computer) and, when the check
// finds no error, loaded: what the command line says of it is made from
// this.
struct CheckedFile {
    bool read = false;  // else reason says why; tooLarge: refused for its size
    std::string reason;
    bool tooLarge = false;
    Sprocklet::DefinitionCheck check;  // of the file's bytes, when read
    bool loaded = false;               // the daemon holds the text checked
};
CheckedFile LoadCheckedFile(Ref<Sprocklet::Daemon> daemon, const TString<wchar_t>& path);
// Loads the text of a definition that passed the check (CheckedFile's
// check.Text()) into daemon; true when it holds the definition then.
bool LoadCheckedText(Ref<Sprocklet::Daemon> daemon, const std::string& text);

// The text of a definition file's document to load leniently (an
// uninstall, which needs only the service's name): decoded as the install
// check decodes it (its declared encoding, line ends) when it is XML, else
// the bytes as they are.
std::string LenientText(const std::string& bytes);

// The service (by name or display name, ignoring case) other than self
// whose name or display name is displayName; empty when none is found.
TString<wchar_t> DisplayNameHolder(const TString<wchar_t>& displayName, const TString<wchar_t>& self);

enum class ServiceState { Missing, Stopped, Running, Unknown };
// Whether the named service is installed and runs (paused and pending
// starts count as running; a stop under way as stopped). Unknown when the
// service manager does not answer; its error is then the last error.
ServiceState StateOf(const TString<wchar_t>& name);

// The name as one word of a shell's command line (in single quotes unless
// it is made of letters, digits and . _ - only).
std::string ShellWord(const TString<wchar_t>& name);

}  // namespace RunnerDefinitions
