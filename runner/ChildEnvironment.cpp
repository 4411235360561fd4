// The environment of a started program: its variables, the SERVICE_
// variables, the expansion of %NAME% references and the environment block.
#include "runner/ChildEnvironment.h"

#include "model/Definition.h"
#include "platform/console.h"
#include "runner/RunTime.h"

namespace Sprocklet {

namespace {

// A value that refers to itself (PATH=%PATH%;/opt/bin) never stops changing
// under repeated passes; these bounds end the expansion all the same. The
// length bound is the longest value a variable may hold.
const int kMaxExpansionPasses = 32;
const uint32_t kMaxExpandedLength = 32767;

const wchar_t* Flag(bool value) { return value ? L"TRUE" : L"FALSE"; }

// Only four values have a text of their own; any other, 1 or 5 for example, reads "Show", so an
// unknown value still yields a usable word.
const wchar_t* ShowWindowText(int32_t value) {
    switch (value) {
    case 0: return L"Hide";
    case 3: return L"Maximized";
    case 6: return L"Minimized";
    case 11: return L"Force Minimized";
    default: return L"Show";
    }
}

// The class values do not rise with urgency (0x80 is High, 0x4000 is Below Normal), so they are
// matched one by one and never compared by size. Any value not listed, 0 included, reads "Normal".
const wchar_t* PriorityText(uint32_t value) {
    switch (value) {
    case 0x40: return L"Idle";
    case 0x4000: return L"Below Normal";
    case 0x8000: return L"Above Normal";
    case 0x80: return L"High";
    case 0x100: return L"Realtime";
    default: return L"Normal";
    }
}

}  // namespace

// Appends without looking for an entry of the same name, so keeping names unique is up to the
// caller. The owner is set before the variable joins the list.
void RunnerRunTime::EnvironmentAdd(EnvironmentVariables& list, TString<wchar_t> name, TString<wchar_t> value) {
    Ref<EnvironmentVariable> variable = new EnvironmentVariable();
    variable->Name = name;
    variable->Value = value;
    variable->SetOwner(&list);
    list.Add(variable);
}

// Each pass replaces %Name% for every variable in list order, and further passes resolve the
// references that the inserted values brought in. With B=x listed before A=%B%, the text "%A%"
// becomes "%B%" in the first pass and "x" in the second; the third replaces nothing and ends the
// loop. A reference to a name outside the list stays in the text as it is.
TString<wchar_t> RunnerRunTime::EnvironmentExpand(EnvironmentVariables& list, TString<wchar_t> text) {
    TString<wchar_t> result(text.GetString());
    for (int pass = 0; pass < kMaxExpansionPasses; ++pass) {
        int replaced = 0;
        // Kept to compare with after the pass: the count of replacements alone cannot tell a pass
        // that changed the text from one that put the same text back.
        TString<wchar_t> before(result.GetString());
        for (uint32_t i = 0; i < list.GetCount(); ++i) {
            Ref<EnvironmentVariable>& variable = list.ItemAt(i);
            // An empty name would make the reference "%%", which is no reference to a variable.
            if (!variable || variable->Name.IsEmpty()) continue;
            TString<wchar_t> reference = TString<wchar_t>(L"%") + variable->Name + L"%";
            replaced += result.Replace(reference.GetString(), variable->Value.GetString());
        }
        // Nothing replaced, or a reference replaced by itself (A=%A%): done.
        if (replaced == 0 || result == before) break;
        // Ends a value that grows with every pass. The text is returned as it stands, not cut to
        // the bound.
        if (result.GetLength() > kMaxExpandedLength) break;
    }
    return result;
}

// Builds "NAME=value" entries, each ended by a NUL, with one more NUL ending the block: first the
// list's variables, expanded, then those of the runner's own environment that the list does not
// override. The result has two special forms: a buffer with no characters when the list adds
// nothing, and an empty reference when the runner's environment cannot be read.
Ref<Buffer<wchar_t>> RunnerRunTime::EnvironmentBlock(EnvironmentVariables& list) {
    Ref<Buffer<wchar_t>> block = new Buffer<wchar_t>();
    const wchar_t nul = L'\0';
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
        Ref<EnvironmentVariable>& variable = list.ItemAt(i);
        if (!variable) continue;
        TString<wchar_t> entry = variable->Name + L"=" + list.Expand(variable->Value);
        block->Append(entry.GetString(), entry.GetLength());
        block->Append(&nul, 1);
    }
    // Every entry holds at least "=" and its NUL, so a count of 0 means the list had no variables.
    // The block is then returned without even the final NUL, and callers must tell it from a
    // filled one by its count.
    if (block->GetCount() == 0) return block;

