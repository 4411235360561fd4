// The runner's event-log entries and the texts of the program supervision.
//
// ReportServiceEvent writes one entry of the running service with the
// service object's event source (ProcessService.cpp); without a service
// object (supervision run outside a service, as in tests) the entry becomes
// one line of the log: "Event 0x<id>: <insert>|<insert>...". The ids and
// categories are the runner's message table (runner/Messages.h). Callable
// from any thread.
#pragma once

#include "Framework/Buffer.h"
#include "Framework/String.h"
#include "platform/eventlog.h"

// type: EVENTLOG_*_TYPE; category: the message-table id, of which the
// entry keeps the low 16 bits. The report's result, 0 when nothing was
// written.
uint32_t ReportServiceEvent(uint16_t type, uint32_t category, uint32_t eventId, TStrings<wchar_t> inserts,
                            Ref<Buffer<unsigned char>> data);

// The decimal text of a number.
TString<wchar_t> FormatUnsigned(uint32_t value);
