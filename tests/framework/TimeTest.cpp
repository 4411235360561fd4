// Times of day and calendar dates: the day-count rule, parsing, formatting
// and the current time in different time zones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "Framework/Time.h"
#include "tests/support/ZoneScope.h"

namespace {

// "%#d" prints the day without a leading zero, so 6 November comes out as "6 Nov", while parsing
// with it takes "6" and "06" alike. The closing GMT is plain text and converts nothing.
const wchar_t* const kHttpFormat = L"%a, %#d %b %Y %H:%M:%S GMT";

// The text is copied into a std::string because the temporary that ToUtf8 returns ends with this
// statement.
std::string Narrow(const TString<wchar_t>& s) { return s.ToUtf8().GetString(); }

// Takes expected values from the C library, so that CDateTime is not checked against itself.
// timegm reads the fields as UTC, which keeps the result the same under the zones that NowAndZones
// sets. Month and year are given as people write them and shifted here: 5 March 2024 becomes
// tm_year 124 and tm_mon 2.
uint64_t Gm(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<uint64_t>(timegm(&t));
}

// The rows fix how incomplete or loose texts are read: an upper-case month name matches, a weekday
// name is passed over without moving the date, and fields that the format lacks count as zero.
// With the day left at 0, "2024-03" lands one day before 1 March, on 29 February 2024.
TEST(CDateTime, ParsesAndFormatsDates) {
    struct Row {
        const wchar_t* text;
        const wchar_t* format;
        uint64_t expected;
    } rows[] = {
        {L"2024-03-05", L"%Y-%m-%d", Gm(2024, 3, 5)},
        {L"Sun, 6 Nov 1994 08:49:37 GMT", kHttpFormat, Gm(1994, 11, 6, 8, 49, 37)},
        {L"Sun, 06 Nov 1994 08:49:37 GMT", kHttpFormat, Gm(1994, 11, 6, 8, 49, 37)},
        {L"Thu, 01 Jan 1970 00:00:00 GMT", kHttpFormat, 0},
        {L"06-NOV-94 08:49", L"%d-%b-%y %H:%M", Gm(1994, 11, 6, 8, 49)},
        {L"01/02/49", L"%m/%d/%y", Gm(2049, 1, 2)},
        {L"01/02/50", L"%m/%d/%y", Gm(1970, 1, 2)},  // 1950 counts as 1970
        {L"2024-12-31 23:59:59", L"%Y-%m-%d %H:%M:%S", Gm(2024, 12, 31, 23, 59, 59)},
        {L"Mon 2024-07-01", L"%w %Y-%m-%d", Gm(2024, 7, 1)},
        {L"2024-03", L"%Y-%m-%d", Gm(2024, 3, 1) - 86400},  // day not read counts as 0
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.text));
        EXPECT_EQ(CDateTime(row.text, row.format).GetValue(), row.expected);
    }
    EXPECT_EQ(CDateTime::Parse("2024-03-05", "%Y-%m-%d").GetValue(), Gm(2024, 3, 5));

    CDateTime day(L"2024-03-05", L"%Y-%m-%d");
    EXPECT_EQ(Narrow(day.Format(L"%Y-%m-%d")), "2024-03-05");
    EXPECT_EQ(Narrow(day.Format(L"%Y-%m-%d %H:%M:%S")), "2024-03-05 00:00:00");
    EXPECT_STREQ(day.FormatUtf8("%d %B %Y").GetString(), "05 March 2024");
    // Reading "06" and printing "6" means that a header date need not come back byte for byte. The
    // 16 November case below shows that two-digit days stay whole.
    CDateTime http(L"Sun, 06 Nov 1994 08:49:37 GMT", kHttpFormat);
    EXPECT_EQ(Narrow(http.Format(kHttpFormat)), "Sun, 6 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(Narrow(CDateTime(Gm(2024, 11, 16, 1, 2, 3)).Format(kHttpFormat)), "Sat, 16 Nov 2024 01:02:03 GMT");
}

TEST(CDateTime, DayCountRule) {
    // Every day from 1970 to 2105 counts as the calendar does.
    for (uint64_t t = 0; t < Gm(2105, 12, 31); t += 86400 + 3661) {
        // The loop steps by 90061 seconds, a day plus 1:01:01, so hours, minutes and seconds
        // change along with the date.
        time_t tt = static_cast<time_t>(t);
        struct tm f;
        gmtime_r(&tt, &f);
        // MakeTime must undo gmtime_r exactly. ASSERT ends the test at the first wrong date, which
        // keeps one broken rule from printing thousands of failures.
        ASSERT_EQ(CDateTime::MakeTime(f), t) << f.tm_year + 1900 << "-" << f.tm_mon + 1 << "-" << f.tm_mday;
    }
    // 2000 is a leap year; 2100 is not, and a date after its February
    // formats back to the same text.
    EXPECT_EQ(CDateTime(29, 2, 2000, 0, 0, 0, true).GetValue(), Gm(2000, 2, 29));
    // Arguments run day, month, year. 29 February lies between the two dates, hence two days and
    // not one.
    EXPECT_EQ(CDateTime(1, 3, 2000, 0, 0, 0, true).GetValue() - CDateTime(28, 2, 2000, 0, 0, 0, true).GetValue(),
              2u * 86400);
    EXPECT_EQ(Narrow(CDateTime(L"2100-03-01", L"%Y-%m-%d").Format(L"%Y-%m-%d")), "2100-03-01");
    // Years before 1970 count as 1970; years given as offsets from 1900 too.
    EXPECT_EQ(CDateTime(1, 6, 1969, 0, 0, 0, true).GetValue(), CDateTime(1, 6, 1970, 0, 0, 0, true).GetValue());
    EXPECT_EQ(CDateTime(5, 3, 124, 0, 0, 0, true).GetValue(), Gm(2024, 3, 5));
    // Field values past their range carry over.
    EXPECT_EQ(CDateTime(32, 1, 2024, 25, 0, 0, true).GetValue(), Gm(2024, 2, 2, 1));
}

