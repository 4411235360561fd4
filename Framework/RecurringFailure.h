// A failure that may come back on every turn of a loop (a report every
// second, a poll of a server), logged once while it stays the same: a cause
// that lasts takes one line of the log, not one a turn.
//
// One object per loop; used by one thread at a time.
#pragma once

#include "Framework/String.h"

class RecurringFailure {
public:
    // Logs "WHAT: REASON, ignoring" unless that is the line logged last.
    void Ignore(const TString<wchar_t>& what, const TString<wchar_t>& reason);
    // The operation went through: its next failure is logged whatever it says.
    void Passed() { m_last = TString<wchar_t>(); }

private:
    TString<wchar_t> m_last;  // empty: none since the last pass
};
