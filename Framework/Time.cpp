// Times of day and calendar dates: counting, parsing and formatting.
//
// Dates are counted from calendar fields by the day-count rule below, never
// through the C library's mktime/timegm, so a value holds wall-clock fields
// without a time zone. Breaking a value down and formatting it treat it as
// UTC; formatting runs in the C locale so names are always English.
#include "Framework/Time.h"

#include <locale.h>

#include <clocale>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "platform/sysinfo.h"

namespace {

const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// A C locale object shared by every formatting call (never freed).
locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Gregorian leap years. Counting every fourth year alone would put 2100 a
// day off from the calendar that formatting uses, so a date written after
// February 2100 would not read back.
bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// _wtoi of at most n characters of text: leading blanks, an optional sign,
// digits up to the first other character.
int ReadNumber(const wchar_t* text, size_t n) {
    size_t i = 0;
    while (i < n && (text[i] == L' ' || (text[i] >= 9 && text[i] <= 13))) ++i;
    bool negative = false;
    if (i < n && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
    uint32_t value = 0;
    for (; i < n && text[i] >= L'0' && text[i] <= L'9'; ++i) value = value * 10 + static_cast<uint32_t>(text[i] - L'0');
    return static_cast<int>(negative ? 0u - value : value);
}

// How many characters a two-digit field takes: two, or one when the second
// is a blank (a day written without its leading zero) or the text ends.
size_t TwoDigitWidth(const wchar_t* text) {
    if (!text[0]) return 0;
    if (!text[1] || text[1] == L' ' || text[1] == L'\t') return 1;
    return 2;
}

// Up to n characters of text (fewer when it ends first).
size_t Available(const wchar_t* text, size_t n) {
    size_t i = 0;
    while (i < n && text[i]) ++i;
    return i;
}

int NameIndex(const wchar_t* text, size_t n, const char* const* names, int count) {
    if (n < 3) return -1;
    wchar_t lower[3];
    for (int i = 0; i < 3; ++i) {
        wchar_t c = text[i];
        lower[i] = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    }
    for (int i = 0; i < count; ++i)
        if (lower[0] == static_cast<wchar_t>(names[i][0]) && lower[1] == static_cast<wchar_t>(names[i][1]) &&
            lower[2] == static_cast<wchar_t>(names[i][2]))
            return i;
    return -1;
}

// 1 to 12, or -1.
int MonthFromName(const wchar_t* text, size_t n) {
    static const char* const names[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    int i = NameIndex(text, n, names, 12);
    return i < 0 ? -1 : i + 1;
}

// 0 (Sunday) to 6, or -1.
int WeekdayFromName(const wchar_t* text, size_t n) {
    static const char* const names[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    return NameIndex(text, n, names, 7);
}

// The format with "%#x" turned into what wcsftime understands here: for the
// numeric conversions '#' drops leading zeros ("%-x"); elsewhere it is
// ignored.
TString<wchar_t> TranslateFormat(const wchar_t* format) {
    TString<wchar_t> out;
    for (const wchar_t* p = format; *p; ++p) {
        out.Append(*p);
        if (*p != L'%' || !p[1]) continue;
        if (p[1] == L'%') {
            out.Append(*++p);
            continue;
        }
        if (p[1] == L'#') {
            ++p;
            if (p[1] && wcschr(L"dHIjmMSUwWyY", p[1])) out.Append(L'-');
        }
    }
    return out;
}

// Whether a value can be broken down: the range the system's 64-bit time
// functions cover (1970 up to the end of the year 3000).
const uint64_t kLargestBreakable = 32535215999ull;

bool BreakDown(uint64_t value, struct tm& out) {
    memset(&out, 0, sizeof out);
    if (value > kLargestBreakable) return false;
    time_t t = static_cast<time_t>(value);
    return gmtime_r(&t, &out) != nullptr;
}

TString<wchar_t> FormatFields(const struct tm& fields, const wchar_t* format) {
    if (!format || !*format) return TString<wchar_t>();
    TString<wchar_t> pattern = TranslateFormat(format);
    wchar_t buffer[512];
    size_t n = wcsftime_l(buffer, sizeof buffer / sizeof buffer[0], pattern.GetString(), &fields, CLocale());
    if (n == 0) return TString<wchar_t>();
    return TString<wchar_t>(buffer, static_cast<uint32_t>(n));
}

}  // namespace

// --- CTime -----------------------------------------------------------------

CTime::CTime(const wchar_t* text, const wchar_t* format) : m_value(0) {
    int hour = 0, minute = 0, second = 0;
    if (text && format) {
        const wchar_t* f = format;
        const wchar_t* t = text;
        while (*f && *t) {
            if (*f != L'%') {
                ++f;
                ++t;
                continue;
            }
            ++f;
            if (!*f) break;
            wchar_t directive = *f++;
            if (directive == L'H' || directive == L'M' || directive == L'S') {
                size_t n = Available(t, 2);
                int number = ReadNumber(t, n);
                if (directive == L'H')
                    hour = number;
                else if (directive == L'M')
                    minute = number;
                else
                    second = number;
                t += n;
            } else {
                ++t;
            }
        }
    }
    m_value = static_cast<int32_t>(static_cast<uint32_t>((hour * 60 + minute) * 60 + second));
}

CTime CTime::Now() {
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) return CTime();
    return CTime((static_cast<int64_t>(local.tm_hour) * 60 + local.tm_min) * 60 + local.tm_sec);
}

CTime CTime::Subtract(int64_t seconds) const {
    int64_t value = m_value - seconds % 86400;  // % truncates towards zero
    if (value < 0) value += 86400;
    return CTime(value);
}

TString<wchar_t> CTime::Format(const wchar_t* format) const {
    struct tm fields;
    memset(&fields, 0, sizeof fields);
    int64_t v = m_value;
    if (v < 0) v = 0;
    fields.tm_hour = static_cast<int>(v / 3600);
    fields.tm_min = static_cast<int>(v / 60 % 60);
    fields.tm_sec = static_cast<int>(v % 60);
    fields.tm_mday = 1;
    fields.tm_year = 70;
    return FormatFields(fields, format);
}

// --- CDateTime -------------------------------------------------------------

uint64_t CDateTime::MakeTime(const struct tm& fields) {
    int64_t year = static_cast<int64_t>(fields.tm_year) + 1900;
    if (year < 1970) year = 1970;
    // Leap days in [1970, year): those up to year - 1 less those up to 1969.
    auto leapsThrough = [](int64_t y) { return y / 4 - y / 100 + y / 400; };
    uint32_t days = static_cast<uint32_t>((year - 1970) * 365 + leapsThrough(year - 1) - leapsThrough(1969));
    int month = fields.tm_mon;
    for (int m = 0; m < month && m < 12; ++m) days += static_cast<uint32_t>(kMonthDays[m]);
    if (IsLeapYear(year) && month >= 2) days += 1;
    // 32-bit arithmetic, as an unsigned 32-bit count.
    uint32_t hours = static_cast<uint32_t>(fields.tm_hour) +
                     (days + static_cast<uint32_t>(fields.tm_mday)) * 24u - 24u;
    uint32_t seconds = (hours * 60u + static_cast<uint32_t>(fields.tm_min)) * 60u + static_cast<uint32_t>(fields.tm_sec);
    return seconds;
}

CDateTime::CDateTime(int day, int month, int year, int hour, int minute, int second, bool utc) : m_value(0) {
    struct tm fields;
    memset(&fields, 0, sizeof fields);
    fields.tm_mday = day;
    fields.tm_mon = month - 1;
    fields.tm_year = year >= 1900 ? year - 1900 : year;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    m_value = MakeTime(fields);
    if (!utc) {
        tzset();
        m_value -= static_cast<uint64_t>(static_cast<int64_t>(timezone));
    }
}

SYSTEMTIME CDateTime::ToSystemTime() const {
    SYSTEMTIME out{};
    // The whole 64-bit range of file times, wider than the 32-bit seconds of
    // the original conversion; values inside that range convert the same.
    if (m_value > 0x7FFFFFFFFFFFFFFFull / 10000000ull - 11644473600ull) return out;
    uint64_t ticks = (m_value + 11644473600ull) * 10000000ull;
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    if (!FileTimeToSystemTime(&ft, &out)) return SYSTEMTIME{};
    return out;
}

int64_t SystemTimeToUnixTime(const SYSTEMTIME& time) {
    struct tm fields;
    memset(&fields, 0, sizeof fields);
    fields.tm_sec = time.wSecond;
    fields.tm_min = time.wMinute;
    fields.tm_hour = time.wHour;
    fields.tm_mday = time.wDay;
    fields.tm_mon = time.wMonth - 1;
    fields.tm_year = time.wYear < 1900 ? time.wYear : time.wYear - 1900;
    fields.tm_isdst = 0;
    return static_cast<int64_t>(CDateTime::MakeTime(fields));
}

CDateTime::CDateTime(const FILETIME& ft) : m_value(0) {
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // File times past this are refused by the system's conversion.
    if (ticks > 0x7FFFFFFFFFFFFFFFull) return;
    const int64_t kEpochDelta = 11644473600LL;  // seconds from 1601 to 1970
    time_t t = static_cast<time_t>(static_cast<int64_t>(ticks / 10000000ull) - kEpochDelta);
    struct tm fields;
    if (!gmtime_r(&t, &fields)) return;
    m_value = MakeTime(fields);
}

CDateTime::CDateTime(const wchar_t* text, const wchar_t* format) : m_value(0) {
    struct tm fields;
    memset(&fields, 0, sizeof fields);
    if (text && format) {
        const wchar_t* f = format;
        const wchar_t* t = text;
        while (*f && *t) {
            if (*f != L'%') {
                ++f;
                ++t;
                continue;
            }
            ++f;
            if (*f == L'#') ++f;
            if (!*f) break;
            wchar_t directive = *f++;
            size_t n;
            switch (directive) {
                case L'H':
                case L'M':
                case L'S':
                case L'd':
                case L'm':
                case L'e': {
                    n = TwoDigitWidth(t);
                    int number = ReadNumber(t, n);
                    if (directive == L'H')
                        fields.tm_hour = number;
                    else if (directive == L'M')
                        fields.tm_min = number;
                    else if (directive == L'S')
                        fields.tm_sec = number;
                    else if (directive == L'd')
                        fields.tm_mday = number;
                    else
                        fields.tm_mon = number - 1;
                    break;
                }
                case L'Y':
                    n = Available(t, 4);
                    fields.tm_year = ReadNumber(t, n) - 1900;
                    break;
                case L'y': {
                    n = Available(t, 2);
                    int number = ReadNumber(t, n);
                    fields.tm_year = number < 50 ? number + 100 : number;
                    break;
                }
                case L'b':
                    n = Available(t, 3);
                    fields.tm_mon = MonthFromName(t, n) - 1;
                    break;
                case L'w':
                    n = Available(t, 3);
                    fields.tm_wday = WeekdayFromName(t, n);
                    break;
                case L'a':
                    n = Available(t, 3);
                    break;
                default:
                    n = 1;
                    break;
            }
            t += n;
        }
    }
    m_value = MakeTime(fields);
}

CDateTime CDateTime::Parse(const char* text, const char* format) {
    TString<wchar_t> wideText = FromUtf8(text);
    TString<wchar_t> wideFormat = FromUtf8(format);
    return CDateTime(wideText.GetString(), wideFormat.GetString());
}

CDateTime CDateTime::NowGmt() {
    time_t now = time(nullptr);
    struct tm fields;
    if (!gmtime_r(&now, &fields)) return CDateTime();
    return CDateTime(MakeTime(fields));
}

CDateTime CDateTime::NowLocal() {
    time_t now = time(nullptr);
    struct tm fields;
    if (!localtime_r(&now, &fields)) return CDateTime();
    return CDateTime(MakeTime(fields));
}

TString<wchar_t> CDateTime::Format(const wchar_t* format) const {
    struct tm fields;
    if (!BreakDown(m_value, fields)) return TString<wchar_t>();
    return FormatFields(fields, format);
}

TString<char> CDateTime::Format(const char* format) const {
    TString<wchar_t> wideFormat = FromUtf8(format);
    if (wideFormat.Find(L"%z") >= 0) {
        // The local standard-time offset, without daylight saving.
        tzset();
        long west = timezone;
        int hours = static_cast<int>(-west / 3600);
        int minutes = static_cast<int>((west < 0 ? -west : west) / 60 % 60);
        wideFormat.Replace(L"%z", TString<wchar_t>::Formatted(L"%0.2d%0.2d", hours, minutes).GetString());
    }
    return Format(wideFormat.GetString()).ToUtf8();
}

TString<char> CDateTime::FormatUtf8(const char* format) const {
    TString<wchar_t> wideFormat = FromUtf8(format);
    return Format(wideFormat.GetString()).ToUtf8();
}

struct tm CDateTime::GetTm() const {
    struct tm fields;
    BreakDown(m_value, fields);
    return fields;
}

int CDateTime::GetWeekOfYear() const { return Format(L"%U").ToLong(); }
