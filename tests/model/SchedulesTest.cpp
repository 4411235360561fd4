// Schedules: day masks and their texts, the common fields with their
// defaults, and the kinds chosen by exact element names.
#include "ModelXml.h"
#include "model/Schedules.h"

using namespace Sprocklet;
using model_test::Load;
using model_test::Narrow;
using model_test::Print;

// A day's bit counts from Sunday: Su is 1, Mo 2, Tu 4, up to Sa 64. "Mo,Tu" is therefore 2 + 4 =
// 6, and "Sa,Su" is 64 + 1 = 65. Writing goes from Monday to Sunday, so 65 comes out as "Sa,Su"
// whichever order was read.
TEST(WeeklyDays, TextToMaskAndBack) {
    struct Row {
        const char* text;
        uint32_t mask;
        const char* written;
    } rows[] = {
        {"Mo,Tu", 6, "Mo,Tu"},
        {"mo,TU", 6, "Mo,Tu"},
        {"Mo, Tu", 2, "Mo"},  // pieces are not trimmed
        {"Sun", 0, "None"},
        {"Sa,Su", 65, "Sa,Su"},
        {"Su,Sa", 65, "Sa,Su"},
        {"", 127, "Every"},
        {"Every", 127, "Every"},
        {"None", 0, "None"},
        {"every", 0, "None"},  // keywords are case-sensitive
        {"NONE", 0, "None"},
        {",,Fr,", 32, "Fr"},
        {"Mo,Tu,We,Th,Fr,Sa,Su", 127, "Every"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // A piece that names no day adds no bit and doesn't fail the parse, so "Sun" ends at 0.
        // Only empty text and the exact word "Every" mean all seven days.
        uint32_t mask = Schedule::Weekly::StringToDays(FromUtf8(row.text));
        EXPECT_EQ(mask, row.mask);
        // The text is written from the mask just parsed, not from the row's, so each row checks
        // the whole trip and shows the normalised spelling.
        EXPECT_EQ(Narrow(Schedule::Weekly::DaysToString(mask)), row.written);
    }
    // Bits above Saturday are not written.
    EXPECT_EQ(Narrow(Schedule::Weekly::DaysToString(2 | 0x80)), "Mo");
}

// Day n is bit n - 1, so "10" sets 1 << 9. Unlike the weekly parser, text that sets no day means
// all 31 days (0x7fffffff); only the exact word "None" gives 0. Neighbouring days are written as a
// range, which turns "1,2" into "1-2".
TEST(MonthlyDays, TextToMaskAndBack) {
    struct Row {
        const char* text;
        uint32_t mask;
        const char* written;
    } rows[] = {
        {"1-5,10,31", 0x1fu | (1u << 9) | (1u << 30), "1-5,10,31"},
        {"1,2", 3, "1-2"},
        {"1", 1, "1"},
        {"32", 0x7fffffff, "Every"},
        {"0", 0x7fffffff, "Every"},
        {"5-", 0x7fffffff, "Every"},  // the range ends at 0: nothing set
        {"5-3", 0x7fffffff, "Every"},
        {"every", 0x7fffffff, "Every"},
        {"None", 0, "None"},
        {"none", 0x7fffffff, "Every"},
        {"", 0x7fffffff, "Every"},
        {"30-", 0x7fffffff, "Every"},
        {"28-1-2", 0xf8000000u, "28-32"},  // three parts: the range ends at 32
        {"1-3,5-7,9", 0x177, "1-3,5-7,9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // A lone number outside 1 to 31 is dropped, but a range can reach bit 31: "28-1-2" runs
        // from 28 to 32 and sets bits 27 to 31, which is 0xf8000000.
        uint32_t mask = Schedule::Monthly::StringToDays(FromUtf8(row.text));
        EXPECT_EQ(mask, row.mask);
        EXPECT_EQ(Narrow(Schedule::Monthly::DaysToString(mask)), row.written);
    }
}

// Ranges that start at or below day 0 once shifted a bit by a negative
// amount, and very long ranges looped over every number up to their end.
// Days now wrap into the mask's 32 bits and a range covers 32 days at most.
TEST(MonthlyDays, RangesNeverShiftOutOfTheMaskNorRunLong) {
    // The bit is (day - 1) modulo 32. In "0-3", day 0 lands on bit 31 and days 1 to 3 on bits 0 to
    // 2, giving 0x80000007. For 2147483647, 2147483646 modulo 32 is 30, so it is written as day
    // 31.
    struct Row {
        const char* text;
        uint32_t mask;
        const char* written;
    } rows[] = {
        {"-", 0x80000000u, "32"},                // day 0 wraps to bit 31
        {"0-3", 0x80000007u, "1-3,32"},
        {"1-2147483647", 0xffffffffu, "1-32"},  // 32 days, then it stops
        {"2147483647-2147483647", 1u << 30, "31"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        uint32_t mask = Schedule::Monthly::StringToDays(FromUtf8(row.text));
        EXPECT_EQ(mask, row.mask);
        EXPECT_EQ(Narrow(Schedule::Monthly::DaysToString(mask)), row.written);
    }
}

// Of the six child elements, "daily" and "AbstractSchedule" match no kind and are skipped without
// failing the load. The second Weekly is therefore item 3, not 5.
TEST(Schedules, KindsWithTheirDefaults) {
    Ref<Schedules> list = Load<Schedules>(
        "<Schedules><Daily/><Weekly/><Monthly/><daily/><AbstractSchedule/><Weekly Days=\"Mo\"/></Schedules>");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetCount(), 4u);
    auto daily = Ref<Schedule::Daily>::CastFrom(list->ItemAt(0));
    auto weekly = Ref<Schedule::Weekly>::CastFrom(list->ItemAt(1));
    auto monthly = Ref<Schedule::Monthly>::CastFrom(list->ItemAt(2));
    auto monday = Ref<Schedule::Weekly>::CastFrom(list->ItemAt(3));
    // The fields below are read through these references, so a wrong kind has to end the test
    // here.
    ASSERT_TRUE(daily && weekly && monthly && monday);
    EXPECT_EQ(daily->Every, 1);
    EXPECT_EQ(weekly->Days, 127u);
    EXPECT_EQ(monthly->Days, 0x7fffffffu);
    EXPECT_EQ(monday->Days, 2u);
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        AbstractSchedule* s = list->ItemAt(i).Get();
        EXPECT_EQ(s->GetOwner(), list.Get());
        EXPECT_TRUE(s->Enabled);
        EXPECT_EQ(s->StartDate, CDateTime::MinValue());
        EXPECT_EQ(s->EndDate, CDateTime::MaxValue());
        EXPECT_EQ(s->StartTime.GetValue(), 0);
        // The default end is 24 * 3600, the end of the day, not 0. It prints as "00:00:00", the
        // same text as the start time's 0.
        EXPECT_EQ(s->EndTime.GetValue(), 86400);
        EXPECT_EQ(s->Repetitions, -1);
        EXPECT_TRUE(s->IsKindOf("AbstractSchedule"));
    }
    // StartDate and EndDate are left out while they hold their minimum and maximum. Each kind
    // writes its own fields before the common ones.
    EXPECT_EQ(Print(list.Get()),
              "<Schedules>"
              "<Daily Every=\"1\" Description=\"\" Enabled=\"true\" StartTime=\"00:00:00\" EndTime=\"00:00:00\" "
              "Repetitions=\"-1\" />"
              "<Weekly Every=\"1\" Days=\"Every\" Description=\"\" Enabled=\"true\" StartTime=\"00:00:00\" "
              "EndTime=\"00:00:00\" Repetitions=\"-1\" />"
              "<Monthly Every=\"1\" Days=\"Every\" Description=\"\" Enabled=\"true\" StartTime=\"00:00:00\" "
              "EndTime=\"00:00:00\" Repetitions=\"-1\" />"
              "<Weekly Every=\"1\" Days=\"Mo\" Description=\"\" Enabled=\"true\" StartTime=\"00:00:00\" "
              "EndTime=\"00:00:00\" Repetitions=\"-1\" />"
              "</Schedules>");
}

// The same string is the input and the expected output, so its attribute order and spacing must
// stay those of the writer.
TEST(Schedules, FieldsRoundTrip) {
    const char* xml =
        "<Schedules><Monthly Every=\"2\" Days=\"1-5,10,31\" Description=\"Nightly run\" Enabled=\"false\" "
        "StartDate=\"2024-03-01\" EndDate=\"2024-12-31\" StartTime=\"08:00:00\" EndTime=\"17:30:15\" "
        "Repetitions=\"3\" /></Schedules>";
    Ref<Schedules> list = Load<Schedules>(xml);
    ASSERT_TRUE(list);
    auto monthly = Ref<Schedule::Monthly>::CastFrom(list->ItemAt(0));
    ASSERT_TRUE(monthly);
    EXPECT_EQ(monthly->Every, 2);
    EXPECT_FALSE(monthly->Enabled);
    EXPECT_EQ(Narrow(monthly->Description), "Nightly run");
    EXPECT_EQ(Narrow(monthly->StartDate.Format(L"%Y-%m-%d")), "2024-03-01");
    // Times are held as seconds since midnight: 08:00:00 is 28800 and 17:30:15 is 63015.
    EXPECT_EQ(monthly->StartTime.GetValue(), 8 * 3600);
    EXPECT_EQ(monthly->EndTime.GetValue(), 17 * 3600 + 30 * 60 + 15);
    EXPECT_EQ(monthly->Repetitions, 3);
    EXPECT_EQ(Print(list.Get()), xml);
}

// An end of "00:00:00" reads as 86400, whether or not a start is given. An end before the start is
// kept as it stands, and so is an Every of 0 or -4. "maybe" is no boolean, so Enabled keeps its
// default of true.
TEST(Schedules, TimesEveryAndBooleansAsWritten) {
    struct Row {
        const char* attributes;
        int64_t start, end;
        int32_t every;
        bool enabled;
    } rows[] = {
        {"StartTime=\"08:00:00\" EndTime=\"00:00:00\"", 8 * 3600, 86400, 1, true},
        {"EndTime=\"00:00:00\"", 0, 86400, 1, true},
        {"StartTime=\"10:00:00\" EndTime=\"09:00:00\"", 10 * 3600, 9 * 3600, 1, true},
        {"Every=\"0\" Enabled=\"NO\"", 0, 86400, 0, false},
        {"Every=\"-4\" Enabled=\"yes\"", 0, 86400, -4, true},
        {"Enabled=\"maybe\"", 0, 86400, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attributes);
        std::string xml = std::string("<Schedules><Daily ") + row.attributes + "/></Schedules>";
        Ref<Schedules> list = Load<Schedules>(xml.c_str());
        ASSERT_TRUE(list);
        auto daily = Ref<Schedule::Daily>::CastFrom(list->ItemAt(0));
        ASSERT_TRUE(daily);
        EXPECT_EQ(daily->StartTime.GetValue(), row.start);
        EXPECT_EQ(daily->EndTime.GetValue(), row.end);
        EXPECT_EQ(daily->Every, row.every);
        EXPECT_EQ(daily->Enabled, row.enabled);
        // Every below 1 is written as 1.
        std::string printed = Print(list.Get());
        // Only the rows with Every below 1 check the written number; for the others it is enough
        // that the attribute is there.
        EXPECT_NE(printed.find(row.every < 1 ? "Every=\"1\"" : "Every=\""), std::string::npos) << printed;
    }
}

// Fields given as child elements load like attributes: "Tu" sets bit 2, which is 4.
TEST(Schedules, ChildElementsAndNullElement) {
    Ref<Schedules> list = Load<Schedules>(
        "<Schedules><Weekly><Days>Tu</Days><Repetitions>4</Repetitions></Weekly></Schedules>");
    ASSERT_TRUE(list);
    auto weekly = Ref<Schedule::Weekly>::CastFrom(list->ItemAt(0));
    ASSERT_TRUE(weekly);
    EXPECT_EQ(weekly->Days, 4u);
    EXPECT_EQ(weekly->Repetitions, 4);
    // Loading from null reports failure and also empties the list; the old items don't stay. The
    // weekly schedule is still used afterwards through its own reference.
    EXPECT_FALSE(list->Load(nullptr));
    EXPECT_EQ(list->GetCount(), 0u);
    EXPECT_FALSE(weekly->Load(nullptr));
}
