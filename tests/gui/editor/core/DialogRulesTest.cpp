// The sub-dialogs' rules without widgets: the texts of actions, events,
// rotation rules, outputs and schedules as tables; the copies the pages edit;
// the number fields; the check masks; the schedule editor's fields in two
// time zones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "gui/dialogs/core/DialogRules.h"
#include "tests/support/ScopedEnv.h"

using namespace DialogRules;
using namespace Sprocklet;

namespace {

// Gives UTF-8 text that gtest can compare with plain literals and print when a row fails.
std::string S(const TString<wchar_t>& text) { return text.ToUtf8().GetString(); }


Ref<Process> ProcessAt(const wchar_t* path) {
    Ref<Process> p = new Process();
    p->ProcessPath = path;
    return p;
}

// These small makers return the base type, so that different kinds of action fit one table column.
Ref<AbstractEventAction> Restart(uint32_t delay) {
    Ref<Action::Restart> a = new Action::Restart();
    a->Delay = delay;
    return Ref<AbstractEventAction>(a);
}
Ref<AbstractEventAction> Adjust(uint32_t priority) {
    Ref<Action::AdjustProcess> a = new Action::AdjustProcess();
    a->Priority = priority;
    return Ref<AbstractEventAction>(a);
}
// Gives the first program a path of its own, so the summary of a single program can be recognised.
// A count of 0 leaves the list empty.
Ref<AbstractEventAction> RunOf(int count) {
    Ref<Action::RunPrograms> a = new Action::RunPrograms();
    for (int i = 0; i < count; ++i) a->Add(ProcessAt(i == 0 ? L"C:\\tools\\first.exe" : L"other.exe"));
    return Ref<AbstractEventAction>(a);
}
Ref<AbstractEventAction> Mail(const wchar_t* to) {
    Ref<Action::SendEmail> a = new Action::SendEmail();
    a->To = to;
    return Ref<AbstractEventAction>(a);
}

// timegm reads the fields as UTC whatever TZ is set to, so expected values stay the same inside
// the time zone loops. struct tm counts years from 1900 and months from 0, hence the two
// subtractions.
int64_t Utc(int year, int month, int day, int h = 0, int m = 0, int s = 0) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return static_cast<int64_t>(timegm(&t));
}

}  // namespace

// The summary depends on the contents: a zero delay drops the "after a delay" part, and zero, one
// or several programs give three different sentences. A null action has empty texts but index 0,
// the same as a restart, so the index alone can't tell them apart.
TEST(ActionTexts, TypeAndSummaryOfEachKind) {
    struct Case {
        Ref<AbstractEventAction> action;
        const char* type;
        int index;
        const char* summary;
    } cases[] = {
        {Restart(5000), "Restart Process", 0, "Restart the process after a delay of '5000' ms"},
        {Restart(0), "Restart Process", 0, "Restart the process"},
        {Ref<AbstractEventAction>(new Action::ShutdownService()), "Shutdown Service", 1, "Shutdown the service"},
        {RunOf(3), "Run Programs", 2, "Run multiple programs"},
        {RunOf(1), "Run Programs", 2, "Run 'C:\\tools\\first.exe'"},
        {RunOf(0), "Run Programs", 2, "Run no programs"},
        {Adjust(0x8000), "Adjust Process", 3, "Adjust the process priority to 'Above Normal'"},
        {Adjust(0x100), "Adjust Process", 3, "Adjust the process priority to 'Realtime'"},
        {Adjust(0x1234), "Adjust Process", 3, "Adjust the process priority to 'Normal'"},
        {Mail(L"ops@example.org"), "Send Email", 4, "Send an email to 'ops@example.org'"},
        {Ref<AbstractEventAction>(), "", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S(GetActionTypeText(c.action)), c.type) << c.summary;
        EXPECT_EQ(FindActionTypeIndex(c.action), c.index) << c.summary;
        EXPECT_EQ(S(GetActionSummaryText(c.action)), c.summary);
    }
}

