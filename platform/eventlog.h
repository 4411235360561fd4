// The event log: each entry is one JSON line (time, log, source, type,
// category, id, user SID, inserts, data) appended in one write, under the
// writers' own lock (a file beside the logs that only its owner may open,
// waited for at most two seconds: a reader can hold no lock that stalls a
// writer), to
// $KESTREVANE_ROOT/eventlog/<Log>.jsonl, where <Log> is the log under
// whose key ("SYSTEM\CurrentControlSet\Services\EventLog\<Log>\<Source>" in
// HKLM) the source is registered, "Application" when it is not. A copy of the
// text goes to the syslog socket (/dev/log, or the path in
// KESTREVANE_SYSLOG_SOCKET); without a socket there is no copy.
//
// Thread safety: any thread; one source handle may be shared. Handles are
// owned by the caller and released with DeregisterEventSource.
#pragma once

#include <string>

#include "platform/security.h"
#include "platform/types.h"

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

// A server name other than the local computer gives 1722.
HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName);
BOOL DeregisterEventSource(HANDLE eventLog);
// False with the last error when the entry could not be written (5 when the
// caller may not write the log file).
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID rawData);

namespace platform {

// The program's message table: the text of an event id with %1..%99 insert
// places, or nullptr. Used for the syslog copy; without a table the inserts
// are joined with blanks.
using EventMessageLookup = const wchar_t* (*)(DWORD eventId);
void SetEventMessageLookup(EventMessageLookup lookup);

// The log whose entries the source writes: the log under whose key the
// source is registered, "Application" when it is registered nowhere.
std::wstring EventLogOfSource(LPCWSTR source);

}  // namespace platform
