/*
 * Turns model objects into the texts and combo indexes the editor shows, and converts form values
 * to stored values and back. A kind is looked up in two steps, from class name to text and from
 * text to the index in a kind table, so both sets of tables must spell the texts alike. The
 * summaries branch on the class name and then cast to read the fields. For schedules,
 * LoadScheduleFields fills the form and ApplyScheduleFields writes it back, with 0 and 86400
 * standing for the whole day in both. The functions share nothing but constant tables.
 */
#include "gui/dialogs/core/DialogRules.h"

#include <ctime>

namespace DialogRules {

namespace {

using Rule = Sprocklet::Output::File::Rotation::AbstractRotation;

// False for a null object, so callers may pass the pointer of an empty reference without testing
// it first.
bool IsClass(const Object* object, const char* name) {
    return object && Object::NameEquals(object->GetClassName(), name);
}

// The text of the first (class name, text) pair whose name equals the
// object's class name, case ignored; empty when none does.
struct NamedText {
    const char* className;
    const wchar_t* text;
};
// N is deduced from the array, so a table can grow without a count to keep in step. An object of
// an unlisted class gives the same empty text as no object.
template <size_t N>
TString<wchar_t> TextByClass(const Object* object, const NamedText (&names)[N]) {
    if (!object) return TString<wchar_t>();
    for (const NamedText& n : names)
        if (IsClass(object, n.className)) return TString<wchar_t>(n.text);
    return TString<wchar_t>();
}

// The texts joined by the separator, skipping nothing: the separator goes
// before each text once the result is not empty.
void JoinTo(TString<wchar_t>& out, const TString<wchar_t>& text, const wchar_t* separator) {
    // An empty text at the front leaves the result empty, so the next one gets no separator; an
    // empty text further on still gets its own.
    if (!out.IsEmpty()) out.Append(separator);
    out.Append(text.GetString());
}

// The texts must match those of ActionKinds character for character. A difference would raise no
// error: FindKindIndex would just return 0, the first kind. The same holds for the other name
// tables and their kind tables.
const NamedText kActionNames[] = {
    {"Restart", L"Restart Process"},       {"ShutdownService", L"Shutdown Service"},
    {"RunPrograms", L"Run Programs"},      {"AdjustProcess", L"Adjust Process"},
    {"SendEmail", L"Send Email"},
};
const NamedText kEventNames[] = {
    {"Crash", L"Process Crashes"},
    {"HighCPU", L"High CPU Activity"},
    {"HighMemory", L"High Memory Consumption"},
    {"BeforeProcessStarts", L"Before Process Starts"},
    {"AfterProcessStarts", L"After Process Starts"},
    {"BeforeProcessStops", L"Before Process Stops"},
    {"AfterProcessStops", L"After Process Stops"},
};
const NamedText kRotationNames[] = {{"Size", L"Size"}, {"Date", L"Date"}};
const NamedText kOutputNames[] = {{"File", L"File"}, {"Network", L"Network"}};
const NamedText kScheduleNames[] = {{"Daily", L"Daily"}, {"Weekly", L"Weekly"}, {"Monthly", L"Monthly"}};

}  // namespace

// ---- kind tables ----

const std::vector<KindEntry>& ActionKinds() {
    // Built on the first call and kept from then on, so the returned reference stays valid for
    // callers. The number of each entry equals its position, and a new kind should keep that up if
    // combo positions are used as data.
    static const std::vector<KindEntry> kinds = {
        {L"Restart Process", 0}, {L"Shutdown Service", 1}, {L"Run Programs", 2},
        {L"Adjust Process", 3},  {L"Send Email", 4},
    };
    return kinds;
}

const std::vector<KindEntry>& EventKinds() {
    static const std::vector<KindEntry> kinds = {
        {L"Process Crashes", 0},       {L"High CPU Activity", 1},    {L"High Memory Consumption", 2},
        {L"Before Process Starts", 3}, {L"After Process Starts", 4}, {L"Before Process Stops", 5},
        {L"After Process Stops", 6},
    };
    return kinds;
}

const std::vector<KindEntry>& RotationKinds() {
    static const std::vector<KindEntry> kinds = {{L"Size", 0}, {L"Date", 1}};
    return kinds;
}

const std::vector<KindEntry>& OutputKinds() {
    static const std::vector<KindEntry> kinds = {{L"File", 0}, {L"Network", 1}};
    return kinds;
}

const std::vector<KindEntry>& ScheduleKinds() {
    static const std::vector<KindEntry> kinds = {{L"Daily", 0}, {L"Weekly", 1}, {L"Monthly", 2}};
    return kinds;
}

// The result 0 means either the first kind or no match, and a caller cannot tell which. The text
// comparison is exact, while the class names before it are compared without regard to case.
int FindKindIndex(const std::vector<KindEntry>& kinds, const TString<wchar_t>& text) {
    if (text.IsEmpty()) return 0;
    for (const KindEntry& k : kinds)
        if (text == k.text) return k.data;
    return 0;
}

// ---- actions and events ----

TString<wchar_t> GetActionTypeText(Ref<Sprocklet::AbstractEventAction> action) {
    return TextByClass(action.Get(), kActionNames);
}

// A SendEmail action gives "Send Email" and from that 4; an empty reference gives an empty text
// and from that 0.
int FindActionTypeIndex(Ref<Sprocklet::AbstractEventAction> action) {
    return FindKindIndex(ActionKinds(), GetActionTypeText(action));
}

const std::vector<PriorityEntry>& PriorityClasses() {
    // Ordered by rising priority, not by value: Normal (0x20) is numerically below Idle (0x40).
    // The position is what FindPriorityClassIndex returns, so the entries must not be sorted by
    // value.
    static const std::vector<PriorityEntry> classes = {
        {L"Idle", 0x40}, {L"Below Normal", 0x4000}, {L"Normal", 0x20},
        {L"Above Normal", 0x8000}, {L"High", 0x80}, {L"Realtime", 0x100},
    };
    return classes;
}

// Returns a position and not a priority value: 0x80 gives 4, the place of "High".
int FindPriorityClassIndex(uint32_t value) {
    const auto& classes = PriorityClasses();
    for (size_t i = 0; i < classes.size(); ++i)
        if (classes[i].value == value) return static_cast<int>(i);
    return 3;
}

TString<wchar_t> PriorityName(uint32_t value) {
    for (const PriorityEntry& p : PriorityClasses())
        if (p.value == value) return TString<wchar_t>(p.text);
    return TString<wchar_t>(L"Normal");
}

TString<wchar_t> GetActionSummaryText(Ref<Sprocklet::AbstractEventAction> action) {
    using namespace Sprocklet::Action;
    // An empty action, an unknown class and a cast that yields nothing all end in an empty text,
    // so a list cell stays blank.
    if (!action) return TString<wchar_t>();
    if (IsClass(action.Get(), "Restart")) {
        Ref<Restart> restart = Ref<Restart>::CastFrom(action);
        if (!restart) return TString<wchar_t>();
        // A delay of 0 is left out of the text; 5000 gives "Restart the process after a delay of
        // '5000' ms".
        if (restart->Delay != 0)
            return TString<wchar_t>::Formatted(L"Restart the process after a delay of '%u' ms", restart->Delay);
        return TString<wchar_t>(L"Restart the process");
    }
    if (IsClass(action.Get(), "ShutdownService")) return TString<wchar_t>(L"Shutdown the service");
    if (IsClass(action.Get(), "RunPrograms")) {
        Ref<RunPrograms> run = Ref<RunPrograms>::CastFrom(action);
        if (!run) return TString<wchar_t>();
        uint32_t count = run->GetCount();
        // Tested first, so that ItemAt(0) below is asked for only when there is exactly one entry.
        // That entry may itself be empty.
        if (count >= 2) return TString<wchar_t>(L"Run multiple programs");
        // A document may hold the action without processes; the page never
        // saves one.
        if (count == 0 || !run->ItemAt(0)) return TString<wchar_t>(L"Run no programs");
        return TString<wchar_t>::Formatted(L"Run '%ls'", run->ItemAt(0)->ProcessPath.GetString());
    }
    if (IsClass(action.Get(), "AdjustProcess")) {
        Ref<AdjustProcess> adjust = Ref<AdjustProcess>::CastFrom(action);
        if (!adjust) return TString<wchar_t>();
        return TString<wchar_t>::Formatted(L"Adjust the process priority to '%ls'",
                                           PriorityName(adjust->Priority).GetString());
    }
    if (IsClass(action.Get(), "SendEmail")) {
        Ref<SendEmail> mail = Ref<SendEmail>::CastFrom(action);
        if (!mail) return TString<wchar_t>();
        return TString<wchar_t>::Formatted(L"Send an email to '%ls'", mail->To.GetString());
    }
    return TString<wchar_t>();
}

TString<wchar_t> GetEventTypeText(Ref<Sprocklet::AbstractEvent> event) { return TextByClass(event.Get(), kEventNames); }

int FindEventTypeIndex(Ref<Sprocklet::AbstractEvent> event) {
    return FindKindIndex(EventKinds(), GetEventTypeText(event));
}

TString<wchar_t> GetEventSummaryText(Ref<Sprocklet::AbstractEvent> event) {
    if (!event || event->GetCount() == 0) return TString<wchar_t>(L"No Actions Defined");
    TString<wchar_t> text;
    // Restart followed by SendEmail gives "Restart Process -> Send Email". The summary uses the
    // short type texts, not those of GetActionSummaryText.
    for (uint32_t i = 0; i < event->GetCount(); ++i) JoinTo(text, GetActionTypeText(event->ItemAt(i)), L" -> ");
    return text;
}

// ---- outputs and rotation rules ----

TString<wchar_t> GetRotationTypeText(Ref<Rule> rule) { return TextByClass(rule.Get(), kRotationNames); }

int FindRotationTypeIndex(Ref<Rule> rule) { return FindKindIndex(RotationKinds(), GetRotationTypeText(rule)); }

TString<wchar_t> GetRotationSummaryText(Ref<Rule> rule) {
    using namespace Sprocklet::Output::Rotations;
    if (IsClass(rule.Get(), "Date")) {
        Ref<Date> date = Ref<Date>::CastFrom(rule);
        if (!date) return TString<wchar_t>();
        TString<wchar_t> text(L"Rotate when the name, based on the format '");
        text.Append(date->Format.GetString());  // percent signs kept as they are
        text.Append(L"', changes.");
        return text;
    }
    if (IsClass(rule.Get(), "Size")) {
        Ref<Size> size = Ref<Size>::CastFrom(rule);
        if (!size) return TString<wchar_t>();
        return TString<wchar_t>::Formatted(L"Rotate when file is greater than %u bytes.", size->MaxSize);
    }
    return TString<wchar_t>();
}

TString<wchar_t> GetFileRotationTypes(Ref<Sprocklet::AbstractRedirection> output) {
    if (!IsClass(output.Get(), "File")) return TString<wchar_t>();
    Ref<Sprocklet::Output::File> file = Ref<Sprocklet::Output::File>::CastFrom(output);
    // RotateOn may be empty, which counts as having no rules.
    if (!file || !file->RotateOn) return TString<wchar_t>();
    TString<wchar_t> text;
    for (uint32_t i = 0; i < file->RotateOn->GetCount(); ++i)
        JoinTo(text, GetRotationTypeText(file->RotateOn->ItemAt(i)), L" or ");
    return text;
}

TString<wchar_t> GetOutputTypeText(Ref<Sprocklet::AbstractRedirection> output) {
    return TextByClass(output.Get(), kOutputNames);
}

TString<wchar_t> GetOutputTargetText(Ref<Sprocklet::AbstractRedirection> output) {
    if (!IsClass(output.Get(), "File")) return TString<wchar_t>();
    Ref<Sprocklet::Output::File> file = Ref<Sprocklet::Output::File>::CastFrom(output);
    return file ? file->Path : TString<wchar_t>();
}

int FindOutputTypeIndex(Ref<Sprocklet::AbstractRedirection> output) {
    return FindKindIndex(OutputKinds(), GetOutputTypeText(output));
}

TString<wchar_t> GetOutputAppendText(Ref<Sprocklet::AbstractRedirection> output) {
    if (!IsClass(output.Get(), "File")) return TString<wchar_t>();
    Ref<Sprocklet::Output::File> file = Ref<Sprocklet::Output::File>::CastFrom(output);
    if (!file) return TString<wchar_t>();
    return TString<wchar_t>(file->Append ? L"Yes" : L"No");
}

// ---- schedules ----

TString<wchar_t> GetScheduleTypeText(Ref<Sprocklet::AbstractSchedule> schedule) {
    return TextByClass(schedule.Get(), kScheduleNames);
}

int FindScheduleTypeIndex(Ref<Sprocklet::AbstractSchedule> schedule) {
    return FindKindIndex(ScheduleKinds(), GetScheduleTypeText(schedule));
}

TString<wchar_t> GetScheduleRecurrenceText(Ref<Sprocklet::AbstractSchedule> schedule) {
    using namespace Sprocklet::Schedule;
    if (IsClass(schedule.Get(), "Daily")) {
        Ref<Daily> daily = Ref<Daily>::CastFrom(schedule);
        if (!daily) return TString<wchar_t>();
        // An interval of 1 gets the short wording; any other value is printed as it stands, so 3
        // gives "Every 3 days".
        if (daily->Every == 1) return TString<wchar_t>(L"Daily");
        return TString<wchar_t>::Formatted(L"Every %d days", daily->Every);
    }
    if (IsClass(schedule.Get(), "Weekly")) {
        Ref<Weekly> weekly = Ref<Weekly>::CastFrom(schedule);
        if (!weekly) return TString<wchar_t>();
        TString<wchar_t> text = weekly->Every == 1 ? TString<wchar_t>(L"Weekly on ")
                                                   : TString<wchar_t>::Formatted(L"Every %d weeks on ", weekly->Every);
        // 127 is bits 0 to 6 all set, one for each of the seven days. The temporary strings live
        // until the end of this statement, so the pointers from GetString are still good while
        // Append reads them.
        text.Append(weekly->Days == 127 ? TString<wchar_t>(L"every day").GetString()
                                        : Weekly::DaysToString(weekly->Days).GetString());
        return text;
    }
    if (IsClass(schedule.Get(), "Monthly")) {
        Ref<Monthly> monthly = Ref<Monthly>::CastFrom(schedule);
        if (!monthly) return TString<wchar_t>();
        TString<wchar_t> text = monthly->Every == 1
                                    ? TString<wchar_t>(L"Monthly on ")
                                    : TString<wchar_t>::Formatted(L"Every %d months on ", monthly->Every);
        // 0x7fffffff is bits 0 to 30, the 31 possible days of a month; any other mask is spelled
        // out by DaysToString.
        text.Append(monthly->Days == 0x7fffffff ? TString<wchar_t>(L"every day").GetString()
                                                : Monthly::DaysToString(monthly->Days).GetString());
        return text;
    }
    return TString<wchar_t>();
}

TString<wchar_t> GetScheduleDateRangeText(Ref<Sprocklet::AbstractSchedule> schedule) {
    if (!schedule) return TString<wchar_t>();
    TString<wchar_t> text;
    // A start value of 0 means no start date, and MaxValue means no end date. With neither the
    // text stays empty; with an end alone it begins with "Ending".
    bool start = schedule->StartDate.GetValue() != 0;
    if (start) text = schedule->StartDate.Format(L"%x");
    if (schedule->EndDate != CDateTime::MaxValue()) {
        text.Append(start ? L" untill " : L"Ending ");
        text.Append(schedule->EndDate.Format(L"%x").GetString());
    }
    return text;
}

TString<wchar_t> GetScheduleTimeWindowText(Ref<Sprocklet::AbstractSchedule> schedule) {
    if (!schedule) return TString<wchar_t>();
    // 86400 is 24 * 3600, the end of the day. Both limits must match exactly: a window from 0 to
    // 86399 is shown as two times.
    if (schedule->StartTime.GetValue() == 0 && schedule->EndTime.GetValue() == 86400)
        return TString<wchar_t>(L"All Day");
    TString<wchar_t> text = schedule->StartTime.Format(L"%X");
    text.Append(L" -> ");
    text.Append(schedule->EndTime.Format(L"%X").GetString());
    return text;
}

// ---- number fields ----

FieldResult ParseUnsignedField(const TString<wchar_t>& text, uint64_t min, uint64_t max, uint32_t* value) {
    // The result is written only on Ok, so the caller's variable keeps its old value otherwise.
    // The pointer must not be null, and max must fit into 32 bits, or the final cast would drop
    // the upper bits.
    const wchar_t* p = text.GetString();
    if (!p) return FieldResult::NotANumber;
    while (*p == L' ' || *p == L'\t') ++p;
    // Demands at least one digit, which turns away empty and blank texts as well as any sign.
    if (*p < L'0' || *p > L'9') return FieldResult::NotANumber;
    uint64_t wide = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        uint64_t digit = static_cast<uint64_t>(*p - L'0');
        // Checked before multiplying, because an unsigned overflow would wrap silently. With wide
        // at 1844674407370955161, a further 5 gives exactly UINT64_MAX and passes, while a 6 is
        // refused.
        if (wide > (UINT64_MAX - digit) / 10) return FieldResult::NotANumber;  // too long for 64 bits
        wide = wide * 10 + digit;
    }
    while (*p == L' ' || *p == L'\t') ++p;
    // Anything after the trailing blanks spoils the number, so "12 3" is refused and not read as
    // 12.
    if (*p) return FieldResult::NotANumber;
    // Compared while still 64 bits wide: cut to 32 bits first, 4294967296 would turn into 0 and
    // could pass for a valid entry.
    if (wide < min || wide > max) return FieldResult::OutOfRange;
    *value = static_cast<uint32_t>(wide);
    return FieldResult::Ok;
}

