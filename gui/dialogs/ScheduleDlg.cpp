/*
 * Builds the schedule dialog and its daily, weekly and monthly pages, and moves values between
 * controls and schedule objects. Each page owns a separate schedule of its kind, while the dialog
 * holds the shared fields in one structure. On OK the shared fields are read first, then the shown
 * page saves its recurrence, and the shared fields are applied to that page's schedule last. A
 * refusal at either step keeps the dialog's result as it was.
 */
#include "gui/dialogs/ScheduleDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>

using namespace Sprocklet;
using DialogRules::CopyOrDefault;

namespace {

// Returns the widget with its own type, so creating, naming and storing it fit in one expression.
// The decimal id is the object name.
template <class T>
T* Named(T* widget, int id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

QLabel* Label(QWidget* parent, const QString& text, int x, int y, int w) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(x, y, w, 22);
    return label;
}

// A new schedule of kind T with the model's defaults, or a copy of the
// given one when it is of that kind.
template <class T>
Ref<T> ScheduleCopy(Ref<AbstractSchedule> given) {
    // These defaults show on the pages whose kind differs from the given schedule: enabled, and
    // repeating every 1 unit.
    Ref<T> fresh = new T();
    fresh->Enabled = true;
    fresh->Every = 1;
    return CopyOrDefault<T>(given, fresh);
}

// Built as UTC to match the pickers' time spec. For example, 86400 is 01/02/1970; read as local
// time west of Greenwich it would show the day before.
QDateTime FromSeconds(int64_t seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }

}  // namespace

// ---- pages ----

CSchedulePropPageDaily::CSchedulePropPageDaily(QWidget* parent, Ref<AbstractSchedule> given)
    : CSchedulePage(parent, 300, 34) {
    m_model = ScheduleCopy<Schedule::Daily>(given);
    m_every = m_model->Every;
    m_edit = Named(new QLineEdit(this), IDC_EVERY);
    Label(this, tr("Repeat every :"), 0, 6, 100)->setBuddy(m_edit);
    m_edit->setGeometry(102, 5, 60, 24);
    Label(this, tr("day(s)"), 168, 6, 80);
    // The last argument gives the direction: false puts the number into the edit, true reads it
    // back, as Save does.
    DdxSigned(m_edit, m_every, INT32_MIN, INT32_MAX, false);
}

bool CSchedulePropPageDaily::Save() {
    if (!DdxSigned(m_edit, m_every, INT32_MIN, INT32_MAX, true)) return false;
    m_model->Every = m_every;
    return true;
}

// The height follows from the controls: the list ends at 38 + 128 = 166, and the row of buttons
// below it ends at 172 + 26 = 198, which fits in 200.
CScheduleDaysPage::CScheduleDaysPage(QWidget* parent, int everyId, const QString& unit,
                                     const std::vector<QString>& days, uint32_t mask, int32_t every, int itemWidth,
                                     bool allNone)
    : CSchedulePage(parent, 420, allNone ? 200 : 166), m_every(every) {
    m_edit = Named(new QLineEdit(this), everyId);
    Label(this, tr("Repeat every :"), 0, 6, 100)->setBuddy(m_edit);
    m_edit->setGeometry(102, 5, 60, 24);
    Label(this, unit, 168, 6, 120);
    m_days = Named(new QListWidget(this), IDC_DAYS);
    Label(this, tr("Days :"), 0, 38, 100)->setBuddy(m_days);
    m_days->setGeometry(102, 38, 318, 128);
    m_days->setViewMode(QListView::ListMode);
    m_days->setFlow(QListView::LeftToRight);
    m_days->setWrapping(true);
    m_days->setGridSize(QSize(itemWidth, 22));
    for (size_t i = 0; i < days.size(); ++i) {
        auto* item = new QListWidgetItem(days[i], m_days);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Row i stands for bit i of the mask. A mask of 5 (bits 0 and 2) checks the first and
        // third rows: Sunday and Tuesday on the weekly page, days 1 and 3 on the monthly one. The
        // test against 32 comes first because shifting a 32-bit value by 32 or more is undefined.
        item->setCheckState((i < 32 && (mask & (1u << i))) ? Qt::Checked : Qt::Unchecked);
    }
    if (allNone) {
        auto* all = Named(new QPushButton(tr("All"), this), IDC_ALL);
        auto* none = Named(new QPushButton(tr("None"), this), IDC_NONE);
        all->setGeometry(102, 172, 80, 26);
        none->setGeometry(188, 172, 80, 26);
    }
    DdxSigned(m_edit, m_every, INT32_MIN, INT32_MAX, false);
}

