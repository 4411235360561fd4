// The service list's parts without widgets: its command ids and texts, the
// columns, groups and status pictures of its rows, the texts of a row's
// cells, which commands a selection allows, the names of a clone, the texts
// of an import, and the definition files and zip archives of export and
// import.
//
// Pure functions over the model's objects; any thread.
#pragma once

#include <string>
#include <vector>

#include "remote/ConfigTypes.h"
#include "remote/DaemonTypes.h"

// The commands of the service list ("Services" and "View" menus, tool bar,
// keys).
enum ServiceCommandId : unsigned {
    ID_SERVICE_REFRESH = 32776,
    ID_VIEW_OWN_PROCESS = 32777,
    ID_VIEW_SHARED_PROCESS = 32778,
    ID_VIEW_KERNEL_DRIVERS = 32779,
    ID_VIEW_FILESYSTEM_DRIVERS = 32780,
    ID_VIEW_SPROCKLET = 32781,
    ID_SERVICE_START = 32788,
    ID_SERVICE_STOP = 32789,
    ID_SERVICE_PAUSE = 32790,
    ID_SERVICE_RESTART = 32791,
    ID_SERVICE_EDIT = 32792,
    ID_SERVICE_DELETE = 32793,
    ID_SERVICE_CREATE = 32809,
    ID_SERVICE_RESUME = 32812,
    ID_SERVICE_CLONE = 32813,
    ID_SERVICE_CLONE_EDIT = 32815,
    ID_SERVICE_START_AUTOMATIC = 32819,
    ID_SERVICE_START_MANUAL = 32820,
    ID_SERVICE_START_DISABLED = 32821,
    ID_SERVICE_EXPORT = 32823,
    ID_ALL_START = 32825,
    ID_ALL_PAUSE = 32826,
    ID_ALL_RESUME = 32827,
    ID_ALL_STOP = 32828,
    ID_ALL_RESTART = 32829,
    ID_ALL_DELETE = 32830,
    ID_ALL_EXPORT = 32831,
    ID_ALL_IMPORT = 32832,
};

// The service list's own texts (the application's table has the others).
enum ServiceStringId : unsigned {
    IDS_SVC_DELETE_ALL = 169,
    IDS_SVC_DELETE_SELECTED = 170,
    IDS_SVC_EXPORT = 171,
    IDS_SVC_EXPORTED_MANY = 172,
    IDS_SVC_EXPORTED_ONE = 173,
    IDS_SVC_EXPORT_FAILED = 174,
    IDS_SVC_ZIP_FILE = 175,
    IDS_SVC_MODE_BOOT = 176,
    IDS_SVC_MODE_MANUAL = 177,
    IDS_SVC_MODE_AUTOMATIC = 178,
    IDS_SVC_MODE_DELAYED = 179,
    IDS_SVC_MODE_SYSTEM = 180,
    IDS_SVC_MODE_DISABLED = 181,
    IDS_SVC_STOPPED = 182,
    IDS_SVC_STARTING = 183,
    IDS_SVC_STOPPING = 184,
    IDS_SVC_RUNNING = 185,
    IDS_SVC_CONTINUING = 186,
    IDS_SVC_PAUSING = 187,
    IDS_SVC_PAUSED = 188,
    IDS_SVC_SCHEDULED = 189,
    IDS_SVC_PROTECTED_TEXT = 190,
    IDS_SVC_PROTECTED = 191,
    IDS_SVC_IMPORT = 192,
    IDS_SVC_IMPORT_MANY = 193,
    IDS_SVC_IMPORT_ONE = 194,
    IDS_SVC_IMPORT_OTHERS = 195,
    IDS_SVC_IMPORT_FAILED_ONE = 196,
    IDS_SVC_IMPORT_FAILED_MANY = 197,
    IDS_SVC_IMPORTED_ONE = 198,
    IDS_SVC_IMPORTED_MANY = 199,
    IDS_SVC_CONFIGURATION = 200,
    IDS_SVC_CONFIGURATION_INVALID = 201,
    IDS_SVC_COPY_OF = 202,
    IDS_SVC_COPY_N_OF = 203,
    IDS_SVC_ALL_FILES = 251,
    IDS_SVC_REFRESH_SERVICES = 280,
    IDS_SVC_EXPORT_SERVICES = 281,
    IDS_SVC_IMPORT_SERVICES = 282,
    IDS_SVC_COL_DISPLAY_NAME = 2209,
    IDS_SVC_COL_STATUS = 2223,
    IDS_SVC_COL_START_MODE = 2231,
    IDS_SVC_COL_START_NAME = 2232,
    IDS_SVC_COL_PROCESS_ID = 2233,
    IDS_SVC_COL_CPU = 2234,
    IDS_SVC_COL_MEMORY = 2235,
    IDS_SVC_GROUP_SPROCKLET = 2250,
    IDS_SVC_GROUP_OWN = 2251,
    IDS_SVC_GROUP_SHARED = 2252,
    IDS_SVC_GROUP_FILESYSTEM = 2253,
    IDS_SVC_GROUP_KERNEL = 2254,
    // Of this system's own.
    IDS_SVC_UNSAFE_NAME = 2300,
    IDS_SVC_ENTRY_TOO_LARGE = 2301,
    IDS_SVC_LABEL = 2302,
    IDS_SVC_DELETE_WHICH_ONE = 2303,
    IDS_SVC_DELETE_WHICH_MANY = 2304,
    IDS_SVC_AND_MORE = 2305,
    IDS_SVC_GONE = 2306,
    IDS_SVC_COMMAND_FAILED = 2307,
    IDS_SVC_DONE_START = 2308,
    IDS_SVC_DONE_PAUSE = 2309,
    IDS_SVC_DONE_RESUME = 2310,
    IDS_SVC_DONE_STOP = 2311,
    IDS_SVC_DONE_RESTART = 2312,
    IDS_SVC_DONE_DELETE = 2313,
    IDS_SVC_DONE_UPDATE = 2314,
};

