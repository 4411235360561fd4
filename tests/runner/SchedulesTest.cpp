// Schedules decide when a program runs. The tests set the runner's clock to
// chosen instants and the process's time zone, and drive the two questions
// of the supervision step the way the runner asks them: MayStart while the
// program is stopped, MustStop while it runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "model/Schedules.h"
#include "runner/Clock.h"
#include "tests/support/ZoneScope.h"

using namespace Sprocklet;

namespace {

time_t g_now = 0;
time_t FakeNow() { return g_now; }

// The instant of a local wall-clock time "YYYY-MM-DD HH:MM:SS" in the
// current zone.
time_t Local(const char* text) {
    struct tm fields = {};
    strptime(text, "%Y-%m-%d %H:%M:%S", &fields);
    fields.tm_isdst = -1;
    return mktime(&fields);
}

// The local wall-clock time of an instant, to the minute.
std::string LocalText(time_t instant) {
    struct tm fields;
    localtime_r(&instant, &fields);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M", &fields);
    return text;
}

CTime At(int hour, int minute = 0) { return CTime((hour * 60 + minute) * 60); }

CDateTime Date(const char* text) { return CDateTime(FromUtf8(text).GetString(), L"%Y-%m-%d"); }

class SchedulesTest : public ::testing::Test {
protected:
    void SetUp() override { m_previous = Clock::SetSource(&FakeNow); }
    void TearDown() override { Clock::SetSource(m_previous); }

    template <class T>
    Ref<T> Add(Ref<T> schedule) {
        m_list->Add(Ref<AbstractSchedule>(schedule));
        return schedule;
    }

    // Steps the supervision from one instant to another; each entry is a
    // run as "start - stop" in local time ("..." when still running).
    std::vector<std::string> Simulate(time_t from, time_t to, int step = 60) {
        std::vector<std::string> runs;
        for (g_now = from; g_now <= to; g_now += step) {
            if (!m_running) {
                if (m_list->MayStart()) {
                    m_running = true;
                    m_started = g_now;
                }
            } else if (m_list->MustStop()) {
                m_running = false;
                runs.push_back(LocalText(m_started) + " - " + LocalText(g_now));
            }
        }
        if (m_running) runs.push_back(LocalText(m_started) + " - ...");
        return runs;
    }

    Ref<Schedules> m_list = Schedules::Create(nullptr);
    bool m_running = false;
    time_t m_started = 0;
    Clock::Source m_previous = nullptr;
};

using Runs = std::vector<std::string>;

TEST_F(SchedulesTest, DailyRunsEveryNthDayInEveryZone) {
    struct Row {
        int every;
        Runs runs;
    } rows[] = {
        {1,
         {"2024-03-04 08:00 - 2024-03-04 10:00", "2024-03-05 08:00 - 2024-03-05 10:00",
          "2024-03-06 08:00 - 2024-03-06 10:00", "2024-03-07 08:00 - 2024-03-07 10:00"}},
        {2, {"2024-03-04 08:00 - 2024-03-04 10:00", "2024-03-06 08:00 - 2024-03-06 10:00"}},
        {3, {"2024-03-04 08:00 - 2024-03-04 10:00", "2024-03-07 08:00 - 2024-03-07 10:00"}},
    };
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata", "Asia/Tokyo"}) {
        ZoneScope tz(zone);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(zone) + " every " + std::to_string(row.every));
            m_list = Schedules::Create(nullptr);
            m_running = false;
            Ref<Schedule::Daily> daily = Add(Ref<Schedule::Daily>(new Schedule::Daily()));
            daily->Every = row.every;
            daily->StartTime = At(8);
            daily->EndTime = At(10);
            // Checked every 30 s; a run ends at the first check at 10:00,
            // its end recorded at the window's last check.
            EXPECT_EQ(Simulate(Local("2024-03-04 07:00:00"), Local("2024-03-07 12:00:00"), 30), row.runs);
            EXPECT_EQ(LocalText(static_cast<time_t>(daily->GetLastStartedAt().GetValue())),
                      row.runs.back().substr(0, 11) + "09:59");
            EXPECT_EQ(daily->GetStartedAt(), CDateTime::MinValue());
        }
    }
}

TEST_F(SchedulesTest, DefaultWindowNeverEndsARun) {
    ZoneScope tz("Europe/Paris");
    Add(Ref<Schedule::Daily>(new Schedule::Daily()));
    EXPECT_EQ(Simulate(Local("2024-03-30 12:00:00"), Local("2024-04-02 12:00:00")), (Runs{"2024-03-30 12:00 - ..."}));
}

