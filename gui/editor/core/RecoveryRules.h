// The recovery page's rules without widgets: the failure-action table, the
// page's fields read from and written to the Recovery of a definition, which
// fields the chosen actions make usable, and the ranges of the number fields.
//
// The model keeps the reset period in seconds and the restart delays in
// milliseconds, each in 32 bits; the page shows days and minutes. The ranges
// below are the largest values whose products still fit, so a number typed
// into the page can never wrap a model field.
//
// Pure functions over the model objects given; any thread, one at a time per
// definition.
#pragma once

#include <cstdint>

#include "gui/editor/core/AccountPageStrings.h"
#include "model/Definition.h"

namespace RecoveryRules {

// The failure actions, in list order; an item's position equals its value.
enum Action : int { IgnoreFailure = 0, RestartService = 1, RunProgram = 2, RestartComputer = 3 };
struct ActionEntry {
    unsigned stringId;
    const wchar_t* text;
    int value;
};
extern const ActionEntry kActionTable[4];

constexpr int32_t kSecondsPerDay = 86400;
constexpr int32_t kMillisecondsPerMinute = 60000;
constexpr int32_t kMaxResetDays = INT32_MAX / kSecondsPerDay;                  // 24855
constexpr int32_t kMaxRestartMinutes = INT32_MAX / kMillisecondsPerMinute;     // 35791

// The page's fields.
struct Fields {
    int32_t resetDays = 0;
    int32_t restartServiceMinutes = 0;
    int32_t restartComputerMinutes = 0;
    TString<wchar_t> message;
    TString<wchar_t> program;
    TString<wchar_t> parameters;
    bool appendFailCount = false;
    int actions[3] = {IgnoreFailure, IgnoreFailure, IgnoreFailure};  // first, second, later failures
};

// Whether two sets of fields are the same (every number, text, flag and
// action).
bool SameFields(const Fields& a, const Fields& b);

// The list position of an action by its class name (ignoring case):
// RestartDaemon 1, RunProgram 2, RestartSystem 3, anything else 0.
int ActionPosition(const char* className);

// Fills the fields from the definition's Advanced Recovery. The numbers,
// the append flag and the actions start from 0, false and Ignore Failure;
// the texts keep what they held when the model has no value for them. The
// first three actions choose the three lists; each restart action sets its
// minutes (the delay divided by 60000, rounded down), so of two such
// actions the later one's delay is shown. Days are the seconds divided by
// 86400, rounded down.
void Load(Sprocklet::Definition* definition, Fields& fields);

// Writes the fields: with Ignore Failure in all three lists the definition's
// Advanced part is removed; otherwise a new Recovery replaces the old one
// (an Advanced made when missing) with the reset period, the message, the
// program (always, with its folder as the start folder) and three actions.
// REQUIRES: the numbers lie in their ranges (CheckRanges).
void Save(const Fields& fields, Sprocklet::Definition* definition);

// The folder part of a program path: everything up to and including its
// last '/'; empty without one.
TString<wchar_t> FolderOf(const TString<wchar_t>& program);

// Which fields the three chosen actions make usable.
struct Usable {
    bool restartServiceMinutes = false;  // some list restarts the service
    bool restartComputer = false;        // minutes and message: some list restarts the computer
    bool program = false;                // program, parameters, Browse, append: some list runs a program
};
Usable UsableFields(const int actions[3]);

// Control ids of the page.
enum : int {
    IDC_FIRST_FAILURE = 1067,
    IDC_SECOND_FAILURE = 1024,
    IDC_LATER_FAILURES = 1028,
    IDC_RESET_DAYS = 1057,
    IDC_SERVICE_MINUTES = 1063,
    IDC_PROGRAM = 1062,
    IDC_BROWSE = 1044,
    IDC_PARAMETERS = 1035,
    IDC_APPEND_FAIL_COUNT = 1047,
    IDC_COMPUTER_MINUTES = 1059,
    IDC_RESTART_MESSAGE = 1061,
};

// The range of a number field (0 to its largest value) and the message when
// a number lies outside it; the first field out of range, or a Check with
// stringId 0.
struct Check {
    unsigned stringId = 0;
    int controlId = 0;
};
Check CheckRanges(const Fields& fields);

}  // namespace RecoveryRules
