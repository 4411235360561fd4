// The rules of the managed-programs, environment and pop-up rule pages that
// need no widget: the program made for a chosen executable, the checks of
// the pop-up rule and environment variable dialogs, and what an in-place
// edit of an environment cell does.
//
// Pure functions; any thread.
#pragma once

#include "Framework/String.h"
#include "model/Programs.h"

namespace program_rules {

// A new program for an executable chosen on the server: Name is the file
// name without its extension, the Process has the path as ProcessPath and
// its folder (with the trailing '/') as StartupPath, no parameters and the
// other defaults, and one Crash event with one Restart action (delay 0), so
// it restarts when its process dies. The path is taken as it stands: a
// quote or a blank in it stays part of the name. Empty for an empty path.
Ref<Sprocklet::Program> NewProgramForFile(const TString<wchar_t>& path);

// The check of the pop-up rule dialog, on the texts as typed: 0 when they
// may be stored, else the id of the message to show (Title and Content both
// empty: "Please enter a Title or Content"; else an empty Response: "Empty
// Responses are not allowed"). Blanks count as input.
unsigned CheckPopupRule(const TString<wchar_t>& title, const TString<wchar_t>& content,
                        const TString<wchar_t>& response);

// The check of the environment variable dialog: 0, or the id of "Empty
// Variable names are not allowed" for an empty name (a name of blanks is
// accepted).
unsigned CheckVariableName(const TString<wchar_t>& name);

// An in-place edit of a variable's cell that ended with a text: the text
// becomes the variable's Name (column 0) or Value (column 1). True when the
// row stays; false when Name and Value are both empty afterwards (the row
// is then deleted and the edit refused).
bool ApplyVariableEdit(Sprocklet::EnvironmentVariable& variable, int column, const TString<wchar_t>& text);

}  // namespace program_rules
