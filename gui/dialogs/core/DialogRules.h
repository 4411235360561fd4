// The decisions of the editor's sub-dialogs that need no window: the kind
// tables of actions, events, rotation rules, outputs and schedules; the texts
// that the editor's lists show for each object; the copies the dialogs'
// pages edit; the number fields; the processor and day check lists as bit
// masks; and the shared fields of the schedule editor, with its dates and
// times kept in UTC and in 64 bits until they are range-checked.
//
// Every function here may be called from any thread; none keeps state.
#pragma once

#include <cstdint>
#include <vector>

#include "Framework/Serializable.h"
#include "gui/shell/core/FrameRules.h"
#include "model/Events.h"
#include "model/Redirection.h"
#include "model/Schedules.h"

namespace DialogRules {

// ---- kind tables ----

// One entry of a kind table: the text the combo shows and compares, and
// the item data (the page's index).
struct KindEntry {
    const wchar_t* text;
    int data;
};

// The action kinds in combo order: "Restart Process", "Shutdown Service",
// "Run Programs", "Adjust Process", "Send Email".
const std::vector<KindEntry>& ActionKinds();
// The event kinds: "Process Crashes", "High CPU Activity", "High Memory
// Consumption", "Before Process Starts", "After Process Starts", "Before
// Process Stops", "After Process Stops".
const std::vector<KindEntry>& EventKinds();
// "Size", "Date".
const std::vector<KindEntry>& RotationKinds();
// The output kinds the model can store and load again: "File", "Network".
const std::vector<KindEntry>& OutputKinds();
// "Daily", "Weekly", "Monthly".
const std::vector<KindEntry>& ScheduleKinds();

// The data of the first entry whose text equals text exactly; 0 when none.
int FindKindIndex(const std::vector<KindEntry>& kinds, const TString<wchar_t>& text);

// ---- texts of actions and events ----

// By the action's class name (case ignored): "Restart Process", "Shutdown
// Service", "Run Programs", "Adjust Process", "Send Email"; empty otherwise.
TString<wchar_t> GetActionTypeText(Ref<Sprocklet::AbstractEventAction> action);
int FindActionTypeIndex(Ref<Sprocklet::AbstractEventAction> action);
// The one-line description of an action (the event editor's second column).
TString<wchar_t> GetActionSummaryText(Ref<Sprocklet::AbstractEventAction> action);

// The priority classes in trackbar order (Idle, Below Normal, Normal, Above
// Normal, High, Realtime) with their values.
struct PriorityEntry {
    const wchar_t* text;
    uint32_t value;
};
const std::vector<PriorityEntry>& PriorityClasses();
// The position of the class of that value; 3 ("Above Normal") for a value
// not in the table.
int FindPriorityClassIndex(uint32_t value);
// The name the action summary gives a priority value: "Normal" for a value
// not in the table.
TString<wchar_t> PriorityName(uint32_t value);

TString<wchar_t> GetEventTypeText(Ref<Sprocklet::AbstractEvent> event);
int FindEventTypeIndex(Ref<Sprocklet::AbstractEvent> event);
// "No Actions Defined", or the type texts of the actions joined by " -> ".
TString<wchar_t> GetEventSummaryText(Ref<Sprocklet::AbstractEvent> event);

// ---- texts of outputs and rotation rules ----

TString<wchar_t> GetRotationTypeText(Ref<Sprocklet::Output::File::Rotation::AbstractRotation> rule);
int FindRotationTypeIndex(Ref<Sprocklet::Output::File::Rotation::AbstractRotation> rule);
TString<wchar_t> GetRotationSummaryText(Ref<Sprocklet::Output::File::Rotation::AbstractRotation> rule);
// A file output's rule kinds in order joined by " or "; empty for any other
// output and for a file output without rules.
TString<wchar_t> GetFileRotationTypes(Ref<Sprocklet::AbstractRedirection> output);

// "File" or "Network" by class name; empty for anything else.
TString<wchar_t> GetOutputTypeText(Ref<Sprocklet::AbstractRedirection> output);
// A file output's Path, a network output's "address:port"; empty otherwise.
TString<wchar_t> GetOutputTargetText(Ref<Sprocklet::AbstractRedirection> output);
int FindOutputTypeIndex(Ref<Sprocklet::AbstractRedirection> output);
// The Append cell: "Yes" or "No" for a file output, empty for others.
TString<wchar_t> GetOutputAppendText(Ref<Sprocklet::AbstractRedirection> output);

// ---- texts of schedules ----

TString<wchar_t> GetScheduleTypeText(Ref<Sprocklet::AbstractSchedule> schedule);
int FindScheduleTypeIndex(Ref<Sprocklet::AbstractSchedule> schedule);
TString<wchar_t> GetScheduleRecurrenceText(Ref<Sprocklet::AbstractSchedule> schedule);
TString<wchar_t> GetScheduleDateRangeText(Ref<Sprocklet::AbstractSchedule> schedule);
TString<wchar_t> GetScheduleTimeWindowText(Ref<Sprocklet::AbstractSchedule> schedule);

// ---- the copies the pages edit ----

// A copy of given made through its XML form when given is of T's class
// (compared by name, case ignored), else fresh (T with the defaults the
// caller set). The given object is never changed.
template <class T, class U>
Ref<T> CopyOrDefault(const Ref<U>& given, Ref<T> fresh) {
    if (given && Object::NameEquals(given->GetClassName(), T::StaticClassName())) {
        Ref<T> source = Ref<T>::CastFrom(given);
        if (source) {
            Ref<T> copy = SerializableObject::CloneByXml<T>(source.Get(), Ref<T>(new T()));
            if (copy) return copy;
        }
    }
    return fresh;
}

// ---- number fields ----

// An unsigned field: blanks around the digits allowed, no sign; read into
// 64 bits (a text too long for 64 bits is no number), then range-checked.
FieldResult ParseUnsignedField(const TString<wchar_t>& text, uint64_t min, uint64_t max, uint32_t* value);

// ---- check lists ----

// The affinity mask of the processor rows' check marks: bit n for a checked
// row n; all bits set when every row is checked (also with no rows).
uint64_t AffinityMaskFromChecks(const std::vector<bool>& checked);
// Whether row n stands checked for the mask (bit n set; rows past bit 63
// are checked only by a mask with all bits set).
bool AffinityRowChecked(uint64_t mask, size_t row);
// The day mask of check marks: bit i for a checked item i.
uint32_t DaysFromChecks(const std::vector<bool>& checked);

// ---- the schedule editor's shared fields ----

// Seconds since 1970 of the value's fields, read as UTC.
struct ScheduleFields {
    TString<wchar_t> description;
    int64_t startDate = 0;  // seconds since 1970, UTC fields
    int64_t endDate = 0;
    int64_t startTime = 0;  // seconds since midnight
    int64_t endTime = 86400;
    int32_t repetitions = -1;
    bool useDates = false;  // the date range box
    bool useTimes = false;  // the time range box
};

// The largest date the pickers take: the end of the year 3000 (UTC).
constexpr int64_t kLastPickerDate = 32535215999LL;

// The default end date for "now": today's day and month (UTC) in the year
// ten years on, at 00:00:00 UTC (no time-zone shift). A 29 February falls
// back to the 28th when the later year has none.
int64_t DefaultEndDate(int64_t now);

// The fields that show a schedule (none: a new one) at the time now (UTC):
// a missing start date shows now, a missing end date the default end date;
// the boxes are checked when the schedule has a date or a time window.
ScheduleFields LoadScheduleFields(Ref<Sprocklet::AbstractSchedule> schedule, int64_t now);
// Writes the fields into the schedule: description, the dates when the box
// is checked (else none), the times when the box is checked (else the whole
// day), the repetitions. Enabled is left as the schedule has it.
void ApplyScheduleFields(const ScheduleFields& fields, Ref<Sprocklet::AbstractSchedule> schedule);

// The time of day a time picker shows for a value (seconds since midnight;
// 86400 shows as midnight).
int64_t TimePickerSeconds(int64_t value);
// The end time of a picker's seconds since midnight: midnight is the end of
// the day (86400), so an end time of 24:00 comes back unchanged.
int64_t EndTimeFromPicker(int64_t seconds);

}  // namespace DialogRules
