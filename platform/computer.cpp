/*
 * Answers the Windows computer-name query from the Linux host name, filling the caller's buffer
 * only when the whole name and its NUL fit.
 */
#include "platform/computer.h"

#include <unistd.h>

#include <cwchar>
#include <string>

#include "platform/errors.h"
#include "platform/security.h"
#include "platform/textconv.h"

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring name;
    if (format == ComputerNameNetBIOS) {
        name = platform::LocalComputerName();
    } else if (format == ComputerNameDnsHostname) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
        std::string s(host);
        // Without a dot, find returns npos and substr keeps the whole name. "db7.lan" becomes
        // "db7", which needs a buffer of 4 and reports a length of 3.
        name = platform::text::FromUtf8(s.substr(0, s.find('.')));
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    wmemcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return TRUE;
}
