// The check a definition document passes before it is installed, an
// installed service is updated from it or it is run from its file: by the
// runner's -i, -fi, -up and -r FILE, by the central server's InstallDaemon
// and UpdateDaemon, and by the desktop application's import and its editor
// before they send a definition. All of them use this one check, so a
// definition is refused for the same reasons with the same texts wherever
// it comes in.
//
// The document is loaded with the model's own Load operations while the
// check watches what they read (Framework/XmlReadWatch.h), so the check
// knows exactly the names and texts the loader knows, no more and no less.
// It finds:
//   - errors, which refuse the definition: a document that is not
//     well-formed XML (XmlWellFormed.h: a bare '&', an unknown entity, a
//     byte that is not in its encoding, ...) or has the wrong root; a text that its reader would
//     not take as written (a number, a time, a date, a name from a list, a
//     yes-or-no); a text field or an item of a list (a <Dependency>)
//     whose blanks the parser would drop (blanks alone, or beside a
//     comment, a processing instruction or a CDATA section: XmlLostBlanks); a required item that is missing or empty (the Settings,
//     the service's Name, a Type of Sprocklet where the runner is to run the
//     service, the Programs of such a service, a program's process path, a
//     file output's path);
//   - warnings, which do not: an element or attribute the loader does not
//     know (named with the nearest name it knows), a second element of a
//     name of which only the first is read, a service without programs, a
//     mail action whose account the definition does not hold, and, for an
//     install on this computer, a path that will surely fail at the start
//     (model/PathProblems.h: the runner's own words).
// Whichever way a definition comes (a file, a remote call, the editor), it
// is held to one size, kMaxBytes, and a file is read by ReadFile alone.
// Loading a stored definition (the runner's -r NAME) does not use this
// check: what is stored keeps loading as it always did.
//
// Thread safety: Run may be called on any thread; it watches the loads of
// its own thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Framework/XmlWellFormed.h"

namespace Sprocklet {

struct DefinitionProblem {
    bool error = false;  // refuses the definition; else a warning
    int line = 0;        // 1-based; 0 for the document as a whole
    int column = 0;
    std::string text;  // UTF-8, without location
    // The place is that of a character, not of an element: it is named with
    // its column in a file too.
    bool toCharacter = false;
};

class DefinitionCheck {
public:
    // The document's root: a definition file ("Service") or a definition as
    // the central server receives it ("Daemon" holding "Definition").
    enum class Root { Service, Daemon };
    // How the problems name their place: "FILE:LINE" (a file), "SOURCE:LINE:
    // COLUMN" (a document without lines of its own, as a remote call
    // carries it), or not at all (the editor, whose user sees no XML).
    enum class Where { FileLine, LineAndColumn, Nowhere };

    // Checks length bytes: a file's bytes (source kBytes), read in the
    // encoding its byte order mark or declaration names, else UTF-8; or text
    // already decoded (kCharacters, UTF-8: what a remote call carries, the
    // editor's own document). runnerService: the service must be one the
    // runner runs (Type "Sprocklet"): an install, or the runner's own
    // update. Whatever the purpose, a definition of Type "Sprocklet" is held
    // to that kind's rules. pathsHere: the service is installed on this
    // computer, so what its programs' paths say here is warned of (a program
    // file that is not there or that the service's account may not run, a
    // working folder or an output file's folder that is not there).
    static DefinitionCheck Run(const void* data, size_t length, Root root, bool runnerService,
                               XmlTextSource source, bool pathsHere = false);

    // The largest definition taken, in bytes (a file's, or the UTF-8 text a
    // remote call or the editor carries): a larger one is refused before it
    // is parsed, with that reason alone. The central server holds the
    // definition a runner registers to the same figure.
    static constexpr size_t kMaxBytes = 1u << 20;

    // Reads a definition file whole: a regular file (a link is followed) of
    // at most kMaxBytes. Anything else is refused without waiting: a FIFO or
    // a device is never opened for reading. False with why in reason, the
    // system's words ("No such file or directory", "Is a directory") or "not
    // a regular file", "the file shrank while it was read", and for a file
    // too large the refusal's reason ("the document is larger than 1048576
    // bytes") with tooLarge set.
    static bool ReadFile(const std::string& path, std::string& bytes, std::string& reason, bool& tooLarge);

    bool HasErrors() const { return m_errors > 0; }
    size_t ErrorCount() const { return m_errors; }
    size_t WarningCount() const { return m_warnings; }
    // The text did not parse, or was refused before parsing (too large, too
    // deep): nothing else was checked.
    bool Unparsed() const { return m_unparsed; }
    // Refused before parsing by the parser's limits (XmlInput.h); the reason
    // is then the only problem's text.
    bool RefusedByLimits() const { return m_refusedByLimits; }
    // In document order; at most kMaxProblems (the counts include the rest).
    const std::vector<DefinitionProblem>& Problems() const { return m_problems; }
    // The document as checked: UTF-8, line ends "\n"; empty when it could
    // not be read as XML. A definition that passes is loaded from this text,
    // never from the bytes it came from.
    const std::string& Text() const { return m_text; }

    // One line per problem, each ending in a line feed: the place, then
    // "error: " or "warning: " and the text; a last line says how many more
    // there were when the list was cut.
    std::string Format(const std::string& source, Where where) const;

    static constexpr size_t kMaxProblems = 100;

private:
    friend class DefinitionChecker;
    void Add(bool error, int line, int column, const std::string& text, bool toCharacter = false);
    // Only counted from here on: the list holds kMaxProblems.
    bool Full() const { return m_problems.size() >= kMaxProblems; }

    std::vector<DefinitionProblem> m_problems;
    std::string m_text;
    size_t m_errors = 0;
    size_t m_warnings = 0;
    bool m_unparsed = false;
    bool m_refusedByLimits = false;
};

}  // namespace Sprocklet