// ---- check lists ----

uint64_t AffinityMaskFromChecks(const std::vector<bool>& checked) {
    // With rows 0 and 2 of three checked, the mask is 1 + 4 = 5; with all three checked it is not
    // 7 but all 64 bits.
    uint64_t mask = 0;
    bool all = true;
    for (size_t n = 0; n < checked.size(); ++n) {
        if (!checked[n]) {
            all = false;
            continue;
        }
        // A shift by 64 or more is undefined, so rows from 64 on set no bit. An unchecked one
        // among them still rules out the full mask.
        if (n < 64) mask |= static_cast<uint64_t>(1) << n;
    }
    return all ? ~static_cast<uint64_t>(0) : mask;
}

bool AffinityRowChecked(uint64_t mask, size_t row) {
    if (mask == ~static_cast<uint64_t>(0)) return true;
    // The row test comes first so that the shift is not evaluated for a row without a bit.
    return row < 64 && (mask & (static_cast<uint64_t>(1) << row)) != 0;
}

uint32_t DaysFromChecks(const std::vector<bool>& checked) {
    uint32_t days = 0;
    // Items from 32 on are ignored. All seven weekdays give 127 and all 31 month days 0x7fffffff,
    // the values that GetScheduleRecurrenceText shows as "every day".
    for (size_t i = 0; i < checked.size() && i < 32; ++i)
        if (checked[i]) days |= 1u << i;
    return days;
}

