/*
 * Reads number fields in two stages. Digits checks the form of the whole text and yields a sign
 * and a 64-bit magnitude; the two parsers then apply the sign and the range. The output value is
 * written only when the result is Ok, so a caller's old value survives a refused field.
 */
#include "gui/editor/core/Exchange.h"

#include <cwctype>

namespace {

// The digits between blanks; false when there are none or something else
// stands there. negative: a '-' came first.
bool Digits(const TString<wchar_t>& text, bool allowMinus, bool* negative, uint64_t* magnitude) {
    const wchar_t* p = text.GetString();
    if (!p) return false;
    while (*p && std::iswspace(static_cast<wint_t>(*p))) ++p;
    *negative = false;
    if (*p == L'+' || *p == L'-') {
        if (*p == L'-') {
            if (!allowMinus) return false;
            *negative = true;
        }
        ++p;
    }
    if (*p < L'0' || *p > L'9') return false;
    uint64_t value = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        uint64_t digit = static_cast<uint64_t>(*p - L'0');
        // Tests before multiplying, as unsigned arithmetic would wrap silently. With value
        // 1844674407370955161 a next digit of 5 gives exactly UINT64_MAX and passes, while 6 is
        // refused.
        if (value > (UINT64_MAX - digit) / 10) return false;  // does not fit in 64 bits
        value = value * 10 + digit;
    }
    while (*p && std::iswspace(static_cast<wint_t>(*p))) ++p;
    if (*p) return false;
    *magnitude = value;
    return true;
}

}  // namespace

FieldResult ParseNumber(const TString<wchar_t>& text, int64_t min, int64_t max, int64_t* value) {
    bool negative = false;
    uint64_t magnitude = 0;
    if (!Digits(text, true, &negative, &magnitude)) return FieldResult::NotANumber;
    int64_t number;
    if (negative) {
        if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return FieldResult::NotANumber;
        // INT64_MIN has a magnitude one above INT64_MAX, so it cannot be reached by negating an
        // int64_t and is returned directly.
        number = magnitude == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    } else {
        if (magnitude > static_cast<uint64_t>(INT64_MAX)) return FieldResult::NotANumber;
        number = static_cast<int64_t>(magnitude);
    }
    if (number < min || number > max) return FieldResult::OutOfRange;
    *value = number;
    return FieldResult::Ok;
}

FieldResult ParseUnsignedNumber(const TString<wchar_t>& text, uint64_t min, uint64_t max, uint64_t* value) {
    bool negative = false;
    uint64_t magnitude = 0;
    // Minus signs are refused here, so "-5" is NotANumber rather than OutOfRange.
    if (!Digits(text, false, &negative, &magnitude)) return FieldResult::NotANumber;
    if (magnitude < min || magnitude > max) return FieldResult::OutOfRange;
    *value = magnitude;
    return FieldResult::Ok;
}