// Both outputs are left untouched when the interval is refused, so the callers write their model
// only after a true result. The check states are gathered in row order, the same order the
// constructor used to spread the mask.
bool CScheduleDaysPage::Read(int32_t& every, uint32_t& days) {
    if (!DdxSigned(m_edit, m_every, INT32_MIN, INT32_MAX, true)) return false;
    std::vector<bool> checked;
    for (int i = 0; i < m_days->count(); ++i) checked.push_back(m_days->item(i)->checkState() != Qt::Unchecked);
    every = m_every;
    days = DialogRules::DaysFromChecks(checked);
    return true;
}

namespace {

// The order is part of the stored data: Sunday is row 0 and so bit 0, Saturday bit 6. Rearranging
// the names would change the meaning of existing masks.
std::vector<QString> WeekdayNames() {
    return {QObject::tr("Sunday"),   QObject::tr("Monday"), QObject::tr("Tuesday"), QObject::tr("Wednesday"),
            QObject::tr("Thursday"), QObject::tr("Friday"), QObject::tr("Saturday")};
}

std::vector<QString> MonthDayNames() {
    std::vector<QString> names;
    // Day d lands in row d - 1, so day 1 is bit 0 and day 31 is bit 30, which still fits the
    // 32-bit mask.
    for (int d = 1; d <= 31; ++d) names.push_back(QString::number(d));
    return names;
}

}  // namespace

// The base class is built before m_model exists, so the day mask comes from a temporary copy of
// the given schedule. The interval of 1 passed along is only a placeholder; the body makes the
// lasting copy and shows its real interval in the edit.
CSchedulePropPageWeekly::CSchedulePropPageWeekly(QWidget* parent, Ref<AbstractSchedule> given)
    : CScheduleDaysPage(parent, IDC_EVERY, tr("week(s) on:"), WeekdayNames(),
                        ScheduleCopy<Schedule::Weekly>(given)->Days, 1, 110, false) {
    m_model = ScheduleCopy<Schedule::Weekly>(given);
    m_every = m_model->Every;
    DdxSigned(m_edit, m_every, INT32_MIN, INT32_MAX, false);
}

bool CSchedulePropPageWeekly::Save() {
    int32_t every = 0;
    uint32_t days = 0;
    if (!Read(every, days)) return false;
    m_model->Every = every;
    m_model->Days = days;
    return true;
}

// Built like the weekly page: a temporary copy supplies the mask, and the body replaces the
// placeholder interval. The buttons are connected here because only this page asks the base class
// to create them.
CSchedulePropPageMonthly::CSchedulePropPageMonthly(QWidget* parent, Ref<AbstractSchedule> given)
    : CScheduleDaysPage(parent, IDC_EVERY, tr("month(s) on:"), MonthDayNames(),
                        ScheduleCopy<Schedule::Monthly>(given)->Days, 1, 50, true) {
    m_model = ScheduleCopy<Schedule::Monthly>(given);
    m_every = m_model->Every;
    DdxSigned(m_edit, m_every, INT32_MIN, INT32_MAX, false);
    connect(static_cast<QPushButton*>(GetDlgItem(IDC_ALL)), &QPushButton::clicked, this, [this] { OnAllNone(true); });
    connect(static_cast<QPushButton*>(GetDlgItem(IDC_NONE)), &QPushButton::clicked, this,
            [this] { OnAllNone(false); });
}

// Changes only the check boxes; the model gets the new mask when the page is saved.
void CSchedulePropPageMonthly::OnAllNone(bool all) {
    for (int i = 0; i < m_days->count(); ++i) m_days->item(i)->setCheckState(all ? Qt::Checked : Qt::Unchecked);
}

