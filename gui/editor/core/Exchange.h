// The conversions of the editor's data exchange that need no widget: number
// fields read strictly into 64 bits and range-checked before the value is
// narrowed to the member's width, so 70000 is refused for a 16-bit port and
// never becomes 4464.
#pragma once

#include <cstdint>

#include "gui/shell/core/FrameRules.h"

// The text as a signed decimal number (blanks around it allowed, a sign,
// nothing else) in min..max. NotANumber for any other text or a number that
// does not fit in 64 bits; OutOfRange for a number outside min..max.
FieldResult ParseNumber(const TString<wchar_t>& text, int64_t min, int64_t max, int64_t* value);
// The same for unsigned fields (no sign taken but a leading '+').
FieldResult ParseUnsignedNumber(const TString<wchar_t>& text, uint64_t min, uint64_t max, uint64_t* value);
