/*
 * Turns service objects into what a service list shows and asks: column texts, state images, group
 * ids, enabled commands, questions and error messages, plus the definition text and zip archives
 * used for export and import. Wording goes through ServiceText, which searches a built-in table
 * first and then falls back to the string resources; FormatServiceText fills in its placeholders.
 * MakeServiceRowTexts builds a row from the service's settings, its status and the per-program
 * lines of ProgramLinesOf, which ProgramsSummary condenses into a warning. The archive functions
 * report failures through output parameters as well as their results. No state is kept between
 * calls beyond constant tables.
 */
#include "gui/shell/core/ServiceRows.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "gui/shell/core/DragDrop.h"
#include "gui/shell/core/Strings.h"

namespace {

// One entry of the built-in text table. The text points to a string literal, which lives as long
// as the program, so nothing has to be freed.
struct Row {
    unsigned id;
    // The ID_ rows hold two texts split by a newline: a full sentence first, then a short label.
    // The IDS_ rows may hold printf placeholders, whose types and order must match the arguments
    // passed to FormatServiceText.
    const wchar_t* text;
};

// Sorted by id.
const Row kTexts[] = {
    {IDS_SVC_DELETE_ALL, L"Are you sure you want to delete all Sprocklet services?"},
    {IDS_SVC_DELETE_SELECTED, L"Are you sure you want to delete the selected services?"},
    {IDS_SVC_EXPORT, L"Export"},
    {IDS_SVC_EXPORTED_MANY, L"Successfully exported %d services."},
    {IDS_SVC_EXPORTED_ONE, L"Successfully exported 1 service."},
    {IDS_SVC_EXPORT_FAILED, L"Export Failed"},
    {IDS_SVC_ZIP_FILE, L"ZIP File"},
    {IDS_SVC_MODE_BOOT, L"Boot"},
    {IDS_SVC_MODE_MANUAL, L"Manual"},
    {IDS_SVC_MODE_AUTOMATIC, L"Automatic"},
    {IDS_SVC_MODE_DELAYED, L"Delayed"},
    {IDS_SVC_MODE_SYSTEM, L"System Start"},
    {IDS_SVC_MODE_DISABLED, L"Disabled"},
    {IDS_SVC_STOPPED, L"Stopped"},
    {IDS_SVC_STARTING, L"Starting"},
    {IDS_SVC_STOPPING, L"Stopping"},
    {IDS_SVC_RUNNING, L"Running"},
    {IDS_SVC_CONTINUING, L"Continuing"},
    {IDS_SVC_PAUSING, L"Pausing"},
    {IDS_SVC_PAUSED, L"Paused"},
    {IDS_SVC_SCHEDULED, L"Scheduled"},
    {IDS_SVC_PROTECTED_TEXT,
     L"Modifying the Kestrevane Service might have serious impacts on how Sprocklet works.\n\nAre you really sure "
     L"you want to modify it?"},
    {IDS_SVC_PROTECTED, L"Protected Service"},
    {IDS_SVC_IMPORT, L"Import"},
    {IDS_SVC_IMPORT_MANY, L"Are you sure you want to install the following services:\n\n%ls"},
    {IDS_SVC_IMPORT_ONE, L"Are you sure you want to install the following service:\n\n%ls"},
    {IDS_SVC_IMPORT_OTHERS, L"Plus %d other(s)...\n"},
    {IDS_SVC_IMPORT_FAILED_ONE, L"Your service failed to import."},
    {IDS_SVC_IMPORT_FAILED_MANY, L"The following services failed to import:\n\n%ls"},
    {IDS_SVC_IMPORTED_ONE, L"Your service was successfully imported."},
    {IDS_SVC_IMPORTED_MANY, L"%d services where successfully imported."},
    {IDS_SVC_CONFIGURATION, L"Configuration"},
    {IDS_SVC_CONFIGURATION_INVALID, L"Configuration file is invalid"},
    {IDS_SVC_COPY_OF, L"Copy of %ls"},
    {IDS_SVC_COPY_N_OF, L"Copy %d of %ls"},
    {IDS_SVC_ALL_FILES, L"All Files"},
    {IDS_SVC_REFRESH_SERVICES, L"&Refresh Services"},
    {IDS_SVC_EXPORT_SERVICES, L"&Export Services"},
    {IDS_SVC_IMPORT_SERVICES, L"&Import Services"},
    {IDS_SVC_COL_DISPLAY_NAME, L"Display Name"},
    {IDS_SVC_COL_STATUS, L"Status"},
    {IDS_SVC_COL_START_MODE, L"Start Mode"},
    {IDS_SVC_COL_START_NAME, L"Start Name"},
    {IDS_SVC_COL_PROCESS_ID, L"Process ID"},
    {IDS_SVC_COL_CPU, L"CPU"},
    {IDS_SVC_COL_MEMORY, L"Memory"},
    {IDS_SVC_GROUP_SPROCKLET, L"Sprocklet Services"},
    {IDS_SVC_GROUP_OWN, L"Own Process Services"},
    {IDS_SVC_GROUP_SHARED, L"Shared Process Services"},
    {IDS_SVC_GROUP_FILESYSTEM, L"FileSystem Drivers"},
    {IDS_SVC_GROUP_KERNEL, L"Kernel Drivers"},
    {IDS_SVC_UNSAFE_NAME, L"The service name '%ls' cannot name a file; the service was not exported."},
    {IDS_SVC_ENTRY_TOO_LARGE, L"%d entries of '%ls' are too large or damaged and were not read."},
    {IDS_SVC_LABEL, L"%ls (%ls)"},
    {IDS_SVC_DELETE_WHICH_ONE, L"%ls\n\nService to delete: %ls"},
    {IDS_SVC_DELETE_WHICH_MANY, L"%ls\n\n%d services to delete:\n%ls"},
    {IDS_SVC_AND_MORE, L"and %d more"},
    {IDS_SVC_GONE,
     L"The service %ls could not be %ls: it no longer exists on the server.\n\nIt was removed outside this "
     L"program; Refresh (F5) shows the list as it is now."},
    {IDS_SVC_COMMAND_FAILED, L"The service %ls could not be %ls:\n\n%ls"},
    {IDS_SVC_DONE_START, L"started"},
    {IDS_SVC_DONE_PAUSE, L"paused"},
    {IDS_SVC_DONE_RESUME, L"resumed"},
    {IDS_SVC_DONE_STOP, L"stopped"},
    {IDS_SVC_DONE_RESTART, L"restarted"},
    {IDS_SVC_DONE_DELETE, L"deleted"},
    {IDS_SVC_DONE_UPDATE, L"updated"},
    {ID_SERVICE_REFRESH, L"Reads the list of services again\nRefresh"},
    {ID_VIEW_OWN_PROCESS, L"Shows or hides the services that run in a process of their own\nOwn Process"},
    {ID_VIEW_SHARED_PROCESS, L"Shows or hides the services that share a process\nShared Process"},
    {ID_VIEW_KERNEL_DRIVERS, L"Shows or hides the kernel drivers\nKernel Drivers"},
    {ID_VIEW_FILESYSTEM_DRIVERS, L"Shows or hides the file system drivers\nFile System Drivers"},
    {ID_VIEW_SPROCKLET, L"Shows or hides the Sprocklet services\nSprocklet Services"},
    {ID_SERVICE_START, L"Start the currently selected service(s)\nStart"},
    {ID_SERVICE_STOP, L"Stop the currently selected service(s)\nStop"},
    {ID_SERVICE_PAUSE, L"Pause the currently selected service(s)\nPause"},
    {ID_SERVICE_RESTART, L"Restart the currently selected service(s)\nRestart"},
    {ID_SERVICE_EDIT, L"Edit the currently selected service\nEdit"},
    {ID_SERVICE_DELETE, L"Delete the currently selected service(s)\nDelete"},
    {ID_SERVICE_CREATE, L"Create a new Sprocklet service\nCreate"},
    {ID_SERVICE_RESUME, L"Resume the currently selected service(s)\nResume"},
    {ID_SERVICE_CLONE, L"Install a copy of the currently selected service(s)\nClone"},
    {ID_SERVICE_CLONE_EDIT, L"Edit a copy of the currently selected service before installing it\nClone/Edit"},
    {ID_SERVICE_START_AUTOMATIC, L"Start the selected service(s) automatically\nAutomatic"},
    {ID_SERVICE_START_MANUAL, L"Start the selected service(s) manually\nManual"},
    {ID_SERVICE_START_DISABLED, L"Disable the selected service(s)\nDisabled"},
    {ID_SERVICE_EXPORT, L"Export the currently selected service(s) to a zip file\nExport Service"},
    {ID_ALL_START, L"Start all Sprocklet services\nStart All"},
    {ID_ALL_PAUSE, L"Pause all Sprocklet services\nPause All"},
    {ID_ALL_RESUME, L"Resume all Sprocklet services\nResume All"},
    {ID_ALL_STOP, L"Stop all Sprocklet services\nStop All"},
    {ID_ALL_RESTART, L"Restart all Sprocklet services\nRestart All"},
    {ID_ALL_DELETE, L"Delete all Sprocklet services\nDelete All"},
    {ID_ALL_EXPORT, L"Export all Sprocklet services to a zip file\nExport"},
    {ID_ALL_IMPORT, L"Install services from definition files or zip files\nImport"},
};

}  // namespace