bool CSchedulePropPageMonthly::Save() {
    int32_t every = 0;
    uint32_t days = 0;
    if (!Read(every, days)) return false;
    m_model->Every = every;
    m_model->Days = days;
    return true;
}

// ---- the dialog ----

CScheduleDlg::CScheduleDlg(QWidget* parent, Ref<KestrevaneProxy>, const TString<char>&,
                           Ref<AbstractSchedule> schedule, int64_t now)
    : CKindDialog(parent, tr("Schedule Editor"), tr("Schedule Type :"), IDC_TYPE, 460, 131, 3, 10),
      m_schedule(schedule) {
    m_fields = DialogRules::LoadScheduleFields(schedule, now);
    const int left = 120;
    m_description = Named(new QLineEdit(this), IDC_DESCRIPTION);
    Label(this, tr("Description :"), 11, 12, 105)->setBuddy(m_description);
    m_description->setGeometry(left, 11, 329, 24);

    Label(this, tr("Date Range :"), 11, 42, 105);
    m_useDates = Named(new QCheckBox(this), IDC_USE_DATES);
    m_useDates->setGeometry(left, 42, 22, 22);
    auto datePicker = [this](int id, int x) {
        auto* picker = Named(new QDateTimeEdit(this), id);
        // Must match the UTC values that FromSeconds produces, or the shown date would shift by
        // the local offset.
        picker->setTimeSpec(Qt::UTC);
        picker->setDisplayFormat("MM/dd/yyyy");
        picker->setCalendarPopup(true);
        picker->setMinimumDateTime(FromSeconds(0));
        picker->setMaximumDateTime(FromSeconds(DialogRules::kLastPickerDate));
        picker->setAlignment(Qt::AlignRight);
        picker->setGeometry(x, 41, 130, 24);
        return picker;
    };
    m_startDate = datePicker(IDC_START_DATE, left + 26);
    Label(this, tr("and"), left + 162, 42, 30);
    m_endDate = datePicker(IDC_END_DATE, left + 199);

    Label(this, tr("Time Range :"), 11, 72, 105);
    m_useTimes = Named(new QCheckBox(this), IDC_USE_TIMES);
    m_useTimes->setGeometry(left, 72, 22, 22);
    auto timePicker = [this](int id, int x) {
        auto* picker = Named(new QTimeEdit(this), id);
        picker->setTimeSpec(Qt::UTC);
        picker->setDisplayFormat("HH:mm:ss");
        picker->setAlignment(Qt::AlignRight);
        picker->setGeometry(x, 71, 130, 24);
        return picker;
    };
    m_startTime = timePicker(IDC_START_TIME, left + 26);
    Label(this, tr("and"), left + 162, 72, 30);
    m_endTime = timePicker(IDC_END_TIME, left + 199);

    m_repetitions = Named(new QLineEdit(this), IDC_REPETITIONS);
    Label(this, tr("Repetitions :"), 11, 102, 105)->setBuddy(m_repetitions);
    m_repetitions->setGeometry(left, 101, 100, 24);
    // A negative count never ends the schedule.
    m_repetitions->setToolTip(tr("How many times the schedule starts its program; -1: no limit"));
    Label(this, tr("(-1: no limit)"), left + 108, 102, 150);

    // What a screen reader reads of the range fields (their labels stand
    // apart from them).
    m_useDates->setAccessibleName(tr("Only between two dates"));
    m_startDate->setAccessibleName(tr("First date"));
    m_endDate->setAccessibleName(tr("Last date"));
    m_useTimes->setAccessibleName(tr("Only between two times of the day"));
    m_startTime->setAccessibleName(tr("From time"));
    m_endTime->setAccessibleName(tr("To time"));

    // The controls are filled before the toggle signals are connected, and setChecked gives no
    // signal when the state stays the same. That is why the pickers are enabled or disabled by an
    // explicit call first.
    Exchange(false);
    m_useDates->setChecked(m_fields.useDates);
    m_useTimes->setChecked(m_fields.useTimes);
    EnablePickers();
    connect(m_useDates, &QCheckBox::toggled, this, [this] { EnablePickers(); });
    connect(m_useTimes, &QCheckBox::toggled, this, [this] { EnablePickers(); });

    // All pages receive the given schedule, but only the page of its kind starts from its values;
    // the others start from defaults. Switching the type therefore does not carry over the
    // interval or the chosen days.
    AddPage(new CSchedulePropPageDaily(this, schedule));
    AddPage(new CSchedulePropPageWeekly(this, schedule));
    AddPage(new CSchedulePropPageMonthly(this, schedule));
    FinishKinds(DialogRules::ScheduleKinds(), DialogRules::FindScheduleTypeIndex(schedule));
}

