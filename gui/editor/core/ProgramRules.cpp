/*
 * Builds the model objects for a newly chosen executable and judges texts typed into the dialogs
 * and the environment list. The checks change nothing and return a message id or 0, while
 * ApplyVariableEdit writes to the variable it is given.
 */
#include "gui/editor/core/ProgramRules.h"

#include "gui/editor/core/ProgramStrings.h"

using namespace program_strings;

namespace program_rules {

Ref<Sprocklet::Program> NewProgramForFile(const TString<wchar_t>& path) {
    if (path.IsEmpty()) return Ref<Sprocklet::Program>();
    // The path and its folder are set directly: a command line built around
    // it and split again would change a name that holds a quote or leading
    // or trailing blanks.
    Ref<Sprocklet::Program> program = new Sprocklet::Program();
    Ref<Sprocklet::Process> process = new Sprocklet::Process();
    process->ProcessPath = path;
    int slash = path.ReverseFind(L'/');
    process->StartupPath = slash < 0 ? TString<wchar_t>() : path.Left(slash + 1);
    // Without a slash the index is -1, so Mid starts at 0 and takes the whole path.
    TString<wchar_t> name = path.Mid(slash + 1);
    int dot = name.ReverseFind(L'.');
    // Only the last extension goes, so "run.v2.sh" becomes "run.v2"; a dot in front is no
    // extension, so ".profile" stays whole.
    program->Name = dot > 0 ? name.Left(dot) : name;
    program->SetProcess(process);
    process->SetOwner(program.Get());

    Ref<Sprocklet::Events> events = Sprocklet::Events::Create(program.Get());
    Ref<Sprocklet::Event::Crash> crash = Sprocklet::Event::Crash::Create(events.Get());
    Ref<Sprocklet::Action::Restart> restart = new Sprocklet::Action::Restart();
    restart->SetOwner(crash.Get());
    crash->Add(restart);
    events->Add(crash);
    program->SetEvents(events);
    return program;
}

unsigned CheckPopupRule(const TString<wchar_t>& title, const TString<wchar_t>& content,
                        const TString<wchar_t>& response) {
    if (title.IsEmpty() && content.IsEmpty()) return IDS_POPUP_NEEDS_TITLE_OR_CONTENT;
    if (response.IsEmpty()) return IDS_POPUP_EMPTY_RESPONSE;
    return 0;
}

unsigned CheckVariableName(const TString<wchar_t>& name) {
    if (name.IsEmpty()) return IDS_VARIABLE_EMPTY_NAME;
    return 0;
}

bool ApplyVariableEdit(Sprocklet::EnvironmentVariable& variable, int column, const TString<wchar_t>& text) {
    if (column == 0)
        variable.Name = text;
    else
        variable.Value = text;
    // The text is already stored when this returns false, so the caller has to remove the row
    // rather than expect the old value back.
    return !(variable.Name.IsEmpty() && variable.Value.IsEmpty());
}

}  // namespace program_rules
