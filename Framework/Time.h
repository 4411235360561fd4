// CTime: a time of day (or a duration within a day) in whole seconds.
// CDateTime: a calendar date and time in whole seconds since 1970-01-01, with
// no time zone of its own: it holds wall-clock fields, either UTC (current
// UTC time, file times, HTTP dates) or local (current local time, dates of a
// definition), and is broken down and formatted as if it were UTC.
// MaxValue (all bits set) is an open end date, 0 an open start date.
//
// Formatting runs in the C locale (English names); "%#d" is "%-d".
#pragma once

#include <ctime>

#include "Framework/String.h"
#include "platform/types.h"

class CTime : public Object {
    KV_DECLARE_CLASS(CTime, Object)
public:
    CTime() : m_value(0) {}
    CTime(int64_t seconds) : m_value(seconds) {}
    CTime(const CTime& o) : Object(), m_value(o.m_value) {}
    CTime& operator=(const CTime& o) {
        m_value = o.m_value;
        return *this;
    }
    // Parses text with %H, %M, %S (two characters each); see the .cpp.
    CTime(const wchar_t* text, const wchar_t* format);

    // The current local time of day (daylight saving applied).
    static CTime Now();
    static CTime MinValue() { return CTime(0); }
    static CTime MaxValue() { return CTime(86400); }

    // value - (seconds mod 86400), wrapped into the day.
    CTime Subtract(int64_t seconds) const;
    int64_t GetValue() const { return m_value; }
    void SetValue(int64_t v) { m_value = v; }
    TString<wchar_t> Format(const wchar_t* format) const;

    bool operator==(const CTime& o) const { return m_value == o.m_value; }
    bool operator!=(const CTime& o) const { return m_value != o.m_value; }
    bool operator!=(int64_t seconds) const { return m_value != seconds; }
    bool operator<(const CTime& o) const { return m_value < o.m_value; }
    bool operator<=(const CTime& o) const { return m_value <= o.m_value; }
    bool operator>(const CTime& o) const { return m_value > o.m_value; }
    bool operator>=(const CTime& o) const { return m_value >= o.m_value; }

private:
    int64_t m_value;
};

class CDateTime : public Object {
    KV_DECLARE_CLASS(CDateTime, Object)
public:
    CDateTime() : m_value(0) {}
    CDateTime(uint64_t value) : m_value(value) {}
    CDateTime(const CDateTime& o) : Object(), m_value(o.m_value) {}
    CDateTime& operator=(const CDateTime& o) {
        m_value = o.m_value;
        return *this;
    }
    // From fields (month 1..12; a year >= 1900 is reduced by 1900). Without
    // utc, the fields are taken as local and the zone offset is applied.
    CDateTime(int day, int month, int year, int hour, int minute, int second, bool utc);
    explicit CDateTime(const FILETIME& ft);
    // Parses text with a strptime-like format (see the .cpp).
    CDateTime(const wchar_t* text, const wchar_t* format);
    static CDateTime Parse(const char* text, const char* format);

    static CDateTime NowGmt();
    static CDateTime NowLocal();
    static CDateTime MinValue() { return CDateTime(static_cast<uint64_t>(0)); }
    static CDateTime MaxValue() { return CDateTime(~static_cast<uint64_t>(0)); }
    // Seconds since 1970 of broken-down fields, no time zone applied.
    static uint64_t MakeTime(const struct tm& fields);

    // wcsftime of the value broken down as UTC (512 characters at most);
    // empty when it cannot be broken down (MaxValue).
    TString<wchar_t> Format(const wchar_t* format) const;
    TString<char> FormatUtf8(const char* format) const;
    // As FormatUtf8, with each "%z" first replaced by the local standard-time
    // offset from UTC as "hhmm" (daylight saving not applied).
    TString<char> Format(const char* format) const;
    struct tm GetTm() const;
    CDateTime Subtract(int64_t seconds) const { return CDateTime(m_value - static_cast<uint64_t>(seconds)); }
    int GetWeekOfYear() const;
    // The value as the UTC fields of a SYSTEMTIME (no time-zone shift), for
    // date and time pickers; all fields 0 when it cannot be broken down.
    SYSTEMTIME ToSystemTime() const;
    uint64_t GetValue() const { return m_value; }
    void SetValue(uint64_t v) { m_value = v; }

    bool operator==(const CDateTime& o) const { return m_value == o.m_value; }
    bool operator==(uint64_t seconds) const { return m_value == seconds; }
    bool operator!=(const CDateTime& o) const { return m_value != o.m_value; }
    bool operator<(const CDateTime& o) const { return m_value < o.m_value; }
    bool operator<=(const CDateTime& o) const { return m_value <= o.m_value; }
    bool operator>(const CDateTime& o) const { return m_value > o.m_value; }
    bool operator>=(const CDateTime& o) const { return m_value >= o.m_value; }

private:
    uint64_t m_value;
};

// A date without a time of day: the seconds of midnight of that day.
class CDate : public CDateTime {
    KV_DECLARE_CLASS(CDate, CDateTime)
public:
    CDate() = default;
    // Midnight of the day taken as local (month 1..12, a full year or years
    // since 1900): the CDateTime of those fields with the zone offset applied.
    CDate(int day, int month, int year) : CDateTime(day, month, year, 0, 0, 0, false) {}
};

// The seconds since 1970 of a SYSTEMTIME's fields without any time-zone
// shift (CDateTime::MakeTime); the day of the week and the milliseconds are
// not used.
int64_t SystemTimeToUnixTime(const SYSTEMTIME& time);
