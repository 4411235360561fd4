// Event-log entries written to the log while no service object gives them
// an event source (the service object defines ReportServiceEvent itself).
#include "runner/ServiceEvents.h"

#include "Framework/Debug.h"

__attribute__((weak)) uint32_t ReportServiceEvent(uint16_t, uint32_t, uint32_t eventId, TStrings<wchar_t> inserts,
                                                  Ref<Buffer<unsigned char>>) {
    TString<wchar_t> line;
    for (uint32_t i = 0; i < inserts.GetCount(); ++i) {
        if (i > 0) line += L"|";
        line += inserts[i];
    }
    Debug::Print(L"Event 0x%08X: %ls", eventId, line.GetString());
    return 0;
}

TString<wchar_t> FormatUnsigned(uint32_t value) {
    return TString<wchar_t>::Formatted(L"%u", value);
}
