// The runner's message table: see Messages.h.
#include "runner/Messages.h"

namespace {

// Pairs each message id with its text in a constant table, which RunnerMessageText searches from
// the top. The texts are string literals, so a returned pointer stays valid while the program runs
// and must not be freed.
struct Message {
    DWORD id;
    const wchar_t* text;
};

// Insert numbers must keep the meanings listed beside the ids in the header. In ProgramRepeated,
// %4 follows "row" without a space because a non-empty insert brings its own "; ".
constexpr Message kMessages[] = {
    {RunnerMessages::CategorySystemEvents, L"System Events"},
    {RunnerMessages::CategoryProcessEvents, L"Process Events"},
    {RunnerMessages::ServiceStarting, L"The service is starting."},
    {RunnerMessages::ServicePausing, L"The service is pausing."},
    {RunnerMessages::ServiceResuming, L"The service is resuming."},
    {RunnerMessages::ServiceShuttingDown, L"The service is shutting down."},
    {RunnerMessages::NoServiceName, L"The service was started without a service name on its command line."},
    {RunnerMessages::NoDefinition, L"The service could not load its definition."},
    {RunnerMessages::ProgramStarted, L"The program %1 was started with the command line %2 in the folder %3 "
                                     L"(process id %4)."},
    {RunnerMessages::ProgramPaused, L"The program %1 is paused."},
    {RunnerMessages::ProgramResumed, L"The program %1 is resumed."},
    {RunnerMessages::ProgramStopped, L"The program %1 is stopped."},
    {RunnerMessages::ProgramEnded, L"The program %1 ended without being asked to: %2."},
    {RunnerMessages::ProgramStartFailed, L"The program %1 failed to start: %2"},
    {RunnerMessages::ProgramRestarting, L"The program %1 is started again in %2 ms (restart %3)."},
    {RunnerMessages::ProgramRepeated, L"The program %1: %2 (%3 times in a row%4)."},
};

}  // namespace

const wchar_t* RunnerMessageText(DWORD id) {
    // The full 32 bits are compared: 0xE0000014 finds its text, while the body's result 0x10014
    // ends in null. Were an id listed twice, the earlier entry would win.
    for (const Message& m : kMessages)
        if (m.id == id) return m.text;
    return nullptr;
}
