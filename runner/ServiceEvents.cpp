// Helpers of the runner's event-log entries (ReportServiceEvent itself is the
// service object's, in ProcessService.cpp).
#include "runner/ServiceEvents.h"


TString<wchar_t> FormatUnsigned(uint32_t value) {
    return TString<wchar_t>::Formatted(L"%u", value);
}