TEST_F(SchedulesTest, WindowAcrossMidnightCoversTheNight) {
    for (const char* zone : {"UTC", "Asia/Tokyo", "America/Los_Angeles"}) {
        SCOPED_TRACE(zone);
        ZoneScope tz(zone);
        struct Row {
            const char* at;
            bool due;
        } rows[] = {
            {"2024-05-10 21:59:59", false}, {"2024-05-10 22:00:00", true},  {"2024-05-10 23:59:59", true},
            {"2024-05-11 00:00:00", true},  {"2024-05-11 05:59:59", true},  {"2024-05-11 06:00:00", false},
            {"2024-05-11 12:00:00", false},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.at);
            Ref<Schedule::Daily> night = new Schedule::Daily();
            night->StartTime = At(22);
            night->EndTime = At(6);
            g_now = Local(row.at);
            EXPECT_EQ(night->IsDue(), row.due);
        }
        m_list = Schedules::Create(nullptr);
        m_running = false;
        Ref<Schedule::Daily> night = Add(Ref<Schedule::Daily>(new Schedule::Daily()));
        night->StartTime = At(22);
        night->EndTime = At(6);
        EXPECT_EQ(Simulate(Local("2024-05-11 03:00:00"), Local("2024-05-13 12:00:00")),
                  (Runs{"2024-05-11 03:00 - 2024-05-11 06:00", "2024-05-11 22:00 - 2024-05-12 06:00",
                        "2024-05-12 22:00 - 2024-05-13 06:00"}));
    }
}

TEST_F(SchedulesTest, DateRangeFollowsTheLocalCalendar) {
    for (const char* zone : {"UTC", "Asia/Kolkata", "Pacific/Honolulu"}) {
        SCOPED_TRACE(zone);
        ZoneScope tz(zone);
        struct Row {
            const char* at;
            bool due;
        } rows[] = {
            {"2024-05-31 23:59:59", false},
            {"2024-06-01 00:00:00", true},
            {"2024-06-29 23:59:59", true},
            {"2024-06-30 00:00:00", false},  // the end date itself is over
            {"2024-06-30 12:00:00", false},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.at);
            Ref<Schedule::Daily> ranged = new Schedule::Daily();
            ranged->StartDate = Date("2024-06-01");
            ranged->EndDate = Date("2024-06-30");
            g_now = Local(row.at);
            EXPECT_EQ(ranged->IsDue(), row.due);
        }
    }
    // An end that is not after the start: never due.
    ZoneScope tz("UTC");
    Ref<Schedule::Daily> empty = new Schedule::Daily();
    empty->StartDate = Date("2024-06-01");
    empty->EndDate = Date("2024-06-01");
    g_now = Local("2024-06-01 12:00:00");
    EXPECT_FALSE(empty->IsDue());
}

TEST_F(SchedulesTest, WeeklyRunsOnTheChosenDaysOfEveryNthWeek) {
    ZoneScope tz("UTC");
    Ref<Schedule::Weekly> weekly = Add(Ref<Schedule::Weekly>(new Schedule::Weekly()));
    weekly->Days = (1u << 1) | (1u << 3);  // Monday, Wednesday
    weekly->StartTime = At(8);
    weekly->EndTime = At(10);
    // 2024-03-04 is a Monday.
    EXPECT_EQ(Simulate(Local("2024-03-03 12:00:00"), Local("2024-03-14 12:00:00"), 300),
              (Runs{"2024-03-04 08:00 - 2024-03-04 10:00", "2024-03-06 08:00 - 2024-03-06 10:00",
                    "2024-03-11 08:00 - 2024-03-11 10:00", "2024-03-13 08:00 - 2024-03-13 10:00"}));

    m_list = Schedules::Create(nullptr);
    m_running = false;
    Ref<Schedule::Weekly> fortnightly = Add(Ref<Schedule::Weekly>(new Schedule::Weekly()));
    fortnightly->Every = 2;
    fortnightly->Days = 1u << 1;
    fortnightly->StartTime = At(8);
    fortnightly->EndTime = At(10);
    EXPECT_EQ(Simulate(Local("2024-03-03 12:00:00"), Local("2024-03-26 12:00:00"), 300),
              (Runs{"2024-03-04 08:00 - 2024-03-04 10:00", "2024-03-18 08:00 - 2024-03-18 10:00"}));
}