// Finds the text by binary search, so it depends on the ascending order of kTexts: a row added out
// of order can be missed and its id then looked up in the resources instead.
TString<wchar_t> ServiceText(unsigned id) {
    // The search keeps the half-open range [lo, hi) and ends with lo at the first row whose id is
    // not below the one asked for.
    size_t lo = 0, hi = sizeof(kTexts) / sizeof(kTexts[0]);
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (kTexts[mid].id < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The bounds test has to come first: for an id above every row, lo equals the number of rows
    // and kTexts[lo] would read past the end.
    if (lo < sizeof(kTexts) / sizeof(kTexts[0]) && kTexts[lo].id == id) return TString<wchar_t>(kTexts[lo].text);
    return LoadResourceString(id);
}

// The arguments are not type-checked. A %ls needs a wchar_t pointer, so callers pass GetString()
// and not a TString, and a %d needs an int, which is why size_t counts are cast before the call.
TString<wchar_t> FormatServiceText(unsigned id, ...) {
    // The format is kept in a local so that the pointer from GetString() stays valid while
    // FormatArgs reads it.
    TString<wchar_t> format = ServiceText(id);
    va_list args;
    va_start(args, id);
    TString<wchar_t> out;
    out.FormatArgs(format.GetString(), args);
    va_end(args);
    return out;
}

// ---- rows ----

const std::vector<ServiceColumn>& ServiceColumns() {
    // Built on the first call and then shared, so the returned reference stays valid. The float
    // values add up to 1.00 (0.25 + 0.10 + 0.10 + 0.18 + 0.15 + 0.07 + 0.15).
    static const std::vector<ServiceColumn> columns = {
        {COL_DISPLAY_NAME, IDS_SVC_COL_DISPLAY_NAME, 0.25f, 0}, {COL_STATUS, IDS_SVC_COL_STATUS, 0.10f, 0},
        {COL_START_MODE, IDS_SVC_COL_START_MODE, 0.10f, 0},     {COL_START_NAME, IDS_SVC_COL_START_NAME, 0.18f, 0},
        {COL_PROCESS_ID, IDS_SVC_COL_PROCESS_ID, 0.15f, 1},     {COL_CPU, IDS_SVC_COL_CPU, 0.07f, 2},
        {COL_MEMORY, IDS_SVC_COL_MEMORY, 0.15f, 1},
    };
    return columns;
}

// Translates a column id into its position in ServiceColumns, which follows the order of that
// table and not the value of the id. Gives -1 for an id that the table lacks.
int ServiceColumnIndex(int id) {
    const std::vector<ServiceColumn>& columns = ServiceColumns();
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].id == id) return static_cast<int>(i);
    return -1;
}