// The text of a service list id (a command's: description, line feed,
// short name); else the application's table.
TString<wchar_t> ServiceText(unsigned id);
TString<wchar_t> FormatServiceText(unsigned id, ...);

// ---- rows ----

// The columns in order: id, title, width (fraction of the list's width),
// format (0 left, 1 right, 2 centre).
struct ServiceColumn {
    int id;
    unsigned title;
    float width;
    int format;
};
const std::vector<ServiceColumn>& ServiceColumns();
// The column's position of a column id; -1 for an id the table lacks.
int ServiceColumnIndex(int id);
enum ServiceColumnIdent { COL_DISPLAY_NAME = 0, COL_STATUS = 2, COL_START_MODE = 3, COL_START_NAME = 4,
                          COL_PROCESS_ID = 5, COL_CPU = 6, COL_MEMORY = 7 };

struct ServiceGroup {
    int id;
    unsigned title;
};
const std::vector<ServiceGroup>& ServiceGroups();

// The status pictures, by index: their resource names.
const std::vector<const char*>& ServiceStateImageNames();
// The picture of a service state (an unknown state: 0, the paused one).
int ServiceStateImage(uint32_t state);
// "Stopped", "Starting", ...; empty for a state without a word.
TString<wchar_t> GetStatusText(uint32_t state);
// "Boot", "System Start", "Automatic", "Disabled", "Delayed", else "Manual".
TString<wchar_t> GetStartModeText(int32_t startMode);

// The group of the service under the view's filter (null: the defaults);
// -1 when it is hidden or has no settings.
int GetServiceGroupId(const Kestrevane::DaemonWithStatus* service, const Kestrevane::DaemonList* filter);

// Kilobytes with a "," every three digits. Integers throughout: a float
// would round figures above 16 GB.
TString<wchar_t> FormatKilobytes(uint64_t kilobytes);

// One program of a service as a row tells of it: its name, its state and
// the state in words (with the reason when it does not run, its uptime when
// it does), from the runner's record of it. A record of a runner that
// reports no state (ProgramState 0) has the state Unknown and its words say
// only whether it had a process. A program of a service that is not running
// (no record) is "Stopped", or "Disabled" when its definition switches it
// off. A program in a crash loop (its record's CrashLoop) is a failure
// whatever its state says at the moment.
struct ProgramLine {
    TString<wchar_t> name;
    Sprocklet::ProgramState state = Sprocklet::ProgramState::Unknown;
    TString<wchar_t> text;
    bool crashLoop = false;
};
// The programs of the service's definition in order, each with its record
// (the records of the status's Children are in the same order).
std::vector<ProgramLine> ProgramLinesOf(const Kestrevane::DaemonWithStatus* service);
// What a running service's Status cell says of its programs: empty when every
// program that should run runs (or the states are not known); "No programs"
// for a definition without any; the program's words when it is the only one;
// else "1 of 2 programs not running: name: words; name: words". A program in
// a crash loop counts as not running.
TString<wchar_t> ProgramsSummary(const std::vector<ProgramLine>& programs);

// What a row shows of a service.
struct ServiceRowTexts {
    TString<wchar_t> displayName;
    bool writeStatus = false;  // without a main process the Status cell keeps its text
    TString<wchar_t> status;
    int image = 0;
    TString<wchar_t> startMode;
    bool writeStartName = false;  // without a start account the cell keeps its text
    TString<wchar_t> startName;
    TString<wchar_t> processId, cpu, memory;
    // A program of a running service that should run and does not (or it
    // has none): the Status cell says so (ProgramsSummary) beside the
    // warning picture, and its tip lists every program, one a line.
    bool programsWarning = false;
    TString<wchar_t> programsTip;
};
ServiceRowTexts MakeServiceRowTexts(const Kestrevane::DaemonWithStatus* service);

