/*
 * Writes entries to the Windows event log through a source handle, and adds or removes the
 * registry key that describes a source. An object holds at most one handle: Register opens it,
 * Report passes it on and the destructor closes it. InstallSource and UninstallSource work on the
 * registry alone and build the key path the same way, so equal names reach the same key.
 */
#include "Framework/System/Win32/EventLog.h"

#include <cwchar>
#include <string>

#include "Framework/Debug.h"
#include "platform/registry.h"

namespace {

// Relative to HKEY_LOCAL_MACHINE; log "Application" and source "App" end the path in
// EventLog\Application\App.
std::wstring SourceKey(const wchar_t* logName, const wchar_t* sourceName) {
    return std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\") + logName + L"\\" + sourceName;
}

bool Empty(const wchar_t* s) { return !s || !*s; }

}  // namespace

CEventLog::CEventLog() : m_source(nullptr) {}

CEventLog::~CEventLog() {
    if (m_source) DeregisterEventSource(m_source);
    m_source = nullptr;
}

BOOL CEventLog::Register(const wchar_t* serverName, const wchar_t* sourceName) {
    // The old handle goes before the new one is opened, so a failed call leaves m_source null and
    // the earlier source closed.
    if (m_source) DeregisterEventSource(m_source);
    m_source = RegisterEventSourceW(serverName, sourceName);
    return m_source != nullptr;
}

BOOL CEventLog::Report(uint16_t type, uint16_t category, uint32_t eventId, PSID userSid, uint16_t numStrings,
                       uint32_t dataSize, const wchar_t** strings, void* data) {
    return ReportEventW(m_source, type, category, eventId, userSid, numStrings, dataSize, strings, data);
}

BOOL CEventLog::InstallSource(const wchar_t* logName, const wchar_t* sourceName, const wchar_t* messageFile,
                              uint32_t categoryCount) {
    if (Empty(logName) || Empty(sourceName) || Empty(messageFile)) return FALSE;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, SourceKey(logName, sourceName).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        Debug::Print(L"Could not create the registry key.");
        return FALSE;
    }
    // The registry takes string sizes in bytes with the NUL counted: 10 characters give 11 *
    // sizeof(wchar_t).
    DWORD pathBytes = static_cast<DWORD>((wcslen(messageFile) + 1) * sizeof(wchar_t));
    DWORD types = 7;
    DWORD categories = categoryCount;
    struct Item {
        const wchar_t* name;
        DWORD type;
        const void* data;
        DWORD size;
        const wchar_t* message;
    } items[] = {
        {L"EventMessageFile", REG_EXPAND_SZ, messageFile, pathBytes, L"Could not set the event message file."},
        {L"TypesSupported", REG_DWORD, &types, sizeof types, L"Could not set the supported types."},
        {L"CategoryMessageFile", REG_EXPAND_SZ, messageFile, pathBytes, L"Could not set the category message file."},
        {L"CategoryCount", REG_DWORD, &categories, sizeof categories, L"Could not set the category count."},
    };
    // The first failure ends the install; the key and the values already written stay.
    for (const auto& item : items) {
        if (RegSetValueExW(key, item.name, 0, item.type, static_cast<const BYTE*>(item.data), item.size) !=
            ERROR_SUCCESS) {
            Debug::Print(L"%ls", item.message);
            RegCloseKey(key);
            return FALSE;
        }
    }
    RegCloseKey(key);
    return TRUE;
}

BOOL CEventLog::UninstallSource(const wchar_t* logName, const wchar_t* sourceName) {
    if (Empty(logName) || Empty(sourceName)) return FALSE;
    // A key that does not exist fails too, so a second uninstall returns FALSE.
    if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, SourceKey(logName, sourceName).c_str()) != ERROR_SUCCESS) {
        Debug::Print(L"Could not open the registry key.");
        return FALSE;
    }
    return TRUE;
}
