// CEventLog: writes entries to the event log under one event source, and
// installs and removes event sources in the registry (HKEY_LOCAL_MACHINE
// "SYSTEM\CurrentControlSet\Services\EventLog\<log>\<source>").
//
// No operation throws; failures return false with the system error in
// GetLastError, and the source installation logs its failures. One object
// may be shared by threads for Report once Register has run.
#pragma once

#include "Framework/Object.h"
#include "platform/eventlog.h"

class CEventLog : public Object {
    KV_DECLARE_CLASS(CEventLog, Object)
public:
    CEventLog();
    ~CEventLog() override;
    CEventLog(const CEventLog&) = delete;
    CEventLog& operator=(const CEventLog&) = delete;

    // RegisterEventSourceW(server, source); true when a handle was returned.
    BOOL Register(const wchar_t* serverName, const wchar_t* sourceName);
    // ReportEventW with the registered source and these arguments.
    BOOL Report(uint16_t type, uint16_t category, uint32_t eventId, PSID userSid, uint16_t numStrings,
                uint32_t dataSize, const wchar_t** strings, void* data);

    // Writes the four values of the source's key (message file paths stored
    // unexpanded). False for a null or empty argument or a failed write.
    static BOOL InstallSource(const wchar_t* logName, const wchar_t* sourceName, const wchar_t* messageFile,
                              uint32_t categoryCount);
    static BOOL UninstallSource(const wchar_t* logName, const wchar_t* sourceName);

private:
    HANDLE m_source;
};
