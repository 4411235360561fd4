/*
 * Converts a process definition to and from XML, and to and from a single command line. One name
 * table per enumeration serves both directions: Load passes the table's names to the XML reader
 * and maps the returned text to a number, and Save maps the number back to a name.
 * CommandLineProcess cuts both Save and Load short after the three texts, so it has to be set
 * before either is called. FromCommandLine leaves that flag false.
 */
#include "model/ProcessSettings.h"

#include "Framework/XmlReadWatch.h"

namespace Sprocklet {

namespace {

template <class V>
struct NamedValue {
    const char* name;
    V value;
};

// Reading takes the first name that matches; writing the first name listed
// for a value, so the read-only aliases come last.
const NamedValue<int32_t> kShowWindow[] = {
    {"Force Minimized", 11}, {"Show", 5}, {"Hide", 0}, {"Maximized", 3}, {"Minimized", 6},
};
// Three values appear twice, so a name can change on a round trip: "Lowest" reads as 0x40, and
// 0x40 is written as "Idle", the first entry with that value.
const NamedValue<uint32_t> kPriority[] = {
    {"Idle", 0x40},  {"Below Normal", 0x4000}, {"Normal", 0x20},  {"Above Normal", 0x8000}, {"High", 0x80},
    {"Realtime", 0x100}, {"Lowest", 0x40},     {"Highest", 0x80}, {"Time Critical", 0x100},
};
// The names overlap with kPriority but the numbers do not: "Lowest" is -2 here and 0x40 there, so
// the two tables can't be exchanged. No value repeats, so each name survives a round trip.
const NamedValue<int32_t> kThreadPriority[] = {
    {"Idle", -15}, {"Lowest", -2}, {"Below Normal", -1}, {"Normal", 0},
    {"Above Normal", 1}, {"Highest", 2}, {"Time Critical", 15},
};

// The table is taken by reference to keep its length N, so a new entry needs no count changed
// elsewhere. Text that matches no name gives def.
template <class V, size_t N>
V ValueOf(const NamedValue<V> (&table)[N], const TString<wchar_t>& text, V def) {
    for (const auto& entry : table)
        if (text.CompareNoCase(FromUtf8(entry.name).GetString()) == 0) return entry.value;
    return def;
}

// The names of a table, in its order, for the reader's rule.
template <class V, size_t N>
std::vector<const char*> NamesOf(const NamedValue<V> (&table)[N]) {
    std::vector<const char*> names;
    for (const auto& entry : table) names.push_back(entry.name);
    return names;
}
// Built once on the first call and never changed afterwards, so the data() pointer that Load hands
// to the XML reader stays valid.
const std::vector<const char*>& ShowWindowNames() {
    static const std::vector<const char*> names = NamesOf(kShowWindow);
    return names;
}
const std::vector<const char*>& ThreadPriorityNames() {
    static const std::vector<const char*> names = NamesOf(kThreadPriority);
    return names;
}

// A number missing from the table is not kept: a ShowWindow of 2 is written as "Show" and reads
// back as 5.
template <class V, size_t N>
const char* NameOf(const NamedValue<V> (&table)[N], V value, const char* def) {
    for (const auto& entry : table)
        if (entry.value == value) return entry.name;
    return def;
}

// Stands for "no mask" in the constructor, Save and Load alike; the three have to agree on it.
const uint64_t kNoAffinityMask = ~static_cast<uint64_t>(0);

}  // namespace

// These defaults equal what the text readers return for an unknown name (5, 0x20 and 0), so a new
// object and one loaded without these elements agree.
Process::Process()
    : ConsoleApp(false),
      ShowWindow(5),
      AffinityMask(kNoAffinityMask),
      Priority(0x20),
      ThreadPriority(0),
      CommandLineProcess(false) {}

int32_t Process::StringToShowWindow(TString<wchar_t> text) { return ValueOf(kShowWindow, text, 5); }
// The u suffix matters: V is deduced from both the table and the default, and a plain int would
// conflict with uint32_t and not compile.
uint32_t Process::StringToPriority(TString<wchar_t> text) { return ValueOf(kPriority, text, 0x20u); }
int32_t Process::StringToThreadPriority(TString<wchar_t> text) { return ValueOf(kThreadPriority, text, 0); }
const char* Process::ShowWindowToString(int32_t value) { return NameOf(kShowWindow, value, "Show"); }
const char* Process::PriorityToString(uint32_t value) { return NameOf(kPriority, value, "Normal"); }
const char* Process::ThreadPriorityToString(int32_t value) { return NameOf(kThreadPriority, value, "Normal"); }
const std::vector<const char*>& Process::PriorityNames() {
    static const std::vector<const char*> names = NamesOf(kPriority);
    return names;
}

Ref<Process> Process::FromCommandLine(const TString<wchar_t>& commandLine) {
    TString<wchar_t> text = commandLine.Trim();
    TString<wchar_t> executable, parameters;
    if (text.GetLength() > 0 && text.GetString()[0] == L'"') {
        // For "/opt/my app/run" -v, quotes included, the closing quote is at 16, so 15 characters
        // from index 1 are the executable and the rest, " -v", is trimmed further down.
        int close = text.FindChar(L'"', 1);
        if (close < 0) {
            executable = text.Mid(1);
        } else {
            executable = text.Mid(1, close - 1);
            parameters = text.Mid(close + 1);
        }
    } else {
        // Without a leading quote only a space ends the executable; a tab stays part of it.
        int blank = text.FindChar(L' ');
        executable = blank < 0 ? text : text.Left(blank);
        if (blank >= 0) parameters = text.Mid(blank + 1);
    }
    executable = executable.Trim();
    // Tested after trimming and before anything is allocated: a blank line, or a pair of quotes
    // with nothing between them, yields an empty reference, which callers have to check for.
    if (executable.IsEmpty()) return Ref<Process>();
    Ref<Process> process = new Process();
    process->ProcessPath = executable;
    int slash = executable.ReverseFind(L'/');
    // The slash is kept, so "/opt/app/run" gives "/opt/app/" and "/run" gives "/".
    process->StartupPath = slash < 0 ? TString<wchar_t>() : executable.Left(slash + 1);
    process->StartupParameters = parameters.Trim();
    return process;
}

TString<wchar_t> Process::GetCommandLine() const {
    TString<wchar_t> line;
    // The quotes let FromCommandLine find the end of an executable with a blank in its path;
    // without them it would cut the path at that blank.
    if (ProcessPath.FindChar(L' ') >= 0)
        line = TString<wchar_t>(L"\"") + ProcessPath + L"\"";
    else
        line = ProcessPath;
    if (!StartupParameters.IsEmpty()) line += TString<wchar_t>(L" ") + StartupParameters;
    return line;
}

void Process::Save(TiXmlElement* element) {
    XmlWriteString(element, "ProcessPath", ProcessPath);
    XmlWriteString(element, "StartupPath", StartupPath);
    XmlWriteString(element, "StartupParameters", StartupParameters);
    if (CommandLineProcess) return;
    XmlWriteString(element, "ProcessGroup", ProcessGroup);
    XmlWriteBool(element, "ConsoleApp", ConsoleApp);
    XmlWriteChars(element, "ShowWindow", ShowWindowToString(ShowWindow));
    // No mask is written as a null text instead of the number 18446744073709551615.
    if (AffinityMask == kNoAffinityMask)
        XmlWriteChars(element, "AffinityMask", nullptr);
    else
        XmlWriteUInt64(element, "AffinityMask", AffinityMask);
    XmlWriteChars(element, "Priority", PriorityToString(Priority));
    XmlWriteChars(element, "ThreadPriority", ThreadPriorityToString(ThreadPriority));
    SaveChild(element, "Redirection", Redirection);
}

bool Process::Load(TiXmlElement* element) {
    if (!element) return false;
    const TString<wchar_t> empty;
    ProcessPath = XmlReadString(element, "ProcessPath", empty);
    StartupPath = XmlReadString(element, "StartupPath", empty);
    StartupParameters = XmlReadString(element, "StartupParameters", empty);
    // The remaining fields are left as they were, not reset to defaults.
    if (CommandLineProcess) return true;
    ProcessGroup = XmlReadString(element, "ProcessGroup", empty);
    ConsoleApp = XmlReadBool(element, "ConsoleApp", false);
    // The text passes through the table again after the reader returns it, so anything that is not
    // a listed name ends as 5.
    ShowWindow = StringToShowWindow(
        XmlReadChoice(element, "ShowWindow", ShowWindowNames().data(), ShowWindowNames().size()));
    Priority = StringToPriority(XmlReadChoice(element, "Priority", PriorityNames().data(), PriorityNames().size()));
    ThreadPriority = StringToThreadPriority(
        XmlReadChoice(element, "ThreadPriority", ThreadPriorityNames().data(), ThreadPriorityNames().size()));
    AffinityMask = XmlReadUInt64(element, "AffinityMask", kNoAffinityMask);
    LoadChild(this, element, "Redirection", Redirection);
    return true;
}

}  // namespace Sprocklet