const std::vector<ServiceGroup>& ServiceGroups() {
    // These ids are the ones GetServiceGroupId returns as literals, so a change here must be made
    // there too.
    static const std::vector<ServiceGroup> groups = {
        {100, IDS_SVC_GROUP_SPROCKLET}, {101, IDS_SVC_GROUP_OWN},    {102, IDS_SVC_GROUP_SHARED},
        {103, IDS_SVC_GROUP_FILESYSTEM}, {104, IDS_SVC_GROUP_KERNEL},
    };
    return groups;
}

const std::vector<const char*>& ServiceStateImageNames() {
    // The position in this list is the image index that ServiceStateImage returns as a literal.
    // Inserting or reordering names shifts the icons unless those numbers change with them.
    static const std::vector<const char*> names = {"IDI_LIST_PAUSED",           "IDI_LIST_RUNNING",
                                                   "IDI_LIST_SCHEDULED",        "IDI_LIST_SCHEDULED_RUNNING",
                                                   "IDI_LIST_STOPPED",          "IDI_LIST_WARNING"};
    return names;
}

// Several states share one image: pending states borrow the image of the state they lead to, so a
// stop pending (3) already shows index 4, the stopped icon. States outside 1 to 10 get index 0,
// the paused icon.
int ServiceStateImage(uint32_t state) {
    switch (state) {
    case 1: case 3: return 4;          // stopped, stop pending
    case 2: case 4: case 5: return 1;  // start pending, running, continue pending
    case 6: case 7: return 0;          // pause pending, paused
    case 8: return 2;
    case 9: return 3;
    case 10: return 5;
    default: return 0;
    }
}

// Computes the text id instead of switching, which requires the eight ids from IDS_SVC_STOPPED on
// to be consecutive and in state order. State 4, for example, gives IDS_SVC_STOPPED + 3, the id of
// "Running". States outside 1 to 8 give an empty text, including the two that ServiceStateImage
// also knows, 9 and 10.
TString<wchar_t> GetStatusText(uint32_t state) {
    if (state >= 1 && state <= 8) return ServiceText(IDS_SVC_STOPPED + state - 1);
    return TString<wchar_t>();
}

// Value 3 has no case of its own and reaches "Manual" through the default, as does any unknown
// value. 0x10002 is the automatic value 2 with an extra high bit set, and it has its own text.
TString<wchar_t> GetStartModeText(int32_t startMode) {
    switch (startMode) {
    case 0: return ServiceText(IDS_SVC_MODE_BOOT);
    case 1: return ServiceText(IDS_SVC_MODE_SYSTEM);
    case 2: return ServiceText(IDS_SVC_MODE_AUTOMATIC);
    case 4: return ServiceText(IDS_SVC_MODE_DISABLED);
    case 0x10002: return ServiceText(IDS_SVC_MODE_DELAYED);
    default: return ServiceText(IDS_SVC_MODE_MANUAL);
    }
}

namespace {

// Walks from service to daemon to definition to settings and gives a null reference as soon as one
// of the first three is missing. The settings themselves can also be null, so callers test the
// result before using it.
Ref<Sprocklet::Settings> SettingsOf(const Kestrevane::DaemonWithStatus* service) {
    if (!service) return Ref<Sprocklet::Settings>();
    Ref<Sprocklet::Daemon> daemon = service->GetDaemon();
    if (!daemon || !daemon->GetDefinition()) return Ref<Sprocklet::Settings>();
    return daemon->GetDefinition()->GetSettings();
}

}  // namespace

TString<wchar_t> ServiceNameOf(const Kestrevane::DaemonWithStatus* service) {
    Ref<Sprocklet::Settings> settings = SettingsOf(service);
    return settings ? settings->Name : TString<wchar_t>();
}

