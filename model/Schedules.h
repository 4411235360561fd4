// Schedules limit when a managed program runs: a date range, a daily time
// window, a repetition budget, and a day rule of one of three kinds (every N
// days; every N weeks on chosen weekdays; every N months on chosen days of
// the month).
//
// XML: "Schedules" holds one element per schedule named by its class
// ("Daily", "Weekly", "Monthly"), every field an attribute: "Every", "Days"
// (Weekly, Monthly), "Description", "Enabled", "StartDate" and "EndDate"
// (only when set, "%Y-%m-%d"), "StartTime" and "EndTime" ("%H:%M:%S"),
// "Repetitions".
//
// Deciding whether a schedule is due is the run-time's (model/RunTime.h):
// IsDue, Update, MayStart and MustStop forward to it, and the run-time dates
// are written only by it.
//
// Thread safety: no locks; the runner's supervising thread evaluates and
// updates the schedules of its programs.
#pragma once

#include "model/Conventions.h"

namespace Sprocklet {

class AbstractSchedule : public SerializableObject {
    KV_DECLARE_CLASS(AbstractSchedule, SerializableObject)
public:
    AbstractSchedule();

    // Writes the common attributes (see the file comment).
    void Save(TiXmlElement* element) override;
    // False for a null element; otherwise reads every common field with its
    // default. An EndTime of 00:00:00 that is not after StartTime becomes
    // 86400, the end of the day as written by Save.
    bool Load(TiXmlElement* element) override;

    // Runner hooks. IsDue: whether the schedule is due now; a true answer
    // records the start of the due period and counts Repetitions down.
    // Update: calls IsDue and closes the due period when it has ended (true
    // then). The neutral run-time decides nothing and answers false.
    virtual bool IsDue();
    virtual bool Update();

    // Copies of the run-time dates: when the schedule last became due, and
    // when the previous due period began. Never stored.
    CDateTime GetStartedAt() const { return m_startedAt; }
    CDateTime GetLastStartedAt() const { return m_lastStartedAt; }

    TString<wchar_t> Description;
    bool Enabled;
    CDateTime StartDate;  // 0: no start date
    CDateTime EndDate;    // CDateTime::MaxValue(): no end date
    CTime StartTime;      // seconds since midnight
    CTime EndTime;        // 86400: the end of the day
    int32_t Repetitions;  // how many more times it may become due; -1: no limit

protected:
    KV_RUNTIME_STATE;
    CDateTime m_startedAt;
    CDateTime m_lastStartedAt;
    // Run time: the UTC time at which the latest due period began (the test
    // that found the schedule due while none was open); 0 until then.
    CDateTime m_runBeganAt;
};

namespace Schedule {

// Every N days.
class Daily : public AbstractSchedule {
    KV_DECLARE_CLASS(Daily, AbstractSchedule)
public:
    Daily() : Every(1) {}
    // "Every" (raised to 1 when below 1), then the common attributes.
    void Save(TiXmlElement* element) override;
    // "Every" (default 1, no lower bound), then the common fields.
    bool Load(TiXmlElement* element) override;
    bool IsDue() override;

    int32_t Every;
};

// Every N weeks on the weekdays of Days: bit 0 Sunday, bit 1 Monday, ...,
// bit 6 Saturday.
class Weekly : public AbstractSchedule {
    KV_DECLARE_CLASS(Weekly, AbstractSchedule)
public:
    Weekly() : Every(1), Days(127) {}
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;
    bool IsDue() override;

    // "Every" for 127, "None" for 0, else the set days among bits 0-6 as
    // "Mo,Tu,We,Th,Fr,Sa,Su" (Monday first, Sunday last).
    static TString<wchar_t> DaysToString(uint32_t days);
    // "Every" gives 127 and "None" 0 (exact case); an empty text 127;
    // otherwise the pieces between commas, untrimmed and compared ignoring
    // case with the day names; pieces naming no day are ignored.
    static uint32_t StringToDays(TString<wchar_t> text);

    int32_t Every;
    uint32_t Days;
};

// Every N months on the days of Days: bit d-1 for day d.
class Monthly : public AbstractSchedule {
    KV_DECLARE_CLASS(Monthly, AbstractSchedule)
public:
    Monthly() : Every(1), Days(0x7fffffff) {}
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;
    bool IsDue() override;

    // "Every" for 0x7fffffff, "None" for 0, else the runs of consecutive set
    // days from day 1 over all 32 bits, "d" or "first-last", joined by ",".
    static TString<wchar_t> DaysToString(uint32_t days);
    // "Every" (exact) and an empty text give 0x7fffffff, "None" 0; otherwise
    // comma-separated days ("d", 1 to 31) and ranges ("first-last"; a range
    // with more or fewer than two parts ends at 32). A range sets the bit
    // (d - 1) mod 32 of each of its days, at most 32 of them. Nothing set at
    // the end gives 0x7fffffff.
    static uint32_t StringToDays(TString<wchar_t> text);

    int32_t Every;
    uint32_t Days;
};

}  // namespace Schedule

class Schedules : public Collection<AbstractSchedule> {
    KV_DECLARE_CLASS(Schedules, SerializableObject)
public:
    // An empty list owned by owner.
    static Ref<Schedules> Create(SerializableObject* owner);

    // One element per schedule named by its class name, in list order.
    void Save(TiXmlElement* element) override;
    // Empties the list; false for a null element; then each child named
    // "Daily", "Weekly" or "Monthly" (case-sensitive) becomes a schedule of
    // that kind with its defaults, owned by this list, loaded and appended
    // whatever its Load returned; other children are skipped.
    bool Load(TiXmlElement* element) override;

    // Runner operations: whether some enabled schedule is due (an empty list
    // counts as due), and whether every schedule has ended its due period.
    bool IsAnyDue();
    bool AreAllOver();

    // Runner operations asked once per supervision step. MayStart, for a
    // program that is not running: whether an enabled schedule is due now
    // (asked in list order, the first due one ends the search; an empty list
    // allows the start). MustStop, for a running program: every enabled
    // schedule is asked to record the end of its due period (Update), and the
    // answer is true when each schedule of the list, disabled ones included,
    // reported that end. The neutral run-time: MayStart as IsAnyDue,
    // MustStop never.
    bool MayStart();
    bool MustStop();
};

}  // namespace Sprocklet