void CScheduleDlg::EnablePickers() {
    m_startDate->setEnabled(m_useDates->isChecked());
    m_endDate->setEnabled(m_useDates->isChecked());
    m_startTime->setEnabled(m_useTimes->isChecked());
    m_endTime->setEnabled(m_useTimes->isChecked());
}

// Loading cannot fail. Saving returns false only for a refused repetition count.
bool CScheduleDlg::Exchange(bool save) {
    if (!save) {
        m_description->setText(ToQString(m_fields.description));
        m_startDate->setDateTime(FromSeconds(m_fields.startDate));
        m_endDate->setDateTime(FromSeconds(m_fields.endDate));
        // The picker holds a time of day and has no 24:00, so the stored seconds are converted to
        // a picker value before being added to midnight.
        m_startTime->setTime(QTime(0, 0).addSecs(static_cast<int>(DialogRules::TimePickerSeconds(m_fields.startTime))));
        m_endTime->setTime(QTime(0, 0).addSecs(static_cast<int>(DialogRules::TimePickerSeconds(m_fields.endTime))));
        m_repetitions->setText(QString::number(m_fields.repetitions));
        return true;
    }
    // Read into a local and checked before anything else, so a refused count leaves all the shared
    // fields as they were.
    int32_t repetitions = 0;
    if (!DdxSigned(m_repetitions, repetitions, INT32_MIN, INT32_MAX, true)) return false;
    m_fields.description = FromQString(m_description->text());
    m_fields.useDates = m_useDates->isChecked();
    m_fields.useTimes = m_useTimes->isChecked();
    // The dates and times are read even when their check box is off; the two flags above record
    // whether the ranges apply.
    m_fields.startDate = m_startDate->dateTime().toSecsSinceEpoch();
    m_fields.endDate = m_endDate->dateTime().toSecsSinceEpoch();
    // Milliseconds become whole seconds: 08:30:00 is 30600000 ms, so 30600.
    m_fields.startTime = m_startTime->time().msecsSinceStartOfDay() / 1000;
    // Only the end time is converted. Midnight reads as 0 and becomes 86400, the end of the day,
    // while a start at midnight stays 0.
    m_fields.endTime = DialogRules::EndTimeFromPicker(m_endTime->time().msecsSinceStartOfDay() / 1000);
    m_fields.repetitions = repetitions;
    return true;
}

// The page's Save must precede ApplyScheduleFields, and m_schedule is replaced last, so a refused
// input never leaves a half-edited result. If the page refuses, m_fields already holds the new
// shared values, but the next OK reads them again.
bool CScheduleDlg::OnOk() {
    if (!Exchange(true)) return false;
    auto* page = dynamic_cast<CSchedulePage*>(m_shown);
    if (!page || !page->Save()) return false;
    Ref<AbstractSchedule> schedule = page->GetModel();
    DialogRules::ApplyScheduleFields(m_fields, schedule);
    m_schedule = schedule;
    return true;
}

Ref<AbstractSchedule> CScheduleDlg::CreateSchedule(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                   const TString<char>& host) {
    // With an empty schedule every page starts from the defaults of its kind.
    return EditSchedule(parent, proxy, host, Ref<AbstractSchedule>());
}

Ref<AbstractSchedule> CScheduleDlg::EditSchedule(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                 const TString<char>& host, Ref<AbstractSchedule> schedule) {
    CScheduleDlg dialog(parent, proxy, host, schedule, static_cast<int64_t>(CDateTime::NowGmt().GetValue()));
    // Anything but OK gives an empty reference, not the given schedule, so callers can tell a
    // cancelled edit from an accepted one.
    if (dialog.exec() != IDC_KIND_OK) return Ref<AbstractSchedule>();
    return dialog.GetSchedule();
}