TString<wchar_t> DisplayNameOf(const Kestrevane::DaemonWithStatus* service) {
    Ref<Sprocklet::Settings> settings = SettingsOf(service);
    return settings ? settings->DisplayName : TString<wchar_t>();
}

// Gives the id of the group a service is listed under, or -1 when it has no settings or the filter
// hides its type. A null filter means the flags of a default-constructed DaemonList apply.
int GetServiceGroupId(const Kestrevane::DaemonWithStatus* service, const Kestrevane::DaemonList* filter) {
    Ref<Sprocklet::Settings> settings = SettingsOf(service);
    if (!settings) return -1;
    Kestrevane::DaemonList defaults;
    const Kestrevane::DaemonList* f = filter ? filter : &defaults;
    switch (settings->Type) {
    case 1: return f->ShowKernelDrivers ? 104 : -1;
    case 2: return f->ShowFileSystemDrivers ? 103 : -1;
    case 16:
    case Sprocklet::Settings::TypeServer: return f->ShowOwnProcess ? 101 : -1;
    case 32: return f->ShowSharedProcess ? 102 : -1;
    case Sprocklet::Settings::TypeRunner: return f->ShowSprocklet ? 100 : -1;
    // A type not listed above lands in the own-process group whatever the filter says, so
    // ShowOwnProcess does not hide it.
    default: return 101;
    }
}

TString<wchar_t> FormatKilobytes(uint64_t kilobytes) {
    std::wstring digits = std::to_wstring(kilobytes);
    std::wstring out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the number of digits left, this one included, is a
        // multiple of three. For 1234567 that happens at i = 1 (six left) and i = 4 (three left),
        // giving 1,234,567; the i > 0 test keeps 123 from becoming ",123".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += L',';
        out += digits[i];
    }
    return TString<wchar_t>(out.c_str());
}

namespace {

TString<wchar_t> Decimal(uint64_t value) { return TString<wchar_t>(std::to_wstring(value).c_str()); }

// Takes a fraction, not a percentage: 0.125 becomes "12.50%".
TString<wchar_t> Percent(float cpu) {
    TString<wchar_t> text;
    text.Format(L"%0.2f%%", static_cast<double>(cpu) * 100.0);
    return text;
}

}  // namespace

// Pairs the programs of the definition with the process records of the status by position, so both
// lists are taken to be in the same order. Each link on the way may be null, which then counts as
// an empty list.
std::vector<ProgramLine> ProgramLinesOf(const Kestrevane::DaemonWithStatus* service) {
    std::vector<ProgramLine> lines;
    Ref<Sprocklet::Daemon> daemon = service ? service->GetDaemon() : Ref<Sprocklet::Daemon>();
    Ref<Sprocklet::Definition> definition = daemon ? daemon->GetDefinition() : Ref<Sprocklet::Definition>();
    Ref<Sprocklet::Programs> programs = definition ? definition->GetPrograms() : Ref<Sprocklet::Programs>();
    Ref<Kestrevane::DaemonStatus> status = service ? service->GetStatus() : Ref<Kestrevane::DaemonStatus>();
    Ref<ObjArray<Ref<Kestrevane::ProcessStatus>>> records = status ? status->Children : nullptr;
    uint32_t defined = programs ? programs->GetCount() : 0;
    uint32_t reported = records ? records->GetCount() : 0;
    // Runs to the longer of the two lists. With two programs defined and three records reported
    // there are three lines, the last without a name; with three defined and two reported, the
    // last has no record.
    for (uint32_t i = 0; i < std::max(defined, reported); ++i) {
        Ref<Sprocklet::Program> program = i < defined ? programs->ItemAt(i) : nullptr;
        ProgramLine line;
        if (program) line.name = program->Name;
        Ref<Kestrevane::ProcessStatus> record = i < reported ? (*records)[i] : nullptr;
        if (!record) {
            // Without a record the state comes from the definition alone: a disabled program is
            // Disabled, and any other, including one whose definition entry is null, is Stopped.
            bool enabled = !program || program->Enabled;
            line.state = enabled ? Sprocklet::ProgramState::Stopped : Sprocklet::ProgramState::Disabled;
            line.text = Sprocklet::ProgramStateName(line.state);
        } else if (record->ProgramState != 0) {
            // A nonzero ProgramState means the record carries a state of its own, so its text and
            // crash-loop flag are taken over. The text falls back to the state's name, and to
            // "Unknown" when there is no name.
            line.state = Sprocklet::ProgramStateOf(record->ProgramState);
            line.text = record->StateText;
            line.crashLoop = record->CrashLoop;
            if (line.text.IsEmpty()) {
                const wchar_t* name = Sprocklet::ProgramStateName(line.state);
                line.text = name ? name : L"Unknown";
            }
        } else {
            // A record with state 0 tells only whether there is a process. line.state is left as
            // ProgramLine initialises it, and the text gives the process id or says there is none.
            line.text = record->ProcessId ? TString<wchar_t>(L"Process ") + Decimal(record->ProcessId)
                                          : TString<wchar_t>(L"No process");
        }
        lines.push_back(line);
    }
    return lines;
}