TEST(CDateTime, LimitsAndWeeks) {
    // The largest value has all 64 bits set and stands outside the dates that can be broken into
    // fields: Format gives an empty text for it and GetTm gives zeroed years. The XML date tests
    // rely on that empty text for an open end date.
    EXPECT_EQ(CDateTime::MaxValue().GetValue(), ~0ull);
    EXPECT_TRUE(CDateTime::MaxValue().Format(L"%Y-%m-%d").IsEmpty());
    EXPECT_TRUE(CDateTime::MaxValue().Format(kHttpFormat).IsEmpty());
    EXPECT_EQ(Narrow(CDateTime::MinValue().Format(L"%Y-%m-%d %H:%M:%S")), "1970-01-01 00:00:00");
    EXPECT_EQ(CDateTime().GetValue(), 0u);
    EXPECT_TRUE(CDateTime(Gm(2024, 1, 1)).Format(L"").IsEmpty());
    EXPECT_EQ(CDateTime::MaxValue().GetTm().tm_year, 0);

    EXPECT_EQ(CDateTime(Gm(2024, 1, 1)).GetWeekOfYear(), 0);   // a Monday: before the first Sunday
    EXPECT_EQ(CDateTime(Gm(2024, 1, 7)).GetWeekOfYear(), 1);   // the first Sunday
    // Weeks begin on Sundays. 31 December is day 365 counted from 0 and a Tuesday (2), so (365 + 7
    // - 2) / 7 gives 52.
    EXPECT_EQ(CDateTime(Gm(2024, 12, 31)).GetWeekOfYear(), 52);
    // The fields follow struct tm: years from 1900, months from 0, weekdays from Sunday as 0, so a
    // Tuesday in March 2024 reads 124, 2 and 2.
    struct tm f = CDateTime(Gm(2024, 3, 5, 7, 8, 9)).GetTm();
    EXPECT_EQ(f.tm_year, 124);
    EXPECT_EQ(f.tm_mon, 2);
    EXPECT_EQ(f.tm_mday, 5);
    EXPECT_EQ(f.tm_wday, 2);
    EXPECT_EQ(f.tm_sec, 9);

    EXPECT_EQ(CDateTime(Gm(2024, 3, 5)).Subtract(86400).GetValue(), Gm(2024, 3, 4));
    // The amount is signed seconds, so subtracting -60 moves a minute forward.
    EXPECT_EQ(CDateTime(Gm(2024, 3, 5)).Subtract(-60).GetValue(), Gm(2024, 3, 5, 0, 1));
    EXPECT_TRUE(CDateTime(1) < CDateTime(2));
    EXPECT_TRUE(CDateTime(1) != CDateTime(2));
}

TEST(CDateTime, FromFileTime) {
    // Splits a count of 100-nanosecond ticks since 1601 into the two 32-bit halves of a FILETIME;
    // the first cast keeps the low half.
    auto ft = [](uint64_t v) {
        FILETIME f;
        f.dwLowDateTime = static_cast<DWORD>(v);
        f.dwHighDateTime = static_cast<DWORD>(v >> 32);
        return f;
    };
    EXPECT_EQ(CDateTime(ft(116444736000000000ull)).GetValue(), 0u);
    // 9999999 ticks is one short of a full second, so this shows that the fraction is cut off and
    // not rounded up.
    EXPECT_EQ(CDateTime(ft(124285853770000000ull + 9999999)).GetValue(), Gm(1994, 11, 6, 8, 49, 37));
    EXPECT_EQ(CDateTime(ft(0x8000000000000000ull)).GetValue(), 0u);  // not convertible
}