// ---- the schedule editor's fields ----

int64_t DefaultEndDate(int64_t now) {
    time_t t = static_cast<time_t>(now);
    struct tm today;
    if (!gmtime_r(&t, &today)) return 0;
    // Zeroed so that hour, minute and second are midnight; only the date is carried over.
    struct tm later = {};
    later.tm_year = today.tm_year + 10;
    later.tm_mon = today.tm_mon;
    later.tm_mday = today.tm_mday;
    // 29 February of a year without one: the 28th.
    if (later.tm_mon == 1 && later.tm_mday == 29) {
        // tm_year counts from 1900 and tm_mon from 0, hence the 1 for February. From 29 February
        // 2024 the year becomes 2034, which 4 does not divide, so the day becomes the 28th.
        int y = later.tm_year + 1900;
        bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        if (!leap) later.tm_mday = 28;
    }
    return static_cast<int64_t>(CDateTime::MakeTime(later));
}

ScheduleFields LoadScheduleFields(Ref<Sprocklet::AbstractSchedule> schedule, int64_t now) {
    ScheduleFields f;
    // These stand for "no start" and "no end", so that a missing schedule and one without dates
    // take the same path below.
    uint64_t start = 0, end = CDateTime::MaxValue().GetValue();
    if (schedule) {
        f.description = schedule->Description;
        start = schedule->StartDate.GetValue();
        end = schedule->EndDate.GetValue();
        f.startTime = schedule->StartTime.GetValue();
        f.endTime = schedule->EndTime.GetValue();
        f.repetitions = schedule->Repetitions;
    }
    // Both boxes are decided from the stored values, before the lines below put in dates for
    // display. Otherwise a schedule without dates would appear to have a range.
    f.useDates = start != 0 || end != CDateTime::MaxValue().GetValue();
    f.useTimes = f.startTime != 0 || f.endTime != 86400;
    // Values the pickers cannot show (past the year 3000) show as the defaults.
    f.startDate = (start == 0 || start > static_cast<uint64_t>(kLastPickerDate)) ? now : static_cast<int64_t>(start);
    // Compared as unsigned, before the cast: a value too large for int64_t could otherwise turn
    // negative and slip under the limit.
    f.endDate = (end > static_cast<uint64_t>(kLastPickerDate)) ? DefaultEndDate(now) : static_cast<int64_t>(end);
    return f;
}