// An empty result means there is nothing to warn about, and MakeServiceRowTexts relies on that. An
// empty list is itself worth a warning and gives "No programs".
TString<wchar_t> ProgramsSummary(const std::vector<ProgramLine>& programs) {
    if (programs.empty()) return TString<wchar_t>(L"No programs");
    // Collects programs that should run but are not in the Running state, and those in a crash
    // loop even if they happen to be running right now. The pointers refer into the caller's
    // vector, which does not change during the call.
    std::vector<const ProgramLine*> down;
    for (const ProgramLine& line : programs)
        if (line.crashLoop ||
            (Sprocklet::ProgramShouldRun(line.state) && line.state != Sprocklet::ProgramState::Running))
            down.push_back(&line);
    if (down.empty()) return TString<wchar_t>();
    // With a single program the count and name would add nothing, so its own text stands alone.
    // Otherwise one program down out of three reads like "1 of 3 programs not running: name:
    // text".
    if (programs.size() == 1) return down[0]->text;
    TString<wchar_t> text = TString<wchar_t>::Formatted(L"%u of %u programs not running: ",
                                                        static_cast<unsigned>(down.size()),
                                                        static_cast<unsigned>(programs.size()));
    for (size_t i = 0; i < down.size(); ++i) {
        if (i) text += L"; ";
        text += down[i]->name + L": " + down[i]->text;
    }
    return text;
}

// Accepts a null service and services with parts missing; the matching fields then keep their
// defaults. The write flags mark which texts were really determined, so that an empty text can be
// told from one that is unknown.
ServiceRowTexts MakeServiceRowTexts(const Kestrevane::DaemonWithStatus* service) {
    ServiceRowTexts row;
    Ref<Sprocklet::Settings> settings = SettingsOf(service);
    Ref<Kestrevane::DaemonStatus> status = service ? service->GetStatus() : Ref<Kestrevane::DaemonStatus>();
    Ref<Kestrevane::ProcessStatus> main = status ? status->GetMain() : Ref<Kestrevane::ProcessStatus>();
    std::vector<Ref<Kestrevane::ProcessStatus>> children;
    // A child without a process (id 0: not running) has nothing to show.
    if (status && status->Children)
        for (uint32_t i = 0; i < status->Children->GetCount(); ++i)
            if ((*status->Children)[i] && (*status->Children)[i]->ProcessId != 0)
                children.push_back((*status->Children)[i]);

    // The three lists are built in one loop so that the n-th id, CPU share and memory size belong
    // to the same child.
    TString<wchar_t> childIds, childCpus, childMemory;
    bool childCpu = false;
    for (size_t i = 0; i < children.size(); ++i) {
        const wchar_t* space = i ? L" " : L"";
        childIds += space;
        childIds += Decimal(children[i]->ProcessId);
        childCpus += space;
        // An idle child still writes "0" to hold its place in the list. childCpu records whether
        // any child had a share above zero, because a list made only of zeros is left out later.
        if (children[i]->Cpu > 0) {
            childCpus += Percent(children[i]->Cpu);
            childCpu = true;
        } else {
            childCpus += L"0";
        }
        childMemory += space;
        childMemory += FormatKilobytes(children[i]->Memory);
    }

    if (settings) row.displayName = settings->DisplayName;
    // Without a main process record the service counts as stopped for the image, while its status
    // text stays unwritten.
    uint32_t state = 1;
    if (main) {
        // status is not null here, because main can only have come from it.
        state = status->GetState();
        row.writeStatus = true;
        row.status = GetStatusText(state);
    }
    row.image = ServiceStateImage(state);
    // A runner's service that runs while a program of it does not (or
    // without programs) says so, with why.
    Ref<Sprocklet::Daemon> daemon = service ? service->GetDaemon() : Ref<Sprocklet::Daemon>();
    if (daemon && daemon->IsManagedService()) {
        std::vector<ProgramLine> programs = ProgramLinesOf(service);
        // The tip lists every program, healthy or not, and is filled whatever state the service is
        // in. Only the warning further down depends on the service running.
        for (const ProgramLine& line : programs) {
            if (!row.programsTip.IsEmpty()) row.programsTip += L"\n";
            row.programsTip += line.name + L": " + line.text;
        }
        // A definition without its list of programs (none read) and without
        // records tells nothing either way.
        Ref<Sprocklet::Definition> definition = daemon->GetDefinition();
        // An existing but empty program list counts as known, so such a running service gets the
        // "No programs" warning; a missing list without records gives no warning.
        bool known = !programs.empty() || (definition && definition->GetPrograms());
        TString<wchar_t> summary = known && main && state == Kestrevane::DaemonStateRunning ? ProgramsSummary(programs)
                                                                                            : TString<wchar_t>();
        if (!summary.IsEmpty()) {
            // The summary replaces the status text and image set above, so this has to run after
            // them. The plain "Running" no longer appears in such a row.
            row.programsWarning = true;
            row.status = summary;
            row.image = ServiceStateImage(Kestrevane::DaemonStateWarning);
        }
    }
    if (settings) {
        row.startMode = GetStartModeText(settings->StartMode);
        if (settings->StartAccount) {
            row.writeStartName = true;
            row.startName = GetAccountDisplayName(settings->StartAccount->Name);
        }
    }
    // Process id 0 means no process, and the id, CPU and memory fields then stay empty even if
    // children were found.
    if (main && main->ProcessId != 0) {
        row.processId = Decimal(main->ProcessId);
        // The main process comes first and its children follow in brackets, for example "1200
        // (1300 1400)". Memory uses the same layout with one unit at the end: "2,048 (512 1,024)
        // KB".
        if (!children.empty()) row.processId += TString<wchar_t>(L" (") + childIds + L")";
        TString<wchar_t> cpu;
        if (main->Cpu > 0) cpu = Percent(main->Cpu);
        if (!children.empty() && childCpu) cpu += TString<wchar_t>(L" (") + childCpus + L")";
        // When the main process is idle but a child is not, the text starts with the space before
        // the bracket, as in " (0 0.25%)". Trim removes it.
        row.cpu = cpu.Trim();
        row.memory = FormatKilobytes(main->Memory);
        if (!children.empty()) row.memory += TString<wchar_t>(L" (") + childMemory + L")";
        row.memory += L" KB";
    }
    return row;
}

