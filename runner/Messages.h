// The runner's message table: the categories and event ids of the entries a
// runner service writes to the event log, and their texts (%1.. are the
// inserts). The program entry hands RunnerMessageText to the event log so
// each entry's text can be formatted.
#pragma once

#include "platform/types.h"

namespace RunnerMessages {

// Categories (the entry's category field keeps the low 16 bits).
constexpr DWORD CategorySystemEvents = 0x20000001;
constexpr DWORD CategoryProcessEvents = 0x20000002;
constexpr DWORD CategoryCount = 2;

// System events.
constexpr DWORD ServiceStarting = 0x20000010;
constexpr DWORD ServicePausing = 0x20000011;
constexpr DWORD ServiceResuming = 0x20000012;
constexpr DWORD ServiceShuttingDown = 0x20000013;
// The service body's failures: the body's result keeps the category in its
// high 16 bits and the low 16 bits of the message id.
constexpr DWORD NoServiceName = 0xE0000014;
constexpr DWORD NoDefinition = 0xE0000015;
constexpr DWORD ResultNoServiceName = 0x10014;
constexpr DWORD ResultNoDefinition = 0x10015;

// Process events: %1 the program's name.
constexpr DWORD ProgramStarted = 0x60021000;  // %2 command line, %3 folder, %4 process id
constexpr DWORD ProgramPaused = 0x60021001;
constexpr DWORD ProgramResumed = 0x60021002;
constexpr DWORD ProgramStopped = 0x60021003;
constexpr DWORD ProgramEnded = 0xA0021004;         // a warning: %2 how it ended
constexpr DWORD ProgramStartFailed = 0xE0021005;   // an error: %2 why, naming the program or folder
constexpr DWORD ProgramRestarting = 0x60021006;    // %2 the delay in ms, %3 the restart's number
// A warning: %2 an end or failed start in words that came %3 times in a row
// (the entries of each are written once: this counts them), %4 empty or
// "; " and why the row ended.
constexpr DWORD ProgramRepeated = 0xA0021007;

}  // namespace RunnerMessages

// The text of a message id, or null for an id the table does not hold.
const wchar_t* RunnerMessageText(DWORD id);
