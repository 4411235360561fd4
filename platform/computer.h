// The computer's names (GetComputerNameExW). The NetBIOS form is the host
// name cut at its first '.', upper-cased, at most 15 characters, as accounts
// are qualified with it.
#pragma once

#include "platform/types.h"

enum COMPUTER_NAME_FORMAT {
    ComputerNameNetBIOS = 0,
    ComputerNameDnsHostname = 1,
};

// Size-then-fill: with a buffer of *size characters that is too small (the
// name and its NUL), fails with ERROR_MORE_DATA (234) and sets *size to the
// characters needed; on success *size is the name's length without the NUL.
// Other formats than the two above fail with ERROR_INVALID_PARAMETER.
BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size);
