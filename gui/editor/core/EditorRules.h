// The editor dialog's decisions that need no widget: its texts, the items of
// its navigation tree, the default definition of a new service, what the OK
// button does with the saved definition, and the names of the remote
// computer's processors.
#pragma once

#include "Framework/String.h"
#include "gui/shell/core/KestrevaneProxy.h"
#include "model/Definition.h"

// The editor's texts (registered with the string table).
enum EditorStringId : unsigned {
    IDS_EDITOR_DISCARD_NEW = 222,     // "Are you sure you want to discard your new service?"
    IDS_EDITOR_DISCARD_CHANGES = 223,  // "Are you sure you want to discard your changes?"
    IDS_EDITOR_CONFIRM_CREATE = 224,  // "Are you sure you want to create the new service?"
    IDS_EDITOR_CHECK = 225,           // "Check"
    IDS_EDITOR_CONFIRM_UPDATE = 226,  // "Are you sure you want to save your changes?"
    IDS_EDITOR_CREATE = 235,          // "Create"
    IDS_EDITOR_CREATE_NEW = 236,      // "Create New Service"
    IDS_EDITOR_MODIFY = 238,          // "Modify Service '%s'"
    IDS_EDITOR_AUTHENTICATION = 240,
    IDS_EDITOR_HW_PROFILES = 241,
    IDS_EDITOR_RECOVERY = 242,
    IDS_EDITOR_DEPENDENCIES = 243,
    IDS_EDITOR_NOTIFICATIONS = 244,
    IDS_EDITOR_PROGRAMS = 245,
    IDS_EDITOR_ENVIRONMENT = 246,
    IDS_EDITOR_SCHEDULES = 247,
    IDS_EDITOR_EVENTS = 248,
    IDS_EDITOR_REDIRECTION = 249,
    IDS_EDITOR_POPUPS = 250,
};

// The pages of the editor, in the order the tree lists them.
enum class EditorPage {
    Service,
    Authentication,
    HardwareProfiles,
    Recovery,
    Dependencies,
    NotificationAccounts,
    Programs,
    Program,
    ProgramEnvironment,
    ProgramSchedules,
    ProgramEvents,
    ProgramRedirection,
    ProgramPopups,
};

struct EditorPageInfo {
    EditorPage page;
    int idd;                // the page's dialog id
    unsigned textId;        // the tree text (0: a text of its own, see text)
    const wchar_t* text;    // "Service"; the program page takes the program's Name
    const char* icon;       // the icon's resource name
};
// The row of the page.
const EditorPageInfo& GetEditorPageInfo(EditorPage page);
// The tree text of a page (not the program page: its text is the Name).
TString<wchar_t> EditorPageText(EditorPage page);
// The icon of a program's item: the console icon when its Process is a
// console program, else the application icon (also without a Process).
const char* ProgramIconName(Sprocklet::Program* program);

// The definition of a new service: Settings with their defaults (a runner
// service), an Advanced whose Recovery has its defaults and three restarts
// after 60 seconds each, no Programs.
Ref<Sprocklet::Daemon> CreateDefaultDaemon();

// The dialog's caption: "Create New Service", or "Modify Service '<name>'".
TString<wchar_t> EditorCaption(bool isNew, const TString<wchar_t>& name);

// What OK does after every page saved, from the definition's text now and at
// opening.
enum class EditorCommit {
    CloseUnchanged,  // an existing definition that did not change: close, no question, no call
    AskUpdate,       // ask 226 "Update", then UpdateDaemon
    AskCreate,       // ask 224 "Create", then InstallDaemon
};
EditorCommit DecideEditorCommit(bool isNew, const TString<char>& xmlNow, const TString<char>& xmlAtOpen);
// The text of the definition the editor compares, with the XML declaration.
TString<char> DefinitionText(Sprocklet::Daemon* daemon);

// The install check of the definition about to be sent (the same check,
// with the same texts, that the server and the runner make): its errors
// (refused: nothing is sent) and its warnings, one line each, without
// places; both empty for a definition without findings. A new service must
// be one the runner runs.
struct EditorCheck {
    TString<wchar_t> errors;
    TString<wchar_t> warnings;
};
EditorCheck CheckEditedDefinition(const TString<char>& xml, bool isNew);

// The names of the remote computer's active processors: "Processor <k+1>"
// for each bit k of the active mask below the processor count (at most 64);
// empty without an answer or without a processor part.
TStrings<wchar_t> ProcessorNamesFrom(Kestrevane::SystemInfo* info);