TEST_F(SchedulesTest, WeeklyDistanceHoldsAcrossTheTurnOfTheYear) {
    ZoneScope tz("UTC");
    // Sunday 2017-12-31 and Monday 2018-01-01 are one week; the next
    // Sunday-Monday pair is the week after, blocked by Every 2.
    Ref<Schedule::Weekly> weekly = Add(Ref<Schedule::Weekly>(new Schedule::Weekly()));
    weekly->Every = 2;
    weekly->Days = (1u << 0) | (1u << 1);
    weekly->StartTime = At(8);
    weekly->EndTime = At(10);
    EXPECT_EQ(Simulate(Local("2017-12-30 12:00:00"), Local("2018-01-16 12:00:00"), 300),
              (Runs{"2017-12-31 08:00 - 2017-12-31 10:00", "2018-01-01 08:00 - 2018-01-01 10:00",
                    "2018-01-14 08:00 - 2018-01-14 10:00", "2018-01-15 08:00 - 2018-01-15 10:00"}));
}

TEST_F(SchedulesTest, WeekdayAndDayOfMonthAreUtcWhileTheWindowIsLocal) {
    ZoneScope tz("Asia/Tokyo");  // UTC+9
    // Local Tuesday 2024-10-01 00:30 is Monday 2024-09-30 15:30 UTC.
    g_now = Local("2024-10-01 00:30:00");
    struct Row {
        uint32_t mask;
        bool weeklyDue;   // the mask as weekdays
        bool monthlyDue;  // the mask as days of the month
    } rows[] = {
        {1u << 1, true, false},    // Monday (UTC); the 2nd
        {1u << 2, false, false},   // Tuesday (local) is not yet the day; the 3rd
        {1u << 29, false, true},   // the 30th (UTC)
        {1u << 0, false, false},   // Sunday; the 1st (local) is not yet the day
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mask);
        Ref<Schedule::Weekly> weekly = new Schedule::Weekly();
        weekly->Days = row.mask;
        weekly->StartTime = At(0);
        weekly->EndTime = At(1);
        EXPECT_EQ(weekly->IsDue(), row.weeklyDue);
        Ref<Schedule::Monthly> monthly = new Schedule::Monthly();
        monthly->Days = row.mask;
        monthly->StartTime = At(0);
        monthly->EndTime = At(1);
        EXPECT_EQ(monthly->IsDue(), row.monthlyDue);
    }
    // The window is local: 15:30 local is outside 00:00 to 01:00.
    g_now = Local("2024-09-30 15:30:00");
    Ref<Schedule::Weekly> weekly = new Schedule::Weekly();
    weekly->StartTime = At(0);
    weekly->EndTime = At(1);
    EXPECT_FALSE(weekly->IsDue());
}

TEST_F(SchedulesTest, MonthlyRunsOnChosenDaysOfEveryNthMonth) {
    ZoneScope tz("UTC");
    struct Row {
        const char* at;
        bool due;
    } rows[] = {
        {"2024-01-31 12:00:00", true},
        {"2024-02-29 12:00:00", false},
        {"2024-04-30 12:00:00", false},
        {"2024-05-31 12:00:00", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.at);
        Ref<Schedule::Monthly> last = new Schedule::Monthly();
        last->Days = 1u << 30;
        g_now = Local(row.at);
        EXPECT_EQ(last->IsDue(), row.due);
    }
    Ref<Schedule::Monthly> none = new Schedule::Monthly();
    none->Days = 0;
    EXPECT_FALSE(none->IsDue());

    Ref<Schedule::Monthly> monthly = Add(Ref<Schedule::Monthly>(new Schedule::Monthly()));
    monthly->Every = 2;
    monthly->Days = (1u << 0) | (1u << 14);  // the 1st and the 15th
    monthly->StartTime = At(8);
    monthly->EndTime = At(9);
    EXPECT_EQ(Simulate(Local("2024-01-01 00:00:00"), Local("2024-04-30 00:00:00"), 600),
              (Runs{"2024-01-01 08:00 - 2024-01-01 09:00", "2024-01-15 08:00 - 2024-01-15 09:00",
                    "2024-03-01 08:00 - 2024-03-01 09:00", "2024-03-15 08:00 - 2024-03-15 09:00"}));
}

