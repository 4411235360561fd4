/*
 * Logs a failure only when its text differs from the line logged last.
 */
#include "Framework/RecurringFailure.h"

#include "Framework/Debug.h"

void RecurringFailure::Ignore(const TString<wchar_t>& what, const TString<wchar_t>& reason) {
    // Null texts become empty ones, since %ls needs a valid pointer.
    TString<wchar_t> line = TString<wchar_t>::Formatted(L"%ls: %ls, ignoring", what.GetString() ? what.GetString() : L"",
                                                        reason.GetString() ? reason.GetString() : L"");
    if (line == m_last) return;
    Debug::Print(L"%ls", line.GetString());
    m_last = line;
}
