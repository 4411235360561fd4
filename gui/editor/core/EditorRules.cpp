/*
 * Holds the editor's fixed tables and the decisions built on them. The page table gives ids, tree
 * texts and icons, with texts resolved through the string table that the registrar fills. For a
 * commit, DefinitionText supplies the serialized definition at opening and again at OK;
 * DecideEditorCommit compares the two, and CheckEditedDefinition sorts the findings on such a text
 * into errors and warnings.
 */
#include "gui/editor/core/EditorRules.h"

#include <cstring>

#include "gui/shell/core/Strings.h"
#include "model/DefinitionCheck.h"
#include "model/Programs.h"
#include "model/ProcessSettings.h"
#include "model/Recovery.h"
#include "model/Settings.h"
#include "remote/SystemTypes.h"

namespace {

const StringRow kRows[] = {
    {IDS_EDITOR_DISCARD_NEW, L"Are you sure you want to discard your new service?"},
    {IDS_EDITOR_DISCARD_CHANGES, L"Are you sure you want to discard your changes?"},
    {IDS_EDITOR_CONFIRM_CREATE, L"Are you sure you want to create the new service?"},
    {IDS_EDITOR_CHECK, L"Check"},
    {IDS_EDITOR_CONFIRM_UPDATE, L"Are you sure you want to save your changes?"},
    {IDS_EDITOR_CREATE, L"Create"},
    {IDS_EDITOR_CREATE_NEW, L"Create New Service"},
    {IDS_EDITOR_MODIFY, L"Modify Service '%ls'"},
    {IDS_EDITOR_AUTHENTICATION, L"Authentication"},
    {IDS_EDITOR_HW_PROFILES, L"Hardware Profiles"},
    {IDS_EDITOR_RECOVERY, L"Recovery"},
    {IDS_EDITOR_DEPENDENCIES, L"Dependencies"},
    {IDS_EDITOR_NOTIFICATIONS, L"Notification Accounts"},
    {IDS_EDITOR_PROGRAMS, L"Managed Programs"},
    {IDS_EDITOR_ENVIRONMENT, L"Environment"},
    {IDS_EDITOR_SCHEDULES, L"Schedules"},
    {IDS_EDITOR_EVENTS, L"Events"},
    {IDS_EDITOR_REDIRECTION, L"Redirection"},
    {IDS_EDITOR_POPUPS, L"Popups"},
};
// Stands after kRows, in the same file, so that the rows are initialized before the registrar's
// constructor receives them.
StringTableRegistrar kRegistrar(kRows);

// A non-zero textId wins over text. The Program row has neither, so EditorPageText gives an empty
// string for it. The Service row must stay first, as GetEditorPageInfo falls back to it.
const EditorPageInfo kPages[] = {
    {EditorPage::Service, 106, 0, L"Service", "IDI_EDITOR_SERVICE"},
    {EditorPage::Authentication, 201, IDS_EDITOR_AUTHENTICATION, nullptr, "IDI_EDITOR_AUTHENTICATION"},
    {EditorPage::HardwareProfiles, 202, IDS_EDITOR_HW_PROFILES, nullptr, "IDI_EDITOR_PROFILES"},
    {EditorPage::Recovery, 203, IDS_EDITOR_RECOVERY, nullptr, "IDI_EDITOR_RECOVERY"},
    {EditorPage::Dependencies, 204, IDS_EDITOR_DEPENDENCIES, nullptr, "IDI_EDITOR_DEPENDENCIES"},
    {EditorPage::NotificationAccounts, 206, IDS_EDITOR_NOTIFICATIONS, nullptr, "IDI_EDITOR_NOTIFICATIONS"},
    {EditorPage::Programs, 252, IDS_EDITOR_PROGRAMS, nullptr, "IDI_EDITOR_PROGRAMS"},
    {EditorPage::Program, 211, 0, nullptr, "IDI_EDITOR_APPLICATION"},
    {EditorPage::ProgramEnvironment, 210, IDS_EDITOR_ENVIRONMENT, nullptr, "IDI_EDITOR_ENVIRONMENT"},
    {EditorPage::ProgramSchedules, 214, IDS_EDITOR_SCHEDULES, nullptr, "IDI_EDITOR_SCHEDULE"},
    {EditorPage::ProgramEvents, 208, IDS_EDITOR_EVENTS, nullptr, "IDI_EDITOR_EVENTS"},
    {EditorPage::ProgramRedirection, 213, IDS_EDITOR_REDIRECTION, nullptr, "IDI_EDITOR_REDIRECTION"},
    {EditorPage::ProgramPopups, 212, IDS_EDITOR_POPUPS, nullptr, "IDI_EDITOR_POPUPS"},
};

}  // namespace

const EditorPageInfo& GetEditorPageInfo(EditorPage page) {
    for (const EditorPageInfo& info : kPages)
        if (info.page == page) return info;
    // A page without a row gets the Service row, so callers always have a valid reference, and it
    // lives as long as the program.
    return kPages[0];
}