TEST_F(SchedulesTest, RepetitionsCountRunsNotChecks) {
    ZoneScope tz("Europe/Berlin");
    Ref<Schedule::Daily> daily = Add(Ref<Schedule::Daily>(new Schedule::Daily()));
    daily->StartTime = At(8);
    daily->EndTime = At(10);
    daily->Repetitions = 2;
    // Checked every 30 s: hundreds of positive tests per run, two runs of
    // the whole window each, then none.
    EXPECT_EQ(Simulate(Local("2024-03-04 07:00:00"), Local("2024-03-12 12:00:00"), 30),
              (Runs{"2024-03-04 08:00 - 2024-03-04 10:00", "2024-03-05 08:00 - 2024-03-05 10:00"}));
    EXPECT_EQ(daily->Repetitions, 0);

    // A budget of 0 never starts; -1 has no limit and is not consumed.
    Ref<Schedule::Daily> spent = new Schedule::Daily();
    spent->Repetitions = 0;
    EXPECT_FALSE(spent->IsDue());
    Ref<Schedule::Daily> endless = new Schedule::Daily();
    EXPECT_TRUE(endless->IsDue());
    EXPECT_EQ(endless->Repetitions, -1);
}

TEST_F(SchedulesTest, SeveralSchedulesStopTogether) {
    ZoneScope tz("UTC");
    Ref<Schedule::Daily> morning = Add(Ref<Schedule::Daily>(new Schedule::Daily()));
    morning->StartTime = At(8);
    morning->EndTime = At(10);
    Ref<Schedule::Daily> longer = Add(Ref<Schedule::Daily>(new Schedule::Daily()));
    longer->StartTime = At(9);
    longer->EndTime = At(12);
    EXPECT_EQ(Simulate(Local("2024-03-04 07:00:00"), Local("2024-03-04 13:00:00")),
              (Runs{"2024-03-04 08:00 - 2024-03-04 12:00"}));
    // The first schedule's run ended at 09:59 and stays recorded while the
    // second kept the program running.
    EXPECT_EQ(LocalText(static_cast<time_t>(morning->GetLastStartedAt().GetValue())), "2024-03-04 09:59");
    EXPECT_EQ(LocalText(static_cast<time_t>(longer->GetLastStartedAt().GetValue())), "2024-03-04 11:59");

    // One due, one never due: the start comes from the first; the stop
    // when the first ends.
    m_list = Schedules::Create(nullptr);
    m_running = false;
    Ref<Schedule::Daily> due = Add(Ref<Schedule::Daily>(new Schedule::Daily()));
    due->StartTime = At(8);
    due->EndTime = At(10);
    Ref<Schedule::Weekly> never = Add(Ref<Schedule::Weekly>(new Schedule::Weekly()));
    never->Days = 0;
    EXPECT_EQ(Simulate(Local("2024-03-04 07:00:00"), Local("2024-03-04 13:00:00")),
              (Runs{"2024-03-04 08:00 - 2024-03-04 10:00"}));
}

TEST_F(SchedulesTest, DisabledScheduleNeverStartsAndKeepsTheProgramRunning) {
    ZoneScope tz("UTC");
    Ref<Schedule::Daily> enabled = Add(Ref<Schedule::Daily>(new Schedule::Daily()));
    enabled->StartTime = At(8);
    enabled->EndTime = At(10);
    Ref<Schedule::Daily> disabled = Add(Ref<Schedule::Daily>(new Schedule::Daily()));
    disabled->Enabled = false;
    EXPECT_EQ(Simulate(Local("2024-03-04 07:00:00"), Local("2024-03-05 13:00:00")),
              (Runs{"2024-03-04 08:00 - ..."}));

    // Alone, a disabled schedule never allows a start; an empty list does.
    m_list = Schedules::Create(nullptr);
    Add(Ref<Schedule::Daily>(new Schedule::Daily()))->Enabled = false;
    EXPECT_FALSE(m_list->MayStart());
    EXPECT_TRUE(Schedules::Create(nullptr)->MayStart());
    EXPECT_FALSE(Schedules::Create(nullptr)->MustStop());
}

TEST(Clock, FollowsTheSystemClockUnlessReplaced) {
    ZoneScope tz("Asia/Kolkata");
    time_t before = time(nullptr);
    time_t now = Clock::Now();
    EXPECT_GE(now, before);
    EXPECT_LE(now, time(nullptr));
    g_now = 1700000000;  // 2023-11-14 22:13:20 UTC, 2023-11-15 03:43:20 in Kolkata
    Clock::Source old = Clock::SetSource(&FakeNow);
    EXPECT_EQ(Clock::NowGmt().GetValue(), 1700000000u);
    EXPECT_EQ(Clock::NowLocal().GetValue(), 1700000000u + 19800u);
    EXPECT_EQ(Clock::TimeOfDay().GetValue(), (3 * 60 + 43) * 60 + 20);
    EXPECT_EQ(Clock::SetSource(old), &FakeNow);
}

}  // namespace
