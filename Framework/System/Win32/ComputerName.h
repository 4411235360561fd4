// The local computer's name as the server reports and keys it.
#pragma once

#include "Framework/String.h"

// The NetBIOS name of the local computer (upper case, at most 15
// characters); the empty text when it cannot be read.
TString<wchar_t> GetLocalComputerName();
