// The schedule editor ("Schedule Editor"): one schedule of a program. The
// fields every kind shares (description, an optional date range, an
// optional daily time window, the repetitions) are controls of the dialog;
// the recurrence (every N days; every N weeks on chosen weekdays; every N
// months on chosen days) is edited on the page of its kind. Pages hold
// copies of the given schedule (or new schedules of their kind); OK returns
// the shown page's copy with the shared fields applied. The given schedule
// is never changed, and "Enabled" keeps the value the copy has.
//
// Dates and times are shown and read as UTC fields (no time-zone shift):
// the date pickers exchange 64-bit seconds since 1970, the time pickers
// seconds since midnight, and an end time of midnight is the end of the day
// (86400), so 24:00 comes back as it went in.
//
// User-interface thread only.
#pragma once

#include <QListWidget>

#include "gui/dialogs/KindDialog.h"

class QCheckBox;
class QDateTimeEdit;
class QTimeEdit;

class CSchedulePage : public CSubPage {
public:
    using CSubPage::CSubPage;
    virtual Ref<Sprocklet::AbstractSchedule> GetModel() const = 0;
};

class CSchedulePropPageDaily : public CSchedulePage {
public:
    enum { IDC_EVERY = 1108 };
    CSchedulePropPageDaily(QWidget* parent, Ref<Sprocklet::AbstractSchedule> given);
    bool Save() override;
    Ref<Sprocklet::AbstractSchedule> GetModel() const override { return m_model; }

private:
    Ref<Sprocklet::Schedule::Daily> m_model;
    int32_t m_every;
    QLineEdit* m_edit;
};

// The weekly and monthly pages: an interval and a check list of days.
class CScheduleDaysPage : public CSchedulePage {
public:
    enum { IDC_DAYS = 1110, IDC_ALL = 1114, IDC_NONE = 1004 };
    QListWidget* GetDays() const { return m_days; }

protected:
    CScheduleDaysPage(QWidget* parent, int everyId, const QString& unit, const std::vector<QString>& days,
                      uint32_t mask, int32_t every, int itemWidth, bool allNone);
    // The interval and the day mask from the controls; false when the
    // interval is no number.
    bool Read(int32_t& every, uint32_t& days);

    int32_t m_every;
    QLineEdit* m_edit;
    QListWidget* m_days;
};

class CSchedulePropPageWeekly : public CScheduleDaysPage {
public:
    enum { IDC_EVERY = 1109 };
    CSchedulePropPageWeekly(QWidget* parent, Ref<Sprocklet::AbstractSchedule> given);
    bool Save() override;
    Ref<Sprocklet::AbstractSchedule> GetModel() const override { return m_model; }

private:
    Ref<Sprocklet::Schedule::Weekly> m_model;
};

class CSchedulePropPageMonthly : public CScheduleDaysPage {
public:
    enum { IDC_EVERY = 1122 };
    CSchedulePropPageMonthly(QWidget* parent, Ref<Sprocklet::AbstractSchedule> given);
    bool Save() override;
    Ref<Sprocklet::AbstractSchedule> GetModel() const override { return m_model; }
    void OnAllNone(bool all);

private:
    Ref<Sprocklet::Schedule::Monthly> m_model;
};

class CScheduleDlg : public CKindDialog {
public:
    enum {
        IDC_TYPE = 1112,
        IDC_DESCRIPTION = 1115,
        IDC_USE_DATES = 1025,
        IDC_START_DATE = 1116,
        IDC_END_DATE = 1117,
        IDC_USE_TIMES = 1026,
        IDC_START_TIME = 1118,
        IDC_END_TIME = 1119,
        IDC_REPETITIONS = 1120,
    };
    // now: the current time (seconds since 1970, UTC) that a new schedule's
    // pickers start from.
    CScheduleDlg(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host,
                 Ref<Sprocklet::AbstractSchedule> schedule, int64_t now);
    Ref<Sprocklet::AbstractSchedule> GetSchedule() const { return m_schedule; }

    static Ref<Sprocklet::AbstractSchedule> CreateSchedule(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                           const TString<char>& host);
    static Ref<Sprocklet::AbstractSchedule> EditSchedule(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                         const TString<char>& host,
                                                         Ref<Sprocklet::AbstractSchedule> schedule);

protected:
    bool OnOk() override;

private:
    // The shared fields to the controls (save false) or back.
    bool Exchange(bool save);
    void EnablePickers();

    Ref<Sprocklet::AbstractSchedule> m_schedule;
    DialogRules::ScheduleFields m_fields;
    QLineEdit* m_description;
    QCheckBox* m_useDates;
    QDateTimeEdit* m_startDate;
    QDateTimeEdit* m_endDate;
    QCheckBox* m_useTimes;
    QTimeEdit* m_startTime;
    QTimeEdit* m_endTime;
    QLineEdit* m_repetitions;
};