void ApplyScheduleFields(const ScheduleFields& fields, Ref<Sprocklet::AbstractSchedule> schedule) {
    if (!schedule) return;
    schedule->Description = fields.description;
    // The form holds dates even when the box is unchecked, since LoadScheduleFields fills in now
    // and the default end. The box decides, so those stand-by dates do not reach the schedule.
    if (fields.useDates) {
        schedule->StartDate = CDateTime(static_cast<uint64_t>(fields.startDate));
        schedule->EndDate = CDateTime(static_cast<uint64_t>(fields.endDate));
    } else {
        schedule->StartDate = CDateTime::MinValue();
        schedule->EndDate = CDateTime::MaxValue();
    }
    if (fields.useTimes) {
        schedule->StartTime = CTime(fields.startTime);
        schedule->EndTime = CTime(fields.endTime);
    } else {
        // The pair 0 and 86400 is what LoadScheduleFields reads as an unchecked time box and
        // GetScheduleTimeWindowText shows as "All Day".
        schedule->StartTime = CTime(0);
        schedule->EndTime = CTime(86400);
    }
    schedule->Repetitions = fields.repetitions;
}

int64_t TimePickerSeconds(int64_t value) {
    // Handled apart because % keeps the sign of a negative value. Otherwise whole days are
    // dropped: 90000 gives 3600, and 86400 gives 0.
    if (value < 0) return 0;
    return value % 86400;
}

// Meant for end times only, since a start at midnight must stay 0. It undoes TimePickerSeconds for
// the end of the day: 86400 is shown as 0 and comes back as 86400.
int64_t EndTimeFromPicker(int64_t seconds) { return seconds == 0 ? 86400 : seconds; }

}  // namespace DialogRules
