// A program's state, its names and its words: see ProgramState.h.
#include "model/ProgramState.h"

namespace Sprocklet {

namespace {

// By value; a state added to the enumeration without a name here fails the
// test that walks this table.
const wchar_t* const kNames[kProgramStateCount] = {
    nullptr,          L"Stopped",  L"Starting",
    L"Running",       L"Restarting", L"Failed to start",
    L"Disabled",      L"Outside its schedule", L"Paused",
};

TString<wchar_t> Formatted(const wchar_t* format, uint64_t a, uint64_t b) {
    return TString<wchar_t>::Formatted(format, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
}

}  // namespace

const wchar_t* ProgramStateName(ProgramState state) {
    uint32_t i = static_cast<uint32_t>(state);
    return i < kProgramStateCount ? kNames[i] : nullptr;
}

ProgramState ProgramStateOf(uint32_t value) {
    return value < kProgramStateCount ? static_cast<ProgramState>(value) : ProgramState::Unknown;
}

bool ProgramShouldRun(ProgramState state) {
    switch (state) {
    case ProgramState::Unknown:
    case ProgramState::Disabled:
    case ProgramState::OutsideSchedule:
    case ProgramState::Paused: return false;
    default: return true;
    }
}

TString<wchar_t> DurationText(uint64_t seconds) {
    const uint64_t minute = 60, hour = 60 * minute, day = 24 * hour;
    if (seconds < minute) return Formatted(L"%llu s", seconds, 0);
    if (seconds < hour) return Formatted(L"%llu min %llu s", seconds / minute, seconds % minute);
    if (seconds < day) return Formatted(L"%llu h %llu min", seconds / hour, seconds % hour / minute);
    return Formatted(L"%llu d %llu h", seconds / day, seconds % day / hour);
}

TString<wchar_t> ExitText(const ProgramRunState& run) {
    if (!run.exited) return TString<wchar_t>();
    if (run.exitRequested) return TString<wchar_t>(L"a stop");
    if (run.exitSignal) return Formatted(L"signal %llu", run.exitSignal, 0);
    return Formatted(L"exit %llu", run.exitCode, 0);
}

TString<wchar_t> GroupedNumber(uint64_t value) {
    TString<wchar_t> digits = Formatted(L"%llu", value, 0);
    TString<wchar_t> grouped;
    uint32_t length = digits.GetLength();
    for (uint32_t i = 0; i < length; ++i) {
        if (i > 0 && (length - i) % 3 == 0) grouped += L",";
        grouped += TString<wchar_t>(digits.GetString() + i, 1);
    }
    return grouped;
}

TString<wchar_t> RestartsText(const ProgramRunState& run, bool always) {
    TString<wchar_t> text;
    uint32_t restarts = run.Restarts();
    if (restarts || always) text = GroupedNumber(restarts) + (restarts == 1 ? L" restart" : L" restarts");
    // The last start that failed, else the last end of a run: the start
    // comes after the end it follows, and a run clears the start's error.
    TString<wchar_t> last;
    if (run.startError)
        last = TString<wchar_t>(L"last start failed: ") + run.startErrorText;
    else if (run.exited && run.exitRequested && always)
        last = L"last stopped";
    else if (run.exited && !run.exitRequested && run.exitSignal)
        last = Formatted(L"last killed by signal %llu", run.exitSignal, 0);
    else if (run.exited && !run.exitRequested && (run.exitCode || always))
        last = Formatted(L"last exit %llu", run.exitCode, 0);
    if (!text.IsEmpty() && !last.IsEmpty()) text += L", ";
    return text + last;
}

TString<wchar_t> ProgramStateText(const ProgramRunState& run, uint64_t nowTick) {
    if (run.crashLoop) return TString<wchar_t>(L"Crash loop: ") + RestartsText(run, true);
    switch (run.state) {
    case ProgramState::Running: {
        uint64_t seconds = nowTick > run.startedTick ? (nowTick - run.startedTick) / 1000 : 0;
        TString<wchar_t> text = TString<wchar_t>(L"Running for ") + DurationText(seconds);
        TString<wchar_t> restarts = RestartsText(run, false);
        return restarts.IsEmpty() ? text : text + L" (" + restarts + L")";
    }
    case ProgramState::FailedToStart:
        return TString<wchar_t>(L"Failed to start: ") + run.startErrorText;
    case ProgramState::Restarting: {
        // Whole seconds, rounded up: "in 0 s" would read as "now, and late".
        uint64_t left = run.restartDueTick > nowTick ? (run.restartDueTick - nowTick + 999) / 1000 : 0;
        TString<wchar_t> text = Formatted(L"Restarting in %llu s", left, 0);
        // After what: the start that failed last (and why), else the last
        // run's end; and the number of the restart to come.
        TString<wchar_t> number = Formatted(L" (restart %llu)", run.Restarts() + 1, 0);
        if (run.startError) return text + L" after a failed start" + number + L": " + run.startErrorText;
        if (run.exited) text += TString<wchar_t>(L" after ") + ExitText(run);
        return text + number;
    }
    case ProgramState::Stopped:
        if (run.exited && !run.exitRequested) {
            if (run.exitSignal) return Formatted(L"Killed by signal %llu", run.exitSignal, 0);
            return Formatted(L"Exited with status %llu", run.exitCode, 0);
        }
        return TString<wchar_t>(L"Stopped");
    default: {
        const wchar_t* name = ProgramStateName(run.state);
        return TString<wchar_t>(name ? name : L"Unknown");
    }
    }
}

}  // namespace Sprocklet