// ---- commands ----

ServiceCommandStates ComputeServiceCommandStates(const std::vector<Ref<Kestrevane::DaemonWithStatus>>& selected,
                                                 bool listEnabled) {
    // Derives the enabled commands from the whole selection: flags are gathered over the services
    // and then copied into the result. Selected items that are null, lack a daemon or status, or
    // are drivers or server services contribute nothing.
    ServiceCommandStates s;
    s.listCommands = listEnabled;
    // A disabled list is treated like an empty selection, so the loop does not run and the
    // selection commands stay off.
    size_t n = listEnabled ? selected.size() : 0;
    bool canStart = false, canStop = false, canPause = false, canResume = false, any = false;
    int runners = 0;
    for (size_t i = 0; i < n; ++i) {
        const Ref<Kestrevane::DaemonWithStatus>& service = selected[i];
        if (!service) continue;
        Ref<Sprocklet::Daemon> daemon = service->GetDaemon();
        Ref<Kestrevane::DaemonStatus> status = service->GetStatus();
        if (!daemon || !status || daemon->IsDriver() || daemon->IsServerService()) continue;
        if (daemon->IsManagedService()) ++runners;
        any = true;
        uint32_t state = status->GetState();
        // Start pending (2), running (4), pause pending (6) and paused (7) count as running here.
        // All other states, such as stopped (1) or stop pending (3), allow a start.
        bool runningLike = state == 2 || state == 4 || state == 6 || state == 7;
        bool pausedLike = state == 6 || state == 7;
        canStop = canStop || runningLike;
        canStart = canStart || !runningLike;
        canResume = canResume || pausedLike;
        canPause = canPause || runningLike;
        Ref<Sprocklet::Settings> settings = daemon->GetDefinition() ? daemon->GetDefinition()->GetSettings()
                                                                    : Ref<Sprocklet::Settings>();
        if (settings) {
            canPause = settings->AcceptPause && canPause;
            canResume = settings->AcceptPause && canResume;
            canStop = settings->AcceptStop && canStop;
        }
        if (canStart && canStop && canPause && canResume && any) break;
    }
    // Uses the size of the whole selection, not the number of eligible services: one service
    // selected together with a driver gives n = 2 and no edit.
    s.edit = any && n == 1;
    s.startModes = any;
    // Cloning, deleting and exporting need at least one managed service in the selection; start,
    // stop and start-mode changes also work for other services.
    s.clone = any && runners > 0;
    s.cloneEdit = any && runners == 1;
    s.start = canStart;
    s.stop = canStop;
    s.pause = canPause;
    s.resume = canResume;
    s.remove = runners > 0;
    s.exportSelected = runners > 0;
    return s;
}

void ChooseCloneNames(const TString<wchar_t>& name, const TString<wchar_t>& display,
                      const std::vector<TString<wchar_t>>& names, const std::vector<TString<wchar_t>>& displays,
                      TString<wchar_t>* cloneName, TString<wchar_t>* cloneDisplay) {
    // The comparison ignores case, so "web1" in the list blocks the candidate "Web1".
    auto taken = [](const std::vector<TString<wchar_t>>& list, const TString<wchar_t>& candidate) {
        for (const TString<wchar_t>& t : list)
            if (t.CompareNoCase(candidate.GetString()) == 0) return true;
        return false;
    };
    bool haveName = false, haveDisplay = false;
    // Name and display name share the counter but are settled separately, so their numbers can
    // differ. With "Web1" taken and "Copy of Web" free, the results are "Web2" and "Copy of Web".
    // The loop ends because each candidate is new while the lists are finite.
    for (int i = 1; !haveName || !haveDisplay; ++i) {
        if (!haveName) {
            TString<wchar_t> candidate;
            candidate.Format(L"%ls%d", name.GetString(), i);
            if (!taken(names, candidate)) {
                *cloneName = candidate;
                haveName = true;
            }
        }
        if (!haveDisplay) {
            // The first display candidate has no number, and the next is "Copy 2 of ...".
            TString<wchar_t> candidate = i == 1 ? FormatServiceText(IDS_SVC_COPY_OF, display.GetString())
                                                : FormatServiceText(IDS_SVC_COPY_N_OF, i, display.GetString());
            if (!taken(displays, candidate)) {
                *cloneDisplay = candidate;
                haveDisplay = true;
            }
        }
    }
}