// The service name of a row's object; empty without one.
TString<wchar_t> ServiceNameOf(const Kestrevane::DaemonWithStatus* service);
TString<wchar_t> DisplayNameOf(const Kestrevane::DaemonWithStatus* service);

// ---- commands ----

// Which service commands a selection allows (selected: the selected rows'
// services without drivers, in row order; listEnabled: whether the list
// window is enabled).
struct ServiceCommandStates {
    bool listCommands = false;  // refresh, create and the "all services" commands
    bool edit = false, startModes = false, clone = false, cloneEdit = false;
    bool start = false, stop = false, pause = false, resume = false;
    bool remove = false, exportSelected = false;
};
ServiceCommandStates ComputeServiceCommandStates(const std::vector<Ref<Kestrevane::DaemonWithStatus>>& selected,
                                                 bool listEnabled);

// The name and display name of a clone of a service named name / display:
// name followed by 1, 2, ... and "Copy of D", "Copy 2 of D", ..., each the
// first one that no listed service has (ignoring ASCII case).
void ChooseCloneNames(const TString<wchar_t>& name, const TString<wchar_t>& display,
                      const std::vector<TString<wchar_t>>& names, const std::vector<TString<wchar_t>>& displays,
                      TString<wchar_t>* cloneName, TString<wchar_t>* cloneDisplay);

// The import's confirmation text for the display names (at most nine, then
// "Plus %d other(s)...").
TString<wchar_t> ImportConfirmText(const std::vector<TString<wchar_t>>& displayNames);
// The import's report: failed display names (each followed by "\n") and
// counts.
TString<wchar_t> ImportReportText(int successes, int failures, const TString<wchar_t>& failedNames);

// ---- what a question or an error box says of services ----

// A service as a question or an error box names it: its display name and
// its name in brackets ("Runner web (web)"), or the name alone when the
// display name is empty or the same.
struct ServiceIdentity {
    TString<wchar_t> displayName, name;
};
TString<wchar_t> ServiceLabel(const ServiceIdentity& service);

// How many services the question before a deletion names one by one; the
// others are counted ("and 3 more").
constexpr size_t kServicesNamedInQuestion = 5;
// The question before services are deleted: its first line (the selected
// services, or all runner services), then what goes: for one service its
// label, for several their count and the first kServicesNamedInQuestion
// labels, one a line, then "and N more".
TString<wchar_t> DeleteQuestionText(bool all, const std::vector<ServiceIdentity>& services);

// The error box of a command on a service (ID_SERVICE_START ... ID_ALL_DELETE,
// or 0 for an update of its settings) that the server refused with the
// fault (code and text): it names the service; a service that no longer
// exists (fault 1060) is said to be removed outside the program, and that a
// Refresh shows the list as it is; any other fault is quoted.
TString<wchar_t> ServiceFaultText(unsigned commandId, const ServiceIdentity& service, int32_t faultCode,
                                  const TString<wchar_t>& faultText);

// ---- definition files and archives ----

// Whether a service name may name a file or an archive entry (name + ".xml"):
// not empty, not "." or "..", no '/', '\', ".." or control character.
bool IsSafeFileName(const TString<wchar_t>& name);

// The definition document of a daemon as exported: a copy whose start
// account password is blank (a password never leaves in clear). Empty
// without a definition.
std::string ExportDefinitionText(Sprocklet::Daemon* daemon);

// A zip archive of entries (name, bytes), written in order. Result: the
// number of entries written; *createFailed when the archive could not be
// made (error: the system's text), else error holds the zip library's text of
// a failed entry.
struct ArchiveEntry {
    std::string name;
    std::string bytes;
};
int WriteArchive(const std::string& path, const std::vector<ArchiveEntry>& entries, bool* createFailed,
                 std::string* error);

// The largest archive entry an import reads.
constexpr size_t kMaxArchiveEntryBytes = 16u * 1024u * 1024u;
// Every entry of the archive, in archive order, read in chunks up to
// maxBytes each (an entry that is larger or fails to read is left out and
// counted in *skipped). *opened: whether the archive opened. names, when
// given, gets each entry's name beside it.
std::vector<std::string> ReadArchive(const std::string& path, size_t maxBytes, bool* opened, int* skipped,
                                     std::vector<std::string>* names = nullptr);

// ---- poll results ----

// What the poll thread hands to the list: services to add, names whose rows
// go, new statuses.
struct ServiceListResult {
    std::vector<Ref<Kestrevane::DaemonWithStatus>> added;
    std::vector<TString<wchar_t>> removed;
    std::vector<Ref<Kestrevane::DaemonStatus>> statuses;
};
