/*
 * Carries the recovery settings between the model and a plain Fields value that a page can edit
 * and compare. Load flattens the Recovery into days, minutes, texts and three action numbers; Save
 * builds a new Recovery from them. CheckRanges has to pass before Save, because Save multiplies
 * the numbers back into seconds and milliseconds without checking. The action numbers link it all:
 * ActionPosition derives them from class names, UsableFields reads them, and Save picks the class
 * to create by them.
 */
#include "gui/editor/core/RecoveryRules.h"

#include "model/Recovery.h"
#include "platform/textconv.h"

using namespace AccountPageText;

namespace RecoveryRules {

// The rows follow the Action enum, since a list position is used directly as the action value.
const ActionEntry kActionTable[4] = {
    {IDS_IGNORE_FAILURE, L"Ignore Failure", IgnoreFailure},
    {IDS_RESTART_SERVICE, L"Restart Service", RestartService},
    {IDS_RUN_PROGRAM, L"Run Program", RunProgram},
    {IDS_RESTART_COMPUTER, L"Restart Computer", RestartComputer},
};

bool SameFields(const Fields& a, const Fields& b) {
    for (int i = 0; i < 3; ++i)
        if (a.actions[i] != b.actions[i]) return false;
    return a.resetDays == b.resetDays && a.restartServiceMinutes == b.restartServiceMinutes &&
           a.restartComputerMinutes == b.restartComputerMinutes && a.message == b.message &&
           a.program == b.program && a.parameters == b.parameters && a.appendFailCount == b.appendFailCount;
}

int ActionPosition(const char* className) {
    // Load passes null for an empty slot in the action list, which therefore reads as Ignore
    // Failure.
    if (!className) return IgnoreFailure;
    if (platform::text::CompareAsciiNoCase(className, "RestartDaemon") == 0) return RestartService;
    if (platform::text::CompareAsciiNoCase(className, "RunProgram") == 0) return RunProgram;
    if (platform::text::CompareAsciiNoCase(className, "RestartSystem") == 0) return RestartComputer;
    return IgnoreFailure;
}

namespace {

// Division rounded down (the stored numbers may be negative in a damaged
// document).
int32_t FloorDiv(int64_t value, int64_t by) {
    // C++ division truncates toward zero, so -1 by 60000 would give 0; the correction makes it -1,
    // which CheckRanges then refuses instead of showing a plausible 0. A delay of 90000 gives 1.
    int64_t q = value / by;
    if ((value % by != 0) && ((value < 0) != (by < 0))) --q;
    return static_cast<int32_t>(q);
}

}  // namespace

void Load(Sprocklet::Definition* definition, Fields& fields) {
    fields.resetDays = 0;
    fields.restartServiceMinutes = 0;
    fields.restartComputerMinutes = 0;
    fields.appendFailCount = false;
    for (int& action : fields.actions) action = IgnoreFailure;
    // Each missing link yields an empty Ref, so the one test of recovery below covers a missing
    // definition, Advanced or Recovery.
    Ref<Sprocklet::Advanced> advanced = definition ? definition->GetAdvanced() : Ref<Sprocklet::Advanced>();
    Ref<Sprocklet::Recovery> recovery = advanced ? advanced->GetRecovery() : Ref<Sprocklet::Recovery>();
    if (!recovery) return;
    fields.resetDays = FloorDiv(recovery->ResetFailCount, kSecondsPerDay);
    fields.message = recovery->RestartMessage;
    if (Ref<Sprocklet::RecoveryProgram> program = recovery->GetProgram()) {
        fields.appendFailCount = program->AppendFailCount;
        if (Ref<Sprocklet::Process> process = program->GetProcess()) {
            fields.program = process->ProcessPath;
            fields.parameters = process->StartupParameters;
        }
    }
    Ref<Sprocklet::Recovery::Items> actions = recovery->GetActions();
    // A shorter list leaves the remaining entries at the Ignore Failure set above. Actions after
    // the third are not read, and since Save writes exactly three, they are gone after a save.
    for (uint32_t i = 0; i < 3 && i < actions->GetCount(); ++i) {
        Ref<Sprocklet::AbstractFailureAction> action = (*actions)[i];
        int position = ActionPosition(action ? action->GetClassName() : nullptr);
        fields.actions[i] = position;
        // The class name matched by ActionPosition is the only type test before these static
        // casts, so a name may map to a restart position only if its class is the one cast to.
        if (position == RestartService)
            fields.restartServiceMinutes =
                FloorDiv(static_cast<Sprocklet::RestartDaemon*>(action.Get())->RestartDelay, kMillisecondsPerMinute);
        if (position == RestartComputer)
            fields.restartComputerMinutes =
                FloorDiv(static_cast<Sprocklet::RestartSystem*>(action.Get())->RestartDelay, kMillisecondsPerMinute);
    }
}

void Save(const Fields& fields, Sprocklet::Definition* definition) {
    if (!definition) return;
    bool anyAction = false;
    for (int action : fields.actions) anyAction = anyAction || action != IgnoreFailure;
    // The reset period, message and program are dropped along with the actions, and a later Load
    // finds no Recovery and returns early.
    if (!anyAction) {
        definition->SetAdvanced(Ref<Sprocklet::Advanced>());
        return;
    }
    Ref<Sprocklet::Advanced> advanced = definition->GetAdvanced();
    if (!advanced) {
        advanced = Sprocklet::Advanced::Create(definition);
        definition->SetAdvanced(advanced);
    }
    // An existing Advanced is kept and only its Recovery is replaced; the new one is attached at
    // the end, once it is complete.
    Ref<Sprocklet::Recovery> recovery = Sprocklet::Recovery::Create(advanced.Get());
    // The product is computed in 32 bits: 24855 days give 2147472000, which still fits, while
    // 24856 would overflow.
    recovery->ResetFailCount = fields.resetDays * kSecondsPerDay;
    recovery->RestartMessage = fields.message;
    Ref<Sprocklet::RecoveryProgram> program = Sprocklet::RecoveryProgram::Create(recovery.Get());
    Ref<Sprocklet::Process> process = new Sprocklet::Process();
    program->AppendFailCount = fields.appendFailCount;
    process->ProcessPath = fields.program;
    process->StartupPath = FolderOf(fields.program);
    process->StartupParameters = fields.parameters;
    program->SetProcess(process);
    recovery->SetProgram(program);
    for (int action : fields.actions) {
        switch (action) {
            case RestartService: {
                Ref<Sprocklet::RestartDaemon> restart = new Sprocklet::RestartDaemon();
                // The cast comes after the multiplication, so it does not widen the range; the
                // minutes must already be at most 35791.
                restart->RestartDelay = static_cast<uint32_t>(fields.restartServiceMinutes * kMillisecondsPerMinute);
                recovery->Add(Ref<Sprocklet::AbstractFailureAction>(restart.Get()));
                break;
            }
            case RunProgram:
                recovery->Add(Ref<Sprocklet::AbstractFailureAction>(new Sprocklet::RunProgram()));
                break;
            case RestartComputer: {
                Ref<Sprocklet::RestartSystem> restart = new Sprocklet::RestartSystem();
                restart->RestartDelay = fields.restartComputerMinutes * kMillisecondsPerMinute;
                recovery->Add(Ref<Sprocklet::AbstractFailureAction>(restart.Get()));
                break;
            }
            // Ignore Failure is stored as an action of its own because the position in the list
            // tells first, second and later failures apart. Left out of {Ignore, Restart, Ignore},
            // the restart would move to the first failure.
            default:
                recovery->Add(Ref<Sprocklet::AbstractFailureAction>(new Sprocklet::IgnoreFailure()));
        }
    }
    advanced->SetRecovery(recovery);
}

// "/usr/bin/tool" gives "/usr/bin/", and a bare "tool" gives an empty start folder.
TString<wchar_t> FolderOf(const TString<wchar_t>& program) {
    int slash = program.ReverseFind(L'/');
    return slash < 0 ? TString<wchar_t>() : program.Left(slash + 1);
}

// Each flag stays set once one of the lists asks for it: actions {1, 0, 3} enable the service
// minutes and the computer fields but not the program.
Usable UsableFields(const int actions[3]) {
    Usable usable;
    for (int i = 0; i < 3; ++i) {
        usable.restartServiceMinutes = usable.restartServiceMinutes || actions[i] == RestartService;
        usable.restartComputer = usable.restartComputer || actions[i] == RestartComputer;
        usable.program = usable.program || actions[i] == RunProgram;
    }
    return usable;
}

// The first failing field wins, and its control id tells which one it was, as both minute fields
// share a message. Numbers are checked even when no chosen action uses them.
Check CheckRanges(const Fields& fields) {
    if (fields.resetDays < 0 || fields.resetDays > kMaxResetDays) return {IDS_RESET_DAYS_RANGE, IDC_RESET_DAYS};
    if (fields.restartServiceMinutes < 0 || fields.restartServiceMinutes > kMaxRestartMinutes)
        return {IDS_RESTART_MINUTES_RANGE, IDC_SERVICE_MINUTES};
    if (fields.restartComputerMinutes < 0 || fields.restartComputerMinutes > kMaxRestartMinutes)
        return {IDS_RESTART_MINUTES_RANGE, IDC_COMPUTER_MINUTES};
    return {};
}

}  // namespace RecoveryRules
