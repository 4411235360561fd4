// The runner's event-log entries and the texts of the program supervision.
//
// ReportServiceEvent writes one entry of the running service. The service
// object defines it with its event source; until then (in tests, or before
// the service object exists) the body here writes the entry as one line of
// the log: "Event 0x<id>: <insert>|<insert>...". Callable from any thread.
#pragma once

#include "Framework/Buffer.h"
#include "Framework/String.h"
#include "platform/eventlog.h"

// Event ids of the program supervision (category kProcessEvents).
constexpr uint32_t kProcessEvents = 0x20000002;
constexpr uint32_t kProgramStarted = 0x60021000;  // name, command line, folder, pid
constexpr uint32_t kProgramPaused = 0x60021001;   // name
constexpr uint32_t kProgramResumed = 0x60021002;  // name
constexpr uint32_t kProgramStopped = 0x60021003;  // name

// type: EVENTLOG_*_TYPE; category: the message-table id, of which the
// entry keeps the low 16 bits. The report's result, 0 when nothing was
// written.
uint32_t ReportServiceEvent(uint16_t type, uint32_t category, uint32_t eventId, TStrings<wchar_t> inserts,
                            Ref<Buffer<unsigned char>> data);

// The decimal text of a number.
TString<wchar_t> FormatUnsigned(uint32_t value);