TString<wchar_t> ImportConfirmText(const std::vector<TString<wchar_t>>& displayNames) {
    TString<wchar_t> names;
    // At most nine names are listed, to keep the message box short. Twelve services give nine
    // lines and then "Plus 3 other(s)...".
    for (size_t i = 0; i < displayNames.size() && i < 9; ++i) {
        names += displayNames[i];
        names += L"\n";
    }
    if (displayNames.size() > 9) names += FormatServiceText(IDS_SVC_IMPORT_OTHERS, static_cast<int>(displayNames.size() - 9));
    return FormatServiceText(displayNames.size() == 1 ? IDS_SVC_IMPORT_ONE : IDS_SVC_IMPORT_MANY, names.GetString());
}

// Failures take precedence: if there are any, the number of successes is not mentioned. The failed
// names are used only for two or more failures, and zero of both gives the plural text with 0.
TString<wchar_t> ImportReportText(int successes, int failures, const TString<wchar_t>& failedNames) {
    if (failures == 1) return ServiceText(IDS_SVC_IMPORT_FAILED_ONE);
    if (failures > 1) return FormatServiceText(IDS_SVC_IMPORT_FAILED_MANY, failedNames.GetString());
    if (successes == 1) return ServiceText(IDS_SVC_IMPORTED_ONE);
    return FormatServiceText(IDS_SVC_IMPORTED_MANY, successes);
}

// ---- what a question or an error box says of services ----

TString<wchar_t> ServiceLabel(const ServiceIdentity& service) {
    // Shows the display name with the service name in brackets, or the service name alone when the
    // display name is empty or identical and would only repeat it.
    if (service.displayName.IsEmpty() || service.displayName == service.name) return service.name;
    return FormatServiceText(IDS_SVC_LABEL, service.displayName.GetString(), service.name.GetString());
}

// The opening question depends on whether all services or a selection is meant. Without any
// services it is returned alone; with one, that service is named; with more, the count and a list
// follow.
TString<wchar_t> DeleteQuestionText(bool all, const std::vector<ServiceIdentity>& services) {
    TString<wchar_t> first = ServiceText(all ? IDS_SVC_DELETE_ALL : IDS_SVC_DELETE_SELECTED);
    if (services.empty()) return first;
    if (services.size() == 1)
        return FormatServiceText(IDS_SVC_DELETE_WHICH_ONE, first.GetString(), ServiceLabel(services[0]).GetString());
    TString<wchar_t> lines;
    // Caps the names listed, while the count in the message still covers all services. The
    // remainder appears as a last "and N more" line, so nothing about to be deleted goes
    // unmentioned.
    size_t named = std::min(services.size(), kServicesNamedInQuestion);
    for (size_t i = 0; i < named; ++i) {
        if (i > 0) lines += L"\n";
        lines += ServiceLabel(services[i]);
    }
    if (services.size() > named) {
        lines += L"\n";
        lines += FormatServiceText(IDS_SVC_AND_MORE, static_cast<int>(services.size() - named));
    }
    return FormatServiceText(IDS_SVC_DELETE_WHICH_MANY, first.GetString(), static_cast<int>(services.size()),
                             lines.GetString());
}

TString<wchar_t> ServiceFaultText(unsigned commandId, const ServiceIdentity& service, int32_t faultCode,
                                  const TString<wchar_t>& faultText) {
    // Commands without a case below, such as the start-mode changes, are reported as "updated".
    unsigned done = IDS_SVC_DONE_UPDATE;
    switch (commandId) {
    case ID_SERVICE_START:
    case ID_ALL_START: done = IDS_SVC_DONE_START; break;
    case ID_SERVICE_PAUSE:
    case ID_ALL_PAUSE: done = IDS_SVC_DONE_PAUSE; break;
    case ID_SERVICE_RESUME:
    case ID_ALL_RESUME: done = IDS_SVC_DONE_RESUME; break;
    case ID_SERVICE_STOP:
    case ID_ALL_STOP: done = IDS_SVC_DONE_STOP; break;
    case ID_SERVICE_RESTART:
    case ID_ALL_RESTART: done = IDS_SVC_DONE_RESTART; break;
    case ID_SERVICE_DELETE:
    case ID_ALL_DELETE: done = IDS_SVC_DONE_DELETE; break;
    default: break;
    }
    TString<wchar_t> label = ServiceLabel(service);
    TString<wchar_t> verb = ServiceText(done);
    // The service manager's "does not exist as an installed service".
    constexpr int32_t kServiceDoesNotExist = 1060;
    // For this code the message explains that the service is gone and suggests a refresh;
    // faultText is not used. Every other code shows faultText as it was passed in.
    if (faultCode == kServiceDoesNotExist)
        return FormatServiceText(IDS_SVC_GONE, label.GetString(), verb.GetString());
    return FormatServiceText(IDS_SVC_COMMAND_FAILED, label.GetString(), verb.GetString(), faultText.GetString());
}

// ---- definition files and archives ----

bool IsSafeFileName(const TString<wchar_t>& name) {
    // Rejects "." and any name with two dots in a row, wherever they stand, so "a..b" fails as
    // well as "..". A single dot inside a name, as in "my.service", passes.
    if (name.IsEmpty() || name == L"." || name.Find(L"..") >= 0) return false;
    const wchar_t* text = name.GetString();
    for (uint32_t i = 0; i < name.GetLength(); ++i) {
        wchar_t ch = text[i];
        // Both slash kinds are refused, since either could turn the name into a path, along with
        // the control characters below 0x20 and from 0x7F to 0x9F.
        if (ch == L'/' || ch == L'\\' || ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) return false;
    }
    return true;
}

