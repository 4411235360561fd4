// The due tests of the schedules and the two questions the supervision step
// asks a program's schedule list.
//
// The date range and the daily window follow the local wall clock; the
// distances between runs, the weekday and the day of the month are taken
// from UTC, and the run-time dates hold UTC times. Every test reads the
// clock once through Clock, so tests can set the instant.
#include "model/Schedules.h"
#include "runner/Clock.h"
#include "runner/RunTime.h"

namespace Sprocklet {

namespace {

const int64_t kDay = 86400;

// Whole weeks (Sunday to Saturday) since the week of 1 January 1970, which
// was a Thursday. Counting weeks straight through keeps the distance right
// across the turn of a year, where week numbers within a year restart.
int64_t WeekIndex(const CDateTime& utc) {
    int64_t days = static_cast<int64_t>(utc.GetValue() / kDay);
    return (days + 4) / 7;
}

int64_t MonthIndex(const CDateTime& utc) {
    struct tm fields = utc.GetTm();
    return static_cast<int64_t>(fields.tm_year) * 12 + fields.tm_mon;
}

// The local day of a UTC time's window occurrence: its calendar day, except
// that the hours after midnight of a window running through midnight belong
// to the day that window began.
int64_t OccurrenceDay(const Schedule::Daily& schedule, int64_t instant) {
    int64_t local = static_cast<int64_t>(Clock::ToLocal(static_cast<time_t>(instant)).GetValue());
    int64_t shifted = local - schedule.StartTime.GetValue();
    return shifted >= 0 ? shifted / kDay : (shifted - kDay + 1) / kDay;
}

}  // namespace

// The date range, the daily window and the repetition budget.
bool RunnerRunTime::ScheduleIsDue(AbstractSchedule& schedule) {
    time_t instant = Clock::Now();
    CDateTime now = Clock::ToLocal(instant);
    int64_t t = static_cast<int64_t>(now.GetValue() % kDay);

    if (now < schedule.StartDate) return false;
    // The range ends at the first moment of EndDate.
    if (schedule.EndDate != CDateTime::MaxValue() && now >= schedule.EndDate) return false;

    // The window's last second; an end of 00:00:00 or 24:00:00 is 23:59:59.
    int64_t start = schedule.StartTime.GetValue();
    int64_t last = schedule.EndTime.Subtract(1).GetValue();
    if (start <= last) {
        if (t < start || t > last) return false;
    } else {
        // A window that starts later in the day than it ends runs through
        // midnight: from StartTime to the end of the day and from midnight to
        // its last second (22:00 to 06:00 is the night).
        if (t > last && t < start) return false;
    }

    // Repetitions count runs: a run begins when the schedule becomes due
    // while no due period is open; the later tests of the same run (one per
    // supervision step) leave the count alone. Negative: no limit.
    bool begins = schedule.m_startedAt == CDateTime::MinValue();
    if (schedule.Repetitions >= 0 && begins) {
        if (schedule.Repetitions == 0) return false;
        --schedule.Repetitions;
    }

    schedule.m_startedAt = Clock::ToGmt(instant);
    if (begins) schedule.m_runBeganAt = schedule.m_startedAt;
    return true;
}

bool RunnerRunTime::ScheduleUpdate(AbstractSchedule& schedule) {
    if (schedule.IsDue()) return false;
    // Close the due period. A schedule that is not in a due period (it was
    // never due, or its period was closed at an earlier step while another
    // schedule kept the program running) keeps the end of its last run.
    if (schedule.m_startedAt != CDateTime::MinValue()) {
        schedule.m_lastStartedAt = schedule.m_startedAt;
        schedule.m_startedAt = CDateTime::MinValue();
    }
    return true;
}

// A new run begins on the Every-th day after the day the previous run began
// (Every 1: each day, Every 2: every second day). A run in progress is not
// cut short by the distance; it lasts while the window and the date range
// allow.
bool RunnerRunTime::DailyIsDue(Schedule::Daily& schedule) {
    if (schedule.m_startedAt == CDateTime::MinValue() && schedule.m_runBeganAt != CDateTime::MinValue()) {
        int64_t today = OccurrenceDay(schedule, Clock::Now());
        int64_t thatDay = OccurrenceDay(schedule, static_cast<int64_t>(schedule.m_runBeganAt.GetValue()));
        if (today - thatDay < schedule.Every) return false;
    }
    return schedule.AbstractSchedule::IsDue();
}

// The chosen weekdays of the week of the last run, then of every week from
// Every weeks after it on; the weeks between are skipped.
bool RunnerRunTime::WeeklyIsDue(Schedule::Weekly& schedule) {
    CDateTime now = Clock::ToGmt(Clock::Now());
    if (schedule.m_lastStartedAt != CDateTime::MinValue()) {
        int64_t d = WeekIndex(now) - WeekIndex(schedule.m_lastStartedAt);
        if (d != 0 && d < schedule.Every) return false;
    }
    int weekday = now.GetTm().tm_wday;
    if (!(schedule.Days & (1u << weekday))) return false;
    return schedule.AbstractSchedule::IsDue();
}

// The chosen days of the month of the last run, then of every month from
// Every months after it on.
bool RunnerRunTime::MonthlyIsDue(Schedule::Monthly& schedule) {
    CDateTime now = Clock::ToGmt(Clock::Now());
    if (schedule.m_lastStartedAt != CDateTime::MinValue()) {
        int64_t d = MonthIndex(now) - MonthIndex(schedule.m_lastStartedAt);
        if (d != 0 && d < schedule.Every) return false;
    }
    int day = now.GetTm().tm_mday;
    if (!(schedule.Days & (1u << (day - 1)))) return false;
    return schedule.AbstractSchedule::IsDue();
}

bool RunnerRunTime::SchedulesMayStart(Schedules& schedules) {
    uint32_t count = schedules.GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        Ref<AbstractSchedule>& schedule = schedules.ItemAt(i);
        if (schedule && schedule->Enabled && schedule->IsDue()) return true;
    }
    return count == 0;
}

bool RunnerRunTime::SchedulesMustStop(Schedules& schedules) {
    uint32_t count = schedules.GetCount();
    uint32_t over = 0;
    // Every enabled schedule is asked, so each records the end of its run.
    for (uint32_t i = 0; i < count; ++i) {
        Ref<AbstractSchedule>& schedule = schedules.ItemAt(i);
        if (schedule && schedule->Enabled && schedule->Update()) ++over;
    }
    return over != 0 && over == count;
}

}  // namespace Sprocklet