TEST(CTime, ParsesSubtractsAndFormats) {
    EXPECT_EQ(CTime(L"07:30:00", L"%H:%M:%S").GetValue(), 27000);
    EXPECT_EQ(CTime(L"23:59:59", L"%H:%M:%S").GetValue(), 86399);
    EXPECT_EQ(CTime(L"7:30", L"%H:%M").GetValue(), 7 * 3600);  // two characters each: "7:" is 7, "30" lands on ':'
    EXPECT_EQ(CTime(L"12", L"%H:%M:%S").GetValue(), 12 * 3600);
    EXPECT_EQ(CTime(L"", L"%H").GetValue(), 0);

    // The results fit one order of steps: reduce the seconds by whole days, subtract, then add a
    // day if the result is negative. 100 - 200 gives -100 and wraps to 86300; 86500 reduces to 100
    // and gives 0; 86400 reduces to 0, so the end-of-day value stays 86400.
    struct Row {
        int64_t value, seconds, expected;
    } rows[] = {
        {100, 200, 86300}, {100, 86500, 0}, {100, 100, 0}, {0, 1, 86399}, {500, -100, 600}, {86400, 86400, 86400},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.value) + " - " + std::to_string(row.seconds));
        EXPECT_EQ(CTime(row.value).Subtract(row.seconds).GetValue(), row.expected);
    }
    EXPECT_EQ(CTime::MinValue().GetValue(), 0);
    // One more than 23:59:59 (86399), so the maximum marks the end of the day.
    EXPECT_EQ(CTime::MaxValue().GetValue(), 86400);
    EXPECT_EQ(Narrow(CTime(27000).Format(L"%H:%M:%S")), "07:30:00");
    EXPECT_EQ(Narrow(CTime(L"07:30:00", L"%H:%M:%S").Format(L"%H:%M:%S")), "07:30:00");
}

// Reads the local and universal clocks until both were taken within one
// second of the system clock.
void NowPair(CDateTime& local, CDateTime& gmt) {
    // A second may tick over between the two readings and make their difference wrong by one, so a
    // pair is kept when the system clock shows the same second before and after. After ten failed
    // tries the last pair stands.
    for (int i = 0; i < 10; ++i) {
        time_t before = time(nullptr);
        gmt = CDateTime::NowGmt();
        local = CDateTime::NowLocal();
        if (time(nullptr) == before) return;
    }
}

TEST(CDateTime, NowAndZones) {
    struct Row {
        const char* zone;
        int64_t localMinusUtc;  // while the current rules apply
        int64_t zoneOffset;     // standard time, seconds west
    } rows[] = {
        {"UTC0", 0, 0},
        {"<+0530>-5:30", 19800, -19800},
        {"EST5", -18000, 18000},
        // Daylight saving all year round: one hour on top of standard time.
        {"STD5DST,J1/0,J365/25", -14400, 18000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.zone);
        // Set before the clocks are read, and inside the loop body so that its lifetime ends
        // before the next row's zone begins.
        ZoneScope zone(row.zone);
        CDateTime local, gmt;
        NowPair(local, gmt);
        // The unsigned difference wraps when local time is behind; the cast brings it back, for
        // EST5 to -18000.
        EXPECT_EQ(static_cast<int64_t>(local.GetValue() - gmt.GetValue()), row.localMinusUtc);
        uint64_t sys = static_cast<uint64_t>(time(nullptr));
        EXPECT_LE(gmt.GetValue(), sys);
        EXPECT_GE(gmt.GetValue() + 5, sys);

        // Fields taken as local: the zone's standard offset is subtracted.
        CDateTime utc(5, 3, 2024, 12, 0, 0, true);
        CDateTime notUtc(5, 3, 2024, 12, 0, 0, false);
        // In the last row this stays 18000 although the clocks differ by 14400: daylight saving
        // counts for NowLocal but not for fields taken as local.
        EXPECT_EQ(static_cast<int64_t>(utc.GetValue() - notUtc.GetValue()), row.zoneOffset);

        // Parsing and formatting never apply a zone.
        CDateTime parsed(L"2024-03-05", L"%Y-%m-%d");
        EXPECT_EQ(parsed.GetValue(), Gm(2024, 3, 5));
        EXPECT_EQ(Narrow(parsed.Format(L"%Y-%m-%d %H:%M")), "2024-03-05 00:00");

        time_t now = time(nullptr);
        struct tm lt;
        localtime_r(&now, &lt);
        int64_t expected = (lt.tm_hour * 60 + lt.tm_min) * 60 + lt.tm_sec;
        int64_t got = CTime::Now().GetValue();
        // The two readings may fall on either side of midnight. With 86399 expected and 1 read, (1
        // - 86399 + 86400) % 86400 is 2, not a large negative number.
        int64_t diff = (got - expected + 86400) % 86400;
        EXPECT_LE(diff, 5) << got << " vs " << expected;
    }
}

TEST(CDateTime, NowLocalFollowsTheCurrentDaylightSavingState) {
    // A real zone with seasons: the difference is the offset in effect now.
    ZoneScope zone("America/New_York");
    CDateTime local, gmt;
    NowPair(local, gmt);
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    EXPECT_EQ(static_cast<int64_t>(local.GetValue() - gmt.GetValue()), lt.tm_gmtoff);
    // Shows that the zone's rules were loaded: a process left on UTC would have 0 on both sides of
    // the check above and pass it.
    EXPECT_EQ(lt.tm_gmtoff, lt.tm_isdst ? -4 * 3600 : -5 * 3600);
}

}  // namespace