// Gives the definition as XML with the account password blanked, or an empty string if there is no
// daemon, definition or clone to write.
std::string ExportDefinitionText(Sprocklet::Daemon* daemon) {
    if (!daemon || !daemon->GetDefinition()) return std::string();
    // The password is cleared on a clone because the daemon passed in still belongs to the caller,
    // who may go on using it.
    Ref<Sprocklet::Daemon> copy = daemon->Clone();
    if (!copy || !copy->GetDefinition()) return std::string();
    Ref<Sprocklet::Settings> settings = copy->GetDefinition()->GetSettings();
    if (settings && settings->StartAccount) settings->StartAccount->Password = TString<wchar_t>();
    TString<char> text = copy->ToXML();
    // Building a std::string from a null pointer is undefined, so a null text becomes an empty
    // string.
    return std::string(text.GetString() ? text.GetString() : "");
}

int WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries, bool* createFailed,
                 std::string* error) {
    *createFailed = false;
    error->clear();
    // APPEND_STATUS_CREATE starts a new archive, so an existing file at this path is overwritten
    // rather than extended.
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) {
        *createFailed = true;
        *error = strerror(errno ? errno : EIO);
        return 0;
    }
    int written = 0;
    for (const ArchiveEntry& entry : entries) {
        zip_fileinfo info;
        // Zeroed because minizip reads the date and attribute fields, which would otherwise be
        // indeterminate.
        memset(&info, 0, sizeof info);
        // The last argument requests the zip64 format for entries whose size does not fit the
        // 32-bit fields of the classic format.
        int result = zipOpenNewFileInZip64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                           Z_DEFLATED, Z_DEFAULT_COMPRESSION, entry.bytes.size() >= 0xFFFFFFFFu);
        if (result == ZIP_OK) {
            result = zipWriteInFileInZip(zip, entry.bytes.data(), static_cast<unsigned>(entry.bytes.size()));
            // The entry is closed even after a failed write, because it was opened. The write's
            // error is kept in preference to the one from closing, as it came first.
            int closed = zipCloseFileInZip(zip);
            if (result == ZIP_OK) result = closed;
        }
        if (result != ZIP_OK) {
            *error = "zip error " + std::to_string(result) + (result == ZIP_ERRNO ? std::string(": ") + strerror(errno) : "");
            // The first failure ends the loop, so the count covers the entries before it. The
            // archive is still closed below and the file is not removed.
            break;
        }
        ++written;
    }
    // Closing writes the archive's central directory, without which the entries cannot be found,
    // so a failure here matters even if all entries were written. The count is then lowered to
    // fall short of the number of entries. An earlier error is not overwritten.
    if (zipClose(zip, nullptr) != ZIP_OK && error->empty()) {
        *error = "zip error: the archive could not be closed";
        return written == static_cast<int>(entries.size()) ? written - 1 : written;
    }
    return written;
}

namespace {

// The name of the archive's current entry.
std::string EntryName(unzFile zip) {
    unz_file_info64 info;
    // The first call only fetches the length of the name and the second fills a buffer of exactly
    // that size. The length is stored in the string, so no terminator is needed.
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return std::string();
    std::string name(info.size_filename, '\0');
    if (!name.empty() &&
        unzGetCurrentFileInfo64(zip, nullptr, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0) !=
            UNZ_OK)
        return std::string();
    return name;
}

}  // namespace

// Returns the contents of the readable entries; if names is given, its n-th element belongs to the
// n-th content. maxBytes limits each entry separately, not the archive as a whole. An archive that
// cannot be opened gives an empty result with *opened false and *skipped 0.
std::vector<std::string> ReadArchive(const std::string& path, size_t maxBytes, bool* opened, int* skipped,
                                     std::vector<std::string>* names) {
    std::vector<std::string> entries;
    *skipped = 0;
    if (names) names->clear();
    unzFile zip = unzOpen64(path.c_str());
    *opened = zip != nullptr;
    if (!zip) return entries;
    // An entry that cannot be read is counted and passed over, and the loop goes on with the next
    // one. It ends at the last entry or at the first error while moving on.
    for (int result = unzGoToFirstFile(zip); result == UNZ_OK; result = unzGoToNextFile(zip)) {
        if (unzOpenCurrentFile(zip) != UNZ_OK) {
            ++*skipped;
            continue;
        }
        // Read in chunks whatever size the entry declares, up to the cap.
        std::string bytes;
        char chunk[64 * 1024];
        bool ok = true;
        for (;;) {
            int got = unzReadCurrentFile(zip, chunk, sizeof chunk);
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0) break;
            // Tested before appending, so the buffer never grows past maxBytes. An entry of
            // exactly maxBytes is accepted, and one byte more makes it skipped.
            if (bytes.size() + static_cast<size_t>(got) > maxBytes) {
                ok = false;
                break;
            }
            bytes.append(chunk, static_cast<size_t>(got));
        }
        // A damaged entry fails its check at the close.
        if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
        if (ok) {
            entries.push_back(std::move(bytes));
            // Closing the entry does not move the archive's position, so the name read here is
            // still the right one. If it cannot be read an empty name is added, which keeps both
            // lists the same length.
            if (names) names->push_back(EntryName(zip));
        } else {
            ++*skipped;
        }
    }
    unzClose(zip);
    return entries;
}