// The position follows the order of the priorities in the list, not their numeric values: 0x4000
// is at position 1, before 0x20 at 2.
TEST(ActionTexts, PriorityPositionsAndNames) {
    struct Case {
        uint32_t value;
        int index;
        const char* name;
    } cases[] = {{0x40, 0, "Idle"},      {0x4000, 1, "Below Normal"}, {0x20, 2, "Normal"},
                 {0x8000, 3, "Above Normal"}, {0x80, 4, "High"},   {0x100, 5, "Realtime"},
                 {0x1234, 3, "Normal"}};
    for (const Case& c : cases) {
        EXPECT_EQ(FindPriorityClassIndex(c.value), c.index) << c.value;
        EXPECT_EQ(S(PriorityName(c.value)), c.name) << c.value;
    }
}

// The index follows the list of event kinds. A null event gives empty text and index 0, which is
// also the index of a crash.
TEST(EventTexts, TypeIndexAndSummary) {
    struct Case {
        Ref<AbstractEvent> event;
        const char* type;
        int index;
    } cases[] = {
        {Ref<AbstractEvent>(new Event::Crash()), "Process Crashes", 0},
        {Ref<AbstractEvent>(new Event::HighCPU()), "High CPU Activity", 1},
        {Ref<AbstractEvent>(new Event::HighMemory()), "High Memory Consumption", 2},
        {Ref<AbstractEvent>(new Event::BeforeProcessStarts()), "Before Process Starts", 3},
        {Ref<AbstractEvent>(new Event::AfterProcessStarts()), "After Process Starts", 4},
        {Ref<AbstractEvent>(new Event::BeforeProcessStops()), "Before Process Stops", 5},
        {Ref<AbstractEvent>(new Event::AfterProcessStops()), "After Process Stops", 6},
        {Ref<AbstractEvent>(), "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S(GetEventTypeText(c.event)), c.type);
        EXPECT_EQ(FindEventTypeIndex(c.event), c.index) << c.type;
    }
    // The summary joins the type texts of the actions in the order they were added, without
    // details such as the delay or the recipient. An event with no actions gets a sentence instead
    // of an empty cell.
    Ref<AbstractEvent> event = new Event::Crash();
    EXPECT_EQ(S(GetEventSummaryText(event)), "No Actions Defined");
    event->Add(Restart(0));
    event->Add(Mail(L"a@b"));
    EXPECT_EQ(S(GetEventSummaryText(event)), "Restart Process -> Send Email");
}

TEST(OutputTexts, RotationAndOutputCells) {
    using namespace Output;
    Ref<Rotations::Size> size = new Rotations::Size();
    Ref<Rotations::Date> date = new Rotations::Date();
    // The doubled percent sign must come out exactly as typed. It would shrink to one if the
    // pattern were treated as a format string on its way into the summary.
    date->Format = L"%Y%%-%H";
    EXPECT_EQ(S(GetRotationTypeText(size)), "Size");
    EXPECT_EQ(FindRotationTypeIndex(date), 1);
    EXPECT_EQ(FindRotationTypeIndex(Ref<Rotations::AbstractRotation>()), 0);
    // A new size rotation already has a limit of 1048576 bytes, 1024 times 1024, so the summary
    // has a number before the user enters one.
    EXPECT_EQ(S(GetRotationSummaryText(size)), "Rotate when file is greater than 1048576 bytes.");
    EXPECT_EQ(S(GetRotationSummaryText(date)), "Rotate when the name, based on the format '%Y%%-%H', changes.");

    Ref<File> file = new File();
    file->Path = L"/var/log/app.log";
    file->Append = true;
    Ref<Network> net = new Network();
    struct Case {
        Ref<AbstractRedirection> output;
        const char* type, *target, *append, *rotation;
        int index;
    };
    // The append text belongs to files alone: a network output gets an empty cell, not "No". At
    // this point the file has no rotation object, which gives an empty rotation cell.
    std::vector<Case> cases = {
        {Ref<AbstractRedirection>(file), "File", "/var/log/app.log", "Yes", "", 0},
        {Ref<AbstractRedirection>(net), "Network", "", "", "", 1},
        {Ref<AbstractRedirection>(), "", "", "", "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S(GetOutputTypeText(c.output)), c.type);
        EXPECT_EQ(S(GetOutputTargetText(c.output)), c.target);
        EXPECT_EQ(S(GetOutputAppendText(c.output)), c.append);
        EXPECT_EQ(S(GetFileRotationTypes(c.output)), c.rotation);
        EXPECT_EQ(FindOutputTypeIndex(c.output), c.index);
    }
    // A rotation object without rules reads the same as no rotation object. With two rules their
    // types are joined by "or" in the order added.
    file->RotateOn = File::Rotation::Create(file.Get());
    EXPECT_EQ(S(GetFileRotationTypes(file)), "");
    file->RotateOn->Add(size);
    file->RotateOn->Add(date);
    EXPECT_EQ(S(GetFileRotationTypes(file)), "Size or Date");
}

TEST(ScheduleTexts, RecurrenceOfEachKind) {
    using namespace Schedule;
    // Days is a bit mask. 42 is 2 + 8 + 32, bits 1, 3 and 5, which are Monday, Wednesday and
    // Friday. 127 has all seven bits set and reads "every day".
    auto weekly = [](int every, uint32_t days) {
        Ref<Weekly> w = new Weekly();
        w->Every = every;
        w->Days = days;
        return Ref<AbstractSchedule>(w);
    };
    // Bit n stands for day n + 1 of the month. 0x4007 has bits 0, 1, 2 and 14, so days 1, 2, 3 and
    // 15, and neighbouring days are joined into "1-3". All 31 bits give "every day".
    auto monthly = [](int every, uint32_t days) {
        Ref<Monthly> m = new Monthly();
        m->Every = every;
        m->Days = days;
        return Ref<AbstractSchedule>(m);
    };
    auto daily = [](int every) {
        Ref<Daily> d = new Daily();
        d->Every = every;
        return Ref<AbstractSchedule>(d);
    };
    // An interval of 1 uses the short word and a larger one "Every n". An empty mask is written as
    // None, so the cell does not end after "on".
    struct Case {
        Ref<AbstractSchedule> schedule;
        const char* text;
        int index;
    } cases[] = {
        {daily(1), "Daily", 0},
        {daily(3), "Every 3 days", 0},
        {weekly(2, 42), "Every 2 weeks on Mo,We,Fr", 1},
        {weekly(1, 127), "Weekly on every day", 1},
        {weekly(1, 0), "Weekly on None", 1},
        {monthly(1, 0x4007), "Monthly on 1-3,15", 2},
        {monthly(4, 0x7fffffff), "Every 4 months on every day", 2},
        {monthly(1, 0), "Monthly on None", 2},
        {Ref<AbstractSchedule>(), "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S(GetScheduleRecurrenceText(c.schedule)), c.text);
        EXPECT_EQ(FindScheduleTypeIndex(c.schedule), c.index) << c.text;
    }
}

// The date range and time window texts are the same in every time zone:
// the values are broken down as UTC fields.
TEST(ScheduleTexts, DateRangeAndTimeWindowInTwoZones) {
    // In a TZ text the sign is reversed: NZST-12 is ahead of UTC and HST10 behind it. Read as
    // local time, 23:30 on 1 December would become the 2nd in the first, and midnight on 31 March
    // the 30th in the second. The loop would show either shift.
    for (const char* zone : {"UTC0", "NZST-12NZDT,M9.5.0,M4.1.0/3", "HST10"}) {
        ScopedTz tz(zone);
        Ref<Schedule::Daily> s = new Schedule::Daily();
        EXPECT_EQ(S(GetScheduleDateRangeText(s)), "") << zone;
        EXPECT_EQ(S(GetScheduleTimeWindowText(s)), "All Day") << zone;
        // With just an end date the text says "Ending". The schedule is then changed step by step,
        // so each check below depends on the assignments before it.
        s->EndDate = CDateTime(static_cast<uint64_t>(Utc(2027, 3, 31)));
        EXPECT_EQ(S(GetScheduleDateRangeText(s)), "Ending 03/31/27") << zone;
        s->StartDate = CDateTime(static_cast<uint64_t>(Utc(2026, 12, 1, 23, 30)));
        EXPECT_EQ(S(GetScheduleDateRangeText(s)), "12/01/26 untill 03/31/27") << zone;
        // The largest date stands for "no end", so the text goes back to the start date alone.
        s->EndDate = CDateTime::MaxValue();
        EXPECT_EQ(S(GetScheduleDateRangeText(s)), "12/01/26") << zone;
        // Times are seconds from midnight. The end has not been set yet and is 86400, a full day,
        // shown as 24:00:00 and not as 00:00:00.
        s->StartTime = CTime(8 * 3600 + 30 * 60);
        EXPECT_EQ(S(GetScheduleTimeWindowText(s)), "08:30:00 -> 24:00:00") << zone;
        s->EndTime = CTime(17 * 3600);
        EXPECT_EQ(S(GetScheduleTimeWindowText(s)), "08:30:00 -> 17:00:00") << zone;
    }
}

TEST(ScheduleFields, NewScheduleDefaultsWithoutAnyZoneShift) {
    for (const char* zone : {"UTC0", "NZST-12NZDT,M9.5.0,M4.1.0/3", "HST10"}) {
        ScopedTz tz(zone);
        // Late evening is chosen on purpose: in a zone ahead of UTC a local reading would already
        // be the next day.
        int64_t now = Utc(2026, 12, 13, 23, 45, 10);
        ScheduleFields f = LoadScheduleFields(Ref<AbstractSchedule>(), now);
        EXPECT_EQ(f.startDate, now) << zone;
        // The start keeps the time of day, while the default end is ten years later at midnight. A
        // null schedule leaves both check boxes off, and these dates are what the fields hold
        // until the user ticks them.
        EXPECT_EQ(f.endDate, Utc(2036, 12, 13)) << zone;
        EXPECT_EQ(f.startTime, 0);
        EXPECT_EQ(f.endTime, 86400);
        EXPECT_EQ(f.repetitions, -1);
        EXPECT_FALSE(f.useDates);
        EXPECT_FALSE(f.useTimes);
        // Ten years after 29 February 2028 there is no such day, so the 28th is taken instead of
        // rolling over into March. The noon in the input is dropped as well.
        EXPECT_EQ(DefaultEndDate(Utc(2028, 2, 29, 12)), Utc(2038, 2, 28)) << zone;
    }
}

TEST(ScheduleFields, ApplyKeepsEnabledAndRoundTripsTheEndOfTheDay) {
    Ref<Schedule::Weekly> s = new Schedule::Weekly();
    s->Enabled = false;
    s->Description = L"nightly";
    s->StartTime = CTime(3600);
    s->EndTime = CTime(86400);
    s->Repetitions = 4;
    // The schedule has times but no dates, so only the time box is on. The second argument
    // supplies the current moment for the default dates.
    ScheduleFields f = LoadScheduleFields(s, Utc(2026, 1, 1));
    EXPECT_TRUE(f.useTimes);
    EXPECT_FALSE(f.useDates);
    // The end time shown in a time picker is midnight and comes back as 86400.
    EXPECT_EQ(TimePickerSeconds(f.endTime), 0);
    // A time picker can't show 24:00, so 86400 goes in as 0. On the way back 0 as an end time must
    // mean the end of the day, or the window would end before it starts.
    f.endTime = EndTimeFromPicker(TimePickerSeconds(f.endTime));
    Ref<Schedule::Weekly> out = new Schedule::Weekly();
    // Enabled is not among the values that ApplyScheduleFields writes, so it is set by hand to
    // make the two texts comparable. The last check shows that later calls leave it alone too.
    out->Enabled = false;
    ApplyScheduleFields(f, out);
    // Comparing the saved texts also covers the description and the repetitions, which have no
    // check of their own here.
    EXPECT_EQ(SerializableObject::SaveToString(out.Get()), SerializableObject::SaveToString(s.Get()));

    // Dates past 2038 stay whole (64 bits); unchecked boxes clear the values.
    f.useDates = true;
    f.startDate = Utc(2040, 6, 1);
    f.endDate = Utc(2999, 12, 31);
    ApplyScheduleFields(f, out);
    EXPECT_EQ(out->StartDate.GetValue(), static_cast<uint64_t>(Utc(2040, 6, 1)));
    EXPECT_EQ(out->EndDate.GetValue(), static_cast<uint64_t>(Utc(2999, 12, 31)));
    f.useDates = false;
    f.useTimes = false;
    // The fields still hold the dates and times from before. With the boxes off they are ignored,
    // and the schedule gets the open values: start 0, the largest end date, and a window from 0 to
    // 86400.
    ApplyScheduleFields(f, out);
    EXPECT_EQ(out->StartDate.GetValue(), 0u);
    EXPECT_TRUE(out->EndDate == CDateTime::MaxValue());
    EXPECT_EQ(out->StartTime.GetValue(), 0);
    EXPECT_EQ(out->EndTime.GetValue(), 86400);
    EXPECT_FALSE(out->Enabled);
}

// Reading in 64 bits first keeps 4294967296 from turning into 0 and passing the range check. Text
// too large even for 64 bits is NotANumber. Both signs are refused, while spaces around the digits
// are allowed.
TEST(NumberFields, UnsignedFieldsAreReadIn64BitsThenRangeChecked) {
    struct Case {
        const wchar_t* text;
        uint64_t min, max;
        FieldResult result;
        uint32_t value;
    } cases[] = {
        {L"75", 0, 100, FieldResult::Ok, 75},
        {L" 3 ", 3, 10000, FieldResult::Ok, 3},
        {L"2", 3, 10000, FieldResult::OutOfRange, 0},
        {L"10001", 3, 10000, FieldResult::OutOfRange, 0},
        {L"-1", 0, 100, FieldResult::NotANumber, 0},
        {L"+1", 0, 100, FieldResult::NotANumber, 0},
        {L"abc", 0, 100, FieldResult::NotANumber, 0},
        {L"", 0, 100, FieldResult::NotANumber, 0},
        {L"4294967295", 0, 4294967295u, FieldResult::Ok, 4294967295u},
        {L"4294967296", 0, 4294967295u, FieldResult::OutOfRange, 0},
        {L"99999999999999999999999", 0, 4294967295u, FieldResult::NotANumber, 0},
        {L"2147483648", 0, 2147483647, FieldResult::OutOfRange, 0},
    };
    for (const Case& c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(ParseUnsignedField(c.text, c.min, c.max, &v), c.result) << S(c.text);
        // The value is compared for accepted text alone. Starting v at 0 for each row keeps the
        // result of an earlier row from passing for this one.
        if (c.result == FieldResult::Ok) {
            EXPECT_EQ(v, c.value) << S(c.text);
        }
    }
}

TEST(CheckMasks, AffinityAndDays) {
    // Row n sets bit n, so rows 0 and 2 give 1 + 4 = 5. When every row is ticked, or there are no
    // rows, the mask has all 64 bits set and not just those of the rows shown. No tick among
    // existing rows gives 0.
    EXPECT_EQ(AffinityMaskFromChecks({true, false, true, false}), 5u);
    EXPECT_EQ(AffinityMaskFromChecks({true, true, true, true}), ~0ull);
    EXPECT_EQ(AffinityMaskFromChecks({}), ~0ull);
    EXPECT_EQ(AffinityMaskFromChecks({false, false}), 0u);
    std::vector<bool> forty(40, false);
    // Bit 35 needs a 64-bit shift; one done in 32 bits would lose it.
    forty[35] = true;
    EXPECT_EQ(AffinityMaskFromChecks(forty), 1ull << 35);
    // Rows from 64 on have no bit of their own. They count as ticked just when the mask is all
    // ones. A shift by 64 is undefined in C++ and on some processors would read bit 0, which is
    // set in 5.
    EXPECT_TRUE(AffinityRowChecked(~0ull, 70));
    EXPECT_TRUE(AffinityRowChecked(1ull << 35, 35));
    EXPECT_FALSE(AffinityRowChecked(1ull << 35, 34));
    EXPECT_FALSE(AffinityRowChecked(5, 64));
    // The same 42 as in the weekly schedule text: places 1, 3 and 5 give 2 + 8 + 32.
    EXPECT_EQ(DaysFromChecks({false, true, false, true, false, true, false}), 42u);
}

// When the given object is of the page's kind, the page gets a separate object with equal
// contents, so edits there don't touch the original. For another kind the supplied default comes
// back as the same object, not as a copy.
TEST(Copies, APageCopiesItsOwnKindThroughXmlAndStartsOthersFresh) {
    Ref<Action::SendEmail> mail = new Action::SendEmail();
    mail->To = L"x@y";
    mail->Cc = L"cc@y";
    Ref<AbstractEventAction> given(mail);
    Ref<Action::SendEmail> copy = CopyOrDefault<Action::SendEmail>(given, Ref<Action::SendEmail>(new Action::SendEmail()));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.Get(), mail.Get());
    EXPECT_EQ(SerializableObject::SaveToString(copy.Get()), SerializableObject::SaveToString(mail.Get()));
    Ref<Action::Restart> fresh = new Action::Restart();
    fresh->Position = -1;
    Ref<Action::Restart> other = CopyOrDefault<Action::Restart>(given, fresh);
    EXPECT_EQ(other.Get(), fresh.Get());
}