    wchar_t* own = GetEnvironmentStringsW();
    if (!own) return Ref<Buffer<wchar_t>>();
    // The strings lie one after another, each with its NUL, and an empty string ends them; the
    // step of length plus 1 lands on the next entry.
    for (const wchar_t* entry = own; *entry; entry += wcslen(entry) + 1) {
        const wchar_t* equals = wcschr(entry, L'=');
        // The name ends at the first "=", so a value may contain more of them: "OPTS=a=b" has the
        // name "OPTS". An entry without "=" is a name as a whole.
        TString<wchar_t> name = equals ? TString<wchar_t>(entry, static_cast<uint32_t>(equals - entry))
                                       : TString<wchar_t>(entry);
        bool overridden = false;
        for (uint32_t i = 0; i < list.GetCount() && !overridden; ++i) {
            Ref<EnvironmentVariable>& variable = list.ItemAt(i);
            // Case is ignored here: a program variable "Path" keeps the runner's "PATH" out of the
            // block.
            overridden = variable && variable->Name.CompareNoCase(name.GetString()) == 0;
        }
        if (overridden) continue;
        block->Append(entry, static_cast<uint32_t>(wcslen(entry)));
        block->Append(&nul, 1);
    }
    FreeEnvironmentStringsW(own);
    block->Append(&nul, 1);
    return block;
}

// Walks the bits upwards and joins neighbouring set bits into runs. For 0xB (bits 0, 1 and 3) the
// first run spans bits 0 to 1 and gives "1-2", bit 2 is skipped, and bit 3 gives ",4". The full
// mask is handled first, as it would otherwise read "1-64", and the empty mask would give an empty
// text.
TString<wchar_t> FormatAffinityMask(uint64_t mask) {
    if (mask == ~0ull) return TString<wchar_t>(L"All");
    if (mask == 0) return TString<wchar_t>(L"None");
    TString<wchar_t> text;
    int bit = 0;
    while (bit < 64) {
        if (!(mask & (1ull << bit))) {
            ++bit;
            continue;
        }
        // The run is extended while the next bit is set. The test against 64 comes before the
        // shift, because shifting a 64-bit value by 64 is undefined.
        int first = bit;
        while (bit + 1 < 64 && (mask & (1ull << (bit + 1)))) ++bit;
        if (!text.IsEmpty()) text += L",";
        if (first == bit)
            text += TString<wchar_t>::Formatted(L"%d", first + 1);
        else
            text += TString<wchar_t>::Formatted(L"%d-%d", first + 1, bit + 1);
        ++bit;
    }
    return text;
}

Ref<EnvironmentVariables> BuildStartEnvironment(Program& program) {
    Ref<EnvironmentVariables> list = new EnvironmentVariables();
    if (Ref<EnvironmentVariables> own = program.GetEnvironment()) {
        for (uint32_t i = 0; i < own->GetCount(); ++i) {
            Ref<EnvironmentVariable>& variable = own->ItemAt(i);
            // References in the value are left for later: EnvironmentBlock asks the finished list
            // to expand each value, by which time the SERVICE_ variables added below are in it
            // too.
            if (variable) list->AddVariable(variable->Name, variable->Value);
        }
    }

    // Each link of this chain may be missing; an empty reference is passed on, and the service's
    // variables are then left out while those of the process are still added.
    Ref<Daemon> daemon = Daemon::GetCurrent();
    Ref<Definition> definition = daemon ? daemon->GetDefinition() : Ref<Definition>();
    Ref<Settings> settings = definition ? definition->GetSettings() : Ref<Settings>();
    if (settings) {
        list->AddVariable(L"SERVICE_NAME", settings->Name);
        list->AddVariable(L"SERVICE_DISPLAYNAME", settings->DisplayName);
        list->AddVariable(L"SERVICE_DESCRIPTION", settings->Description);
        list->AddVariable(L"SERVICE_STARTPARAMETERS", settings->StartParameters);
        list->AddVariable(L"SERVICE_ACCEPTPAUSE", Flag(settings->AcceptPause));
        list->AddVariable(L"SERVICE_ACCEPTSTOP", Flag(settings->AcceptStop));
        list->AddVariable(L"SERVICE_STARTMODE", FromUtf8(Settings::StartModeToString(settings->StartMode)));
        list->AddVariable(L"SERVICE_DESKTOPINTERACT", Flag(settings->DesktopInteract));
        list->AddVariable(L"SERVICE_LOADORDERGROUP", settings->LoadOrderGroup);
    }

    Ref<Process> process = program.GetProcess();
    if (process) {
        list->AddVariable(L"SERVICE_PROCESS_PROCESSGROUP", process->ProcessGroup);
        list->AddVariable(L"SERVICE_PROCESS_CONSOLEAPP", Flag(process->ConsoleApp));
        list->AddVariable(L"SERVICE_PROCESS_SHOWWINDOW", ShowWindowText(process->ShowWindow));
        list->AddVariable(L"SERVICE_PROCESS_AFFINITYMASK", FormatAffinityMask(process->AffinityMask));
        list->AddVariable(L"SERVICE_PROCESS_PRIORITY", PriorityText(process->Priority));
    }
    return list;
}

}  // namespace Sprocklet
