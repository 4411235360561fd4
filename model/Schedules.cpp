/*
 * Converts schedules between their objects and XML attributes, and rebuilds a whole list from
 * child elements. Schedules::Load creates an object for each known child and lets it load itself;
 * each kind reads its own attributes and then hands over to AbstractSchedule for the shared ones,
 * and saving follows the same split. Days are bit masks in memory and text in the XML, so each
 * DaysToString and StringToDays pair has to agree on the bits. DaysRule describes the texts that
 * are read exactly as written, and must be kept in step with the readers.
 */
#include "model/Schedules.h"

#include "Framework/XmlReadWatch.h"

namespace Sprocklet {

namespace {

const wchar_t kDateFormat[] = L"%Y-%m-%d";
// Save and Load share these two formats; a change to one side alone would leave saved values
// unreadable.
const wchar_t kTimeFormat[] = L"%H:%M:%S";

// A time of day is written as the hours, minutes and seconds of its value
// within the day, so the end of the day (86400) is written as 00:00:00.
void SetTimeAttribute(TiXmlElement* element, const char* name, const CTime& time) {
    XmlSetAttributeDateTime(element, name, CDateTime(static_cast<uint64_t>(time.GetValue())), kTimeFormat);
}

// The weekday names in their written order with their bits.
struct WeekdayName {
    const wchar_t* name;
    // The position in the day mask, where Sunday is 0 although it is listed last. Monday and
    // Sunday together are 2 + 1 = 3, written as "Mo,Su".
    uint32_t bit;
};
const WeekdayName kWeekdays[] = {{L"Mo", 1}, {L"Tu", 2}, {L"We", 3}, {L"Th", 4}, {L"Fr", 5}, {L"Sa", 6}, {L"Su", 0}};

// The texts of "Days" that StringToDays reads as written: "Every", "None",
// or pieces between commas that each name what the reader takes (an empty
// piece names nothing and changes nothing). Others lose days silently.
bool EachPiece(const TString<wchar_t>& text, bool (*piece)(const TString<wchar_t>&)) {
    // Empty text passes because both readers take it as every day.
    if (text.IsEmpty() || text == L"Every" || text == L"None") return true;
    TStrings<wchar_t> pieces = text.Split(L',');
    for (uint32_t i = 0; i < pieces.GetCount(); ++i)
        if (!pieces[i].IsEmpty() && !piece(pieces[i])) return false;
    return true;
}

// Ignores case just as Weekly::StringToDays does, so "mo" passes. Blanks are not trimmed, so " We"
// does not.
bool IsWeekdayName(const TString<wchar_t>& piece) {
    for (const WeekdayName& day : kWeekdays)
        if (piece.CompareNoCase(day.name) == 0) return true;
    return false;
}

// A day of the month, 1 to 31, in digits only.
bool DayNumber(const TString<wchar_t>& text, int& day) {
    // Two digits at most keep the sum below far from overflowing. "07" is accepted as 7, "007" is
    // refused.
    if (text.IsEmpty() || text.GetLength() > 2) return false;
    day = 0;
    for (const wchar_t* p = text.GetString(); *p; ++p) {
        if (*p < L'0' || *p > L'9') return false;
        day = day * 10 + (*p - L'0');
    }
    return day >= 1 && day <= 31;
}

bool IsMonthDays(const TString<wchar_t>& piece) {
    int first = 0, last = 0;
    if (piece.FindChar(L'-') < 0) return DayNumber(piece, first);
    TStrings<wchar_t> parts = piece.Split(L'-');
    // The order of the tests matters: the parts are read only when there are exactly two, and
    // compared only once both are valid. "1-7" passes; "7-1", "1-40" and "1-2-3" do not.
    return parts.GetCount() == 2 && DayNumber(parts[0], first) && DayNumber(parts[1], last) && first <= last;
}

bool AcceptsWeekDays(const TString<wchar_t>& text) { return EachPiece(text, &IsWeekdayName); }
bool AcceptsMonthDays(const TString<wchar_t>& text) { return EachPiece(text, &IsMonthDays); }

XmlTextRule DaysRule(bool weekly) {
    XmlTextRule rule;
    rule.kind = XmlTextRule::Custom;
    rule.accepts = weekly ? &AcceptsWeekDays : &AcceptsMonthDays;
    rule.allowed = weekly ? "Every, None, or weekdays from Mo, Tu, We, Th, Fr, Sa, Su separated by commas "
                            "without blanks, such as Mo,We,Fr"
                          : "Every, None, or days of the month (1 to 31) and ranges of them separated by "
                            "commas without blanks, such as 1,15 or 1-7,28-31";
    return rule;
}

}  // namespace

// --- AbstractSchedule -------------------------------------------------------

AbstractSchedule::AbstractSchedule()
    : Enabled(true),
      StartDate(CDateTime::MinValue()),
      EndDate(CDateTime::MaxValue()),
      StartTime(0),
      EndTime(86400),
      Repetitions(-1),
      m_startedAt(CDateTime::MinValue()),
      m_lastStartedAt(CDateTime::MinValue()) {}

void AbstractSchedule::Save(TiXmlElement* element) {
    XmlSetAttributeString(element, "Description", Description);
    XmlSetAttributeBool(element, "Enabled", Enabled);
    // The extreme dates mean "no limit" and are left out; Load gives the same extremes for a
    // missing attribute, so they survive the round trip.
    if (StartDate != CDateTime::MinValue()) XmlSetAttributeDateTime(element, "StartDate", StartDate, kDateFormat);
    if (EndDate != CDateTime::MaxValue()) XmlSetAttributeDateTime(element, "EndDate", EndDate, kDateFormat);
    SetTimeAttribute(element, "StartTime", StartTime);
    SetTimeAttribute(element, "EndTime", EndTime);
    XmlSetAttributeLong(element, "Repetitions", Repetitions);
}

bool AbstractSchedule::Load(TiXmlElement* element) {
    // Leaves before any field is changed. Past this point every field is set, a missing attribute
    // giving the constructor's default, so nothing of an earlier state remains.
    if (!element) return false;
    Description = XmlReadString(element, "Description", TString<wchar_t>());
    Enabled = XmlReadBool(element, "Enabled", true);
    StartDate = XmlReadDateTime(element, "StartDate", CDateTime::MinValue(), kDateFormat);
    EndDate = XmlReadDateTime(element, "EndDate", CDateTime::MaxValue(), kDateFormat);
    StartTime = XmlReadTime(element, "StartTime", CTime(0), kTimeFormat);
    EndTime = XmlReadTime(element, "EndTime", CTime(86400), kTimeFormat);
    Repetitions = XmlReadLong(element, "Repetitions", -1);
    // Midnight as an end is read as 0 but means the end of the day: 08:00 to 00:00 gives 0 <=
    // 28800 and becomes 86400. A non-zero end before the start, such as 22:00 to 06:00, is kept as
    // it is.
    if (EndTime <= StartTime && EndTime.GetValue() == 0) EndTime = CTime(86400);
    return true;
}

namespace Schedule {

// --- Daily ------------------------------------------------------------------

void Daily::Save(TiXmlElement* element) {
    // Only the written value is raised to 1; the field itself keeps what it holds.
    XmlSetAttributeLong(element, "Every", Every < 1 ? 1 : Every);
    AbstractSchedule::Save(element);
}

bool Daily::Load(TiXmlElement* element) {
    if (!element) return false;
    Every = XmlReadLong(element, "Every", 1);
    return AbstractSchedule::Load(element);
}

// --- Weekly -----------------------------------------------------------------

void Weekly::Save(TiXmlElement* element) {
    XmlSetAttributeLong(element, "Every", Every < 1 ? 1 : Every);
    XmlSetAttributeString(element, "Days", DaysToString(Days));
    AbstractSchedule::Save(element);
}

bool Weekly::Load(TiXmlElement* element) {
    if (!element) return false;
    Every = XmlReadLong(element, "Every", 1);
    Days = StringToDays(XmlReadText(element, "Days", TString<wchar_t>(), DaysRule(true)));
    return AbstractSchedule::Load(element);
}

// Bits are tested in table order, so the text starts with Monday. The mask 42 (2 + 8 + 32) becomes
// "Mo,We,Fr"; 127 has all seven bits set.
TString<wchar_t> Weekly::DaysToString(uint32_t days) {
    if (days == 127) return TString<wchar_t>(L"Every");
    if (days == 0) return TString<wchar_t>(L"None");
    TStrings<wchar_t> names;
    for (const WeekdayName& day : kWeekdays)
        if (days & (1u << day.bit)) names.Add(day.name);
    return names.Join(L',');
}

uint32_t Weekly::StringToDays(TString<wchar_t> text) {
    if (text == L"Every") return 127;
    if (text.IsEmpty()) return 127;
    if (text == L"None") return 0;
    TStrings<wchar_t> pieces = text.Split(L',');
    uint32_t days = 0;
    for (uint32_t i = 0; i < pieces.GetCount(); ++i) {
        for (const WeekdayName& day : kWeekdays) {
            if (pieces[i].CompareNoCase(day.name) == 0) {
                // Combining with OR makes repeated names harmless, and a piece that matches no
                // name adds nothing.
                days |= 1u << day.bit;
                break;
            }
        }
    }
    return days;
}

// --- Monthly ----------------------------------------------------------------

void Monthly::Save(TiXmlElement* element) {
    XmlSetAttributeLong(element, "Every", Every < 1 ? 1 : Every);
    XmlSetAttributeString(element, "Days", DaysToString(Days));
    AbstractSchedule::Save(element);
}

bool Monthly::Load(TiXmlElement* element) {
    if (!element) return false;
    Every = XmlReadLong(element, "Every", 1);
    Days = StringToDays(XmlReadText(element, "Days", TString<wchar_t>(), DaysRule(false)));
    return AbstractSchedule::Load(element);
}

// Day d is bit d - 1, and neighbouring days are joined into ranges: days 1, 2, 3 and 15 are the
// mask 0x4007 and become "1-3,15".
TString<wchar_t> Monthly::DaysToString(uint32_t days) {
    if (days == 0x7fffffff) return TString<wchar_t>(L"Every");
    if (days == 0) return TString<wchar_t>(L"None");
    TStrings<wchar_t> runs;
    auto writeRun = [&runs](uint32_t first, uint32_t last) {
        if (first == last)
            runs.Add(TString<wchar_t>::Formatted(L"%u", first));
        else
            runs.Add(TString<wchar_t>::Formatted(L"%u-%u", first, last));
    };
    uint32_t first = 0, last = 0;  // the current run; 0: none yet
    // Runs to 32 because StringToDays can set the top bit, for instance from the range "30-32".
    for (uint32_t d = 1; d <= 32; ++d) {
        if (!(days & (1u << (d - 1)))) continue;
        // The test of first is needed: last starts at 0, so day 1 would otherwise look like the
        // continuation of a run that was never begun.
        if (first != 0 && d == last + 1) {
            last = d;
            continue;
        }
        if (first != 0) writeRun(first, last);
        first = last = d;
    }
    // A run is written when the next one begins, so the last one is still pending here.
    if (first != 0) writeRun(first, last);
    return runs.Join(L',');
}

uint32_t Monthly::StringToDays(TString<wchar_t> text) {
    if (text == L"Every") return 0x7fffffff;
    if (text.IsEmpty()) return 0x7fffffff;
    if (text == L"None") return 0;
    TStrings<wchar_t> pieces = text.Split(L',');
    uint32_t days = 0;
    for (uint32_t i = 0; i < pieces.GetCount(); ++i) {
        const TString<wchar_t>& piece = pieces[i];
        if (piece.FindChar(L'-') >= 0) {
            TStrings<wchar_t> parts = piece.Split(L'-');
            int64_t first = parts[0].ToLong();
            // Anything but exactly two parts runs on to 32, so "1-5-9" covers 1 to 32.
            int64_t last = parts.GetCount() == 2 ? parts[1].ToLong() : 32;
            // Day numbers outside 1..32 wrap into the 32 bits of the mask and
            // a range sets at most 32 days, so no shift is ever out of range
            // and a range such as 1-2147483647 ends at once.
            for (int64_t d = first, n = 0; d <= last && n < 32; ++d, ++n)
                days |= 1u << (static_cast<uint64_t>(d - 1) & 31);
        } else {
            int32_t d = piece.ToLong();
            // A single number outside 1 to 31 is ignored, whereas the days of a range wrap.
            if (d >= 1 && d <= 31) days |= 1u << (d - 1);
        }
    }
    // Text that names no usable day, such as "40", means every day; only "None" gives an empty
    // mask.
    return days == 0 ? 0x7fffffff : days;
}

}  // namespace Schedule

// --- Schedules --------------------------------------------------------------

Ref<Schedules> Schedules::Create(SerializableObject* owner) {
    Ref<Schedules> list = new Schedules();
    list->SetOwner(owner);
    return list;
}

void Schedules::Save(TiXmlElement* element) { SaveItemsByClassName(*this, element); }

bool Schedules::Load(TiXmlElement* element) {
    // Emptied before the null test, so a failed load leaves an empty list and not the old
    // schedules.
    RemoveAll();
    if (!element) return false;
    // The position in this array arrives below as kind, so the order must match the branches; the
    // last branch takes every index above 1.
    static const char* const kScheduleNames[] = {"Daily", "Weekly", "Monthly"};
    XmlForEachNamed(element, kScheduleNames, [this](TiXmlElement* child, size_t kind) {
        Ref<AbstractSchedule> item;
        if (kind == 0) {
            Ref<Schedule::Daily> daily = new Schedule::Daily();
            daily->Every = 1;
            item = daily;
        } else if (kind == 1) {
            Ref<Schedule::Weekly> weekly = new Schedule::Weekly();
            weekly->Every = 1;
            weekly->Days = 127;
            item = weekly;
        } else {
            Ref<Schedule::Monthly> monthly = new Schedule::Monthly();
            monthly->Every = 1;
            monthly->Days = 0x7fffffff;
            item = monthly;
        }
        // The owner is set before the item loads, and the item joins the list only after that, so
        // the list receives items that have already been read.
        item->SetOwner(this);
        item->Load(child);
        Add(item);
    });
    return true;
}

}  // namespace Sprocklet
