// What the framework offers the desktop application besides the rest: dates
// for date pickers and their SYSTEMTIME conversions, buffers from strings,
// double-NUL lists, and the user's special folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "Framework/FileSystem.h"
#include "Framework/Time.h"
#include "platform/shell.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZoneScope.h"

namespace {

// Checks that dates, strings and lists turn into the forms a desktop program hands to the system.
// The date tests go through CDateTime and CDate under a ZoneScope, and this helper compares only
// the six calendar and clock fields, so weekday and milliseconds may differ. The buffer tests
// count elements exactly, because a missing or extra NUL changes what a reader of the list sees.
// The folder test points the environment at a temporary root first.
bool Same(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

}  // namespace

TEST(PickerDates, SystemTimesConvertBothWaysWithoutAZoneShift) {
    ZoneScope zone("America/New_York");  // a zone must not change anything here
    // SYSTEMTIME puts the weekday before the day of the month: {1970, 1, 4, 1, ...} is Thursday,
    // January 1.
    struct Row {
        SYSTEMTIME time;
        int64_t seconds;
    } rows[] = {
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 0},
        {{2000, 1, 6, 1, 0, 0, 0, 0}, 946684800},
        {{2009, 3, 2, 3, 10, 5, 0, 0}, 1236074700},
        {{2038, 1, 2, 19, 3, 14, 7, 0}, 2147483647},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(SystemTimeToUnixTime(row.time), row.seconds);
        SYSTEMTIME back = CDateTime(static_cast<uint64_t>(row.seconds)).ToSystemTime();
        EXPECT_TRUE(Same(back, row.time)) << back.wYear << "-" << back.wMonth << "-" << back.wDay;
    }
    // Weekday and milliseconds do not count.
    SYSTEMTIME odd{2000, 1, 3, 1, 0, 0, 0, 999};
    // The row above gives the same day weekday 6; here it is 3, and the 999 ms do not round up to
    // the next second.
    EXPECT_EQ(SystemTimeToUnixTime(odd), 946684800);
    // Beyond 2038 the conversion goes on (a wider range than 32-bit seconds).
    SYSTEMTIME later = CDateTime(static_cast<uint64_t>(4102444800ull)).ToSystemTime();
    EXPECT_EQ(later.wYear, 2100);
}

TEST(PickerDates, ADateIsLocalMidnight) {
    {
        ZoneScope zone("UTC");
        EXPECT_EQ(CDate(1, 1, 1970).GetValue(), 0u);
        // The day comes first: (2, 1, 1970) is January 2, one day of 86400 seconds after the
        // epoch.
        EXPECT_EQ(CDate(2, 1, 1970).GetValue(), 86400u);
    }
    {
        ZoneScope zone("Asia/Tokyo");  // 9 hours east of UTC: _timezone is -32400
        EXPECT_EQ(CDate(2, 1, 1970).GetValue(), 86400u + 32400u);  // minus _timezone
    }
    CDate d(5, 3, 2009);
    EXPECT_TRUE(d.IsKindOf("CDate"));
    // The kind test accepts base classes too and ignores case.
    EXPECT_TRUE(d.IsKindOf("cdatetime"));
    EXPECT_TRUE(CDateTime(static_cast<uint64_t>(5)) == static_cast<uint64_t>(5));
    EXPECT_TRUE(CTime(5) != 6);
    EXPECT_FALSE(CTime(5) != 5);
}

TEST(DesktopHelpers, BuffersFromStringsAndDoubleNulLists) {
    Ref<Buffer<char>> bytes = Buffer<char>::FromString(TString<char>("abc"));
    ASSERT_EQ(bytes->GetCount(), 3u);
    EXPECT_EQ(std::string(bytes->GetData(), 3), "abc");
    // An empty string still gives a buffer object, not a null reference.
    EXPECT_EQ(Buffer<char>::FromString(TString<char>())->GetCount(), 0u);

    TStrings<wchar_t> filters;
    filters.Add(L"XML File");
    filters.Add(L"*.xml");
    Ref<Buffer<wchar_t>> list = filters.ToMultiString();
    // The length is given because the constructor would otherwise stop at the first NUL: 8 + 1 + 5
    // + 1 characters for the two entries, plus 1 closing NUL, make 16.
    std::wstring expected(L"XML File\0*.xml\0\0", 16);
    ASSERT_EQ(list->GetCount(), expected.size());
    EXPECT_EQ(std::wstring(list->GetData(), list->GetCount()), expected);
    // An empty list is just the closing NUL.
    EXPECT_EQ(TStrings<wchar_t>().ToMultiString()->GetCount(), 1u);
}

TEST(DesktopHelpers, SpecialFolderIsMadeOnRequest) {
    TempRoot root;
    std::string config = root / "config/home";
    ScopedEnv env("XDG_CONFIG_HOME", config.c_str());
    // Neither config nor home exists yet, so the call below has to make both levels.
    EXPECT_FALSE(FileSystem::Path::Exists(TString<char>(config.c_str()).ToWide().GetString()));
    Ref<FileSystem::Path> made = FileSystem::Path::GetSpecialFolder(CSIDL_APPDATA, true, SHGFP_TYPE_CURRENT);
    ASSERT_TRUE(made);
    EXPECT_EQ(std::string(made->GetFullPath().ToUtf8().GetString()), config + "/");
    EXPECT_TRUE(FileSystem::Path::Exists(made->GetFullPath().GetString()));
}