TString<wchar_t> EditorPageText(EditorPage page) {
    const EditorPageInfo& info = GetEditorPageInfo(page);
    if (info.textId) return LoadResourceString(info.textId);
    return TString<wchar_t>(info.text ? info.text : L"");
}

const char* ProgramIconName(Sprocklet::Program* program) {
    // Both a null program and a program without a Process end as an empty reference, which the
    // next line turns into the application icon.
    Ref<Sprocklet::Process> process = program ? program->GetProcess() : Ref<Sprocklet::Process>();
    return process && process->ConsoleApp ? "IDI_EDITOR_CONSOLE" : "IDI_EDITOR_APPLICATION";
}

// Builds the tree from the top down: each Create call is given the raw pointer of its parent, so
// the parent must exist first, and the new part is then set into that parent.
Ref<Sprocklet::Daemon> CreateDefaultDaemon() {
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    Ref<Sprocklet::Definition> definition = Sprocklet::Definition::Create(daemon.Get());
    daemon->SetDefinition(definition);
    definition->SetSettings(Sprocklet::Settings::Create(definition.Get()));
    Ref<Sprocklet::Advanced> advanced = Sprocklet::Advanced::Create(definition.Get());
    definition->SetAdvanced(advanced);
    Ref<Sprocklet::Recovery> recovery = Sprocklet::Recovery::Create(advanced.Get());
    advanced->SetRecovery(recovery);
    for (int i = 0; i < 3; ++i) {
        // A new object for each pass, so that the list holds three separate entries and a change
        // to one leaves the others alone. This class is made without a parent argument, hence the
        // explicit SetOwner.
        Ref<Sprocklet::RestartDaemon> restart = new Sprocklet::RestartDaemon();
        restart->SetOwner(recovery.Get());
        restart->RestartDelay = 60;
        recovery->Add(restart);
    }
    return daemon;
}

TString<wchar_t> EditorCaption(bool isNew, const TString<wchar_t>& name) {
    if (isNew) return LoadResourceString(IDS_EDITOR_CREATE_NEW);
    // The %ls in the format needs a real pointer, so a null name is shown as an empty one between
    // the quotes.
    return FormatResourceString(IDS_EDITOR_MODIFY, name.GetString() ? name.GetString() : L"");
}

EditorCommit DecideEditorCommit(bool isNew, const TString<char>& xmlNow, const TString<char>& xmlAtOpen) {
    // Decided before any comparison: a new service left at its defaults has the same text as at
    // opening, yet it still has to be created.
    if (isNew) return EditorCommit::AskCreate;
    const char* now = xmlNow.GetString() ? xmlNow.GetString() : "";
    const char* then = xmlAtOpen.GetString() ? xmlAtOpen.GetString() : "";
    // The comparison is of exact text, with null counting as empty. An edit that is undone before
    // OK closes without a question, while any difference in the serialized form, even in spacing,
    // counts as a change.
    return strcmp(now, then) == 0 ? EditorCommit::CloseUnchanged : EditorCommit::AskUpdate;
}

TString<char> DefinitionText(Sprocklet::Daemon* daemon) {
    return daemon ? SerializableObject::SaveToString(daemon, false) : TString<char>();
}

EditorCheck CheckEditedDefinition(const TString<char>& xml, bool isNew) {
    using Sprocklet::DefinitionCheck;
    DefinitionCheck check =
        DefinitionCheck::Run(xml.GetString(), xml.GetLength(), DefinitionCheck::Root::Daemon, isNew,
                             XmlTextSource::kCharacters);
    std::string errors, warnings;
    for (const Sprocklet::DefinitionProblem& problem : check.Problems()) {
        std::string& list = problem.error ? errors : warnings;
        // The line break goes in front of an entry and only when the list already has text, so two
        // errors give "a\nb" with no break at the end. The texts are gathered as UTF-8 and
        // converted once after the loop.
        if (!list.empty()) list += "\n";
        list += problem.text;
    }
    return EditorCheck{FromUtf8(errors.c_str()), FromUtf8(warnings.c_str())};
}

TStrings<wchar_t> ProcessorNamesFrom(Kestrevane::SystemInfo* info) {
    TStrings<wchar_t> names;
    Ref<Kestrevane::ProcessorInfo> processors = info ? info->GetProcessorInfo() : Ref<Kestrevane::ProcessorInfo>();
    if (!processors) return names;
    // The limit of 64 also keeps the shift below defined, since shifting a 64-bit value by 64 or
    // more is undefined behaviour in C++.
    for (uint64_t k = 0; k < processors->Processors && k < 64; ++k) {
        if (processors->ActiveMask & (uint64_t(1) << k)) {
            TString<wchar_t> name;
            // The number comes from the bit's position, not from the place in the list: 4
            // processors with mask binary 1011 give "Processor 1", "Processor 2" and "Processor
            // 4".
            name.Format(L"Processor %d", static_cast<int>(k + 1));
            names.Add(name);
        }
    }
    return names;
}


