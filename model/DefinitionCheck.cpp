// The check of a definition document before it is installed: see
// DefinitionCheck.h.
#include "model/DefinitionCheck.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "Framework/XmlInput.h"
#include "Framework/XmlReadWatch.h"
#include "Framework/XmlWellFormed.h"
#include "model/Definition.h"
#include "model/PathProblems.h"
#include "platform/files.h"

namespace Sprocklet {

namespace {

// --- texts -------------------------------------------------------------------

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the letters A to Z are folded; other bytes, such as those of UTF-8 characters, must match
// exactly. Comparing the lengths first keeps both indexes in range.
bool EqualNoCase(const std::string& a, const char* b) {
    size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Edit distance ignoring case, a swap of two neighbours counting as one.
size_t Distance(const std::string& a, const std::string& b) {
    // d[i][j] holds the distance between the first i characters of a and the first j of b. Row and
    // column 0 are the cost of building from, or deleting down to, the empty text, so an empty
    // argument gives the other's length.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // The last two characters are the same pair crossed over, so one swap on top of d[i -
            // 2][j - 2] will do. For "ab" and "ba" the line before gives 2 and this one lowers it
            // to 1.
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The candidate a person most likely meant by text: the closest by edit
// distance when it is close (a third of the text's length, at least one
// edit), else one that begins with the text ("Auto" for "Automatic"); empty
// when none is.
std::string Nearest(const std::string& text, const std::vector<std::string>& candidates) {
    // The distance table grows with the product of both lengths and is built for each candidate,
    // so long texts get no suggestion at all.
    if (text.empty() || text.size() > 64) return std::string();
    std::string best;
    // The limit starts one above the edits allowed because the test below is strict. A text of 9
    // characters allows 3 edits and starts at 4; one of 4 characters allows 1 and starts at 2.
    // Among equally close candidates the first one wins.
    size_t bestDistance = std::max<size_t>(1, text.size() / 3) + 1;
    for (const std::string& candidate : candidates) {
        size_t d = Distance(text, candidate);
        if (d < bestDistance) {
            bestDistance = d;
            best = candidate;
        }
    }
    // "Auto" allows one edit but is five away from "Automatic", so it gets here and is matched as
    // a beginning. Texts under three characters are left out, since they would begin too many
    // names.
    if (!best.empty() || text.size() < 3) return best;
    for (const std::string& candidate : candidates)
        if (candidate.size() > text.size() && EqualNoCase(candidate.substr(0, text.size()), text.c_str()))
            return candidate;
    return std::string();
}

// A text as it is quoted in a problem: control characters escaped, at most
// 80 bytes (cut at a character's start).
std::string Shown(const std::string& text) {
    std::string out;
    size_t i = 0;
    for (; i < text.size() && out.size() < 80; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            out += "?";
        else
            out += static_cast<char>(c);
    }
    // Back to the start of the character cut; a text of continuation bytes
    // alone (not UTF-8) has none, and is shown empty.
    while (i > 0 && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
        out.pop_back();
        --i;
    }
    // After stepping back, i is the first byte not shown, so the dots appear exactly when
    // something was left out.
    if (i < text.size()) out += "...";
    return out;
}

// With "<" and ">" the names Name and Type become "<Name>, <Type>"; an empty list gives an empty
// text.
std::string Joined(const std::vector<std::string>& names, const char* open, const char* close) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out += ", ";
        out += open + name + close;
    }
    return out;
}

// What follows the finding of a name the loader does not read: the name
// it reads there that is nearest, else every name it reads there (written
// between open and close), else why none is.
std::string Suggestion(const std::string& name, const std::vector<std::string>& known, const char* open,
                       const char* close, const std::string& none) {
    // Nearest returns an empty text for "nothing close", which is why an empty result moves on to
    // the full list. When the loader looked for no name at all there is nothing to list, and the
    // caller's reason is given instead.
    std::string near = Nearest(name, known);
    if (!near.empty()) return std::string("; did you mean ") + open + near + close + "?";
    if (known.empty()) return ": " + none;
    return " (known: " + Joined(known, open, close) + ")";
}

// --- what a reader takes -------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string Trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Digits only, at most max.
bool Unsigned(const std::string& digits, uint64_t max, uint64_t& value) {
    if (digits.empty()) return false;
    value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests for overflow before it can happen: value * 10 + d stays within max exactly when
        // value <= (max - d) / 10. With max 2147483647 and value 214748364, a digit 7 gives the
        // bound 214748364 and passes, while 8 gives 214748363 and is refused.
        if (value > (max - d) / 10) return false;
        value = value * 10 + d;
    }
    return true;
}

// A decimal number, blanks around it, an optional sign ('-' only when
// negative allowed), within [-maxNegative, max].
bool Whole(const std::string& text, bool negative, uint64_t max, uint64_t maxNegative) {
    std::string t = Trimmed(text);
    bool minus = false;
    // At most one sign is removed. Any further sign, or a '-' where negatives are not allowed,
    // stays in the text and is refused by Unsigned as a character that is no digit.
    if (!t.empty() && (t[0] == '+' || (negative && t[0] == '-'))) {
        minus = t[0] == '-';
        t.erase(0, 1);
    }
    uint64_t value = 0;
    // The two limits differ because a signed range reaches one further below zero: for Int32,
    // "-2147483648" passes and "2147483648" does not.
    return Unsigned(t, minus ? maxNegative : max, value);
}

bool IsFloat(const std::string& text) {
    std::string t = Trimmed(text);
    if (t.empty()) return false;
    const char* begin = t.data();
    // std::from_chars does not accept a leading '+', so it is stepped over here.
    if (*begin == '+') ++begin;
    double value = 0;
    auto result = std::from_chars(begin, t.data() + t.size(), value);
    // The end pointer must reach the end of the text; otherwise "2.5x" would pass on the strength
    // of its first three characters.
    return result.ec == std::errc() && result.ptr == t.data() + t.size();
}

bool Digits(const std::string& text, size_t at, size_t count, int& value) {
    // Exactly count digits are needed from position at on; a text that ends early fails instead of
    // being read past its end. On failure value may hold a partial number.
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "YYYY-MM-DD" of a real day from 1970 on (earlier years read as 1970).
bool IsDate(const std::string& text) {
    int year = 0, month = 0, day = 0;
    // The length is tested first, so that the fixed positions of the dashes and digits exist.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day)) return false;
    // February is listed with 29 days, and the last line takes the 29th back outside leap years:
    // 2023-02-29 passes the table but is refused there, while 2024-02-29 is a date.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return !(month == 2 && day == 29 && !leap);
}

// "HH:MM:SS" from 00:00:00 to 23:59:59, or 24:00:00 (the end of the day).
bool IsTime(const std::string& text) {
    int h = 0, m = 0, s = 0;
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
    if (!Digits(text, 0, 2, h) || !Digits(text, 3, 2, m) || !Digits(text, 6, 2, s)) return false;
    // 24 is the one hour beyond 23 that is taken, and only as 24:00:00; 24:00:01 is refused.
    if (h == 24) return m == 0 && s == 0;
    return h < 24 && m < 60 && s < 60;
}

bool IsFormat(const wchar_t* format, const wchar_t* known) { return format && wcscmp(format, known) == 0; }

std::vector<std::string> NamesOf(const XmlTextRule& rule) {
    std::vector<std::string> names;
    for (size_t i = 0; i < rule.count; ++i) names.push_back(rule.names[i]);
    return names;
}

// Whether the reader of rule takes text as written.
bool Takes(const XmlTextRule& rule, const std::string& text) {
    switch (rule.kind) {
    case XmlTextRule::Text: return true;
    case XmlTextRule::Bool:
        for (const char* name : {"true", "yes", "1", "false", "no", "0"})
            if (EqualNoCase(text, name)) return true;
        return false;
    case XmlTextRule::Int32: return Whole(text, true, 2147483647u, 2147483648u);
    case XmlTextRule::UInt32: return Whole(text, false, 4294967295u, 0);
    case XmlTextRule::UInt64: return Whole(text, false, UINT64_MAX, 0);
    case XmlTextRule::Float: return IsFloat(text);
    // Only the one date format known here is examined. A rule with another format, or with none,
    // lets each text through, so that no finding rests on a format this check cannot read. Times
    // work the same way below.
    case XmlTextRule::DateTime: return !IsFormat(rule.format, L"%Y-%m-%d") || IsDate(text);
    case XmlTextRule::Time: return !IsFormat(rule.format, L"%H:%M:%S") || IsTime(text);
    case XmlTextRule::Choice:
        for (size_t i = 0; i < rule.count; ++i)
            if (EqualNoCase(text, rule.names[i])) return true;
        return false;
    // A custom rule without a test function takes any text.
    case XmlTextRule::Custom: return !rule.accepts || rule.accepts(FromUtf8(text.c_str()));
    }
    return true;
}

// What the reader of rule takes, for a person.
std::string Allowed(const XmlTextRule& rule) {
    switch (rule.kind) {
    case XmlTextRule::Bool: return "true or false";
    case XmlTextRule::Int32: return "a whole number from -2147483648 to 2147483647";
    case XmlTextRule::UInt32: return "a whole number from 0 to 4294967295";
    case XmlTextRule::UInt64: return "a whole number from 0 to 18446744073709551615";
    case XmlTextRule::Float: return "a number such as 2.5";
    case XmlTextRule::DateTime:
        return IsFormat(rule.format, L"%Y-%m-%d") ? "a date as YYYY-MM-DD from 1970 on, such as 2025-01-31"
                                                  : "a date";
    case XmlTextRule::Time:
        return IsFormat(rule.format, L"%H:%M:%S")
                   ? "a time of day as HH:MM:SS from 00:00:00 to 24:00:00, such as 08:30:00"
                   : "a time of day";
    case XmlTextRule::Choice: return "one of " + Joined(NamesOf(rule), "", "");
    case XmlTextRule::Custom: return rule.allowed ? rule.allowed : "another text";
    case XmlTextRule::Text: break;
    }
    return "any text";
}

}  // namespace

// --- the check -------------------------------------------------------------------

// Watches one load and then reads what it learnt.
class DefinitionChecker : public XmlReadWatcher {
public:
    DefinitionChecker(DefinitionCheck& result, bool pathsHere,
                      std::unordered_map<const TiXmlElement*, XmlLostBlanks> lost)
        : m_result(result), m_pathsHere(pathsHere), m_lost(std::move(lost)) {}

    // The loader may ask for the same name several times. Once it has been asked for as a field
    // the mark stays, because only a field may also be written as an attribute; a name sought just
    // as a child element does not make an attribute of that name known.
    void Sought(const TiXmlElement* element, const char* name, bool field) override {
        bool& asField = m_known[element][name];
        asField = asField || field;
    }
    void Taken(const TiXmlElement* element) override { m_taken.insert(element); }
    // Nothing is judged during the load: text and rule are copied, and Check goes through them
    // afterwards, when it is known which elements were taken. The element is kept as a plain
    // pointer, so the document must outlive the checker. A null text is stored as an empty one,
    // which CheckReading lets pass.
    void Read(const TiXmlElement* element, const char* name, bool attribute, const char* text,
              const XmlTextRule& rule) override {
        m_reads.push_back(Reading{element, name, attribute, text ? text : "", rule});
    }

    void Check(TiXmlElement* root, DefinitionCheck::Root kind, bool runnerService);

private:
    struct Reading {
        const TiXmlElement* element;
        std::string name;
        bool attribute;
        std::string text;
        XmlTextRule rule;
    };

    void Error(const TiXmlBase* at, const std::string& text) { Add(true, at, text); }
    void Warning(const TiXmlBase* at, const std::string& text) { Add(false, at, text); }
    // A full list only counts: the texts (and the nearest names in them) of
    // findings that are not shown are not made.
    bool Full() const { return m_result.Full(); }
    void Add(bool error, const TiXmlBase* at, const std::string& text) {
        // Without a place the row and column are 0, which Format shows as no line at all.
        m_result.Add(error, at ? at->Row() : 0, at ? at->Column() : 0, text);
    }

    void Walk(const TiXmlElement* element);
    void CheckReading(const Reading& reading);
    void CheckWhole(const Reading& reading);
    void CheckDefinition(TiXmlElement* definition, bool runnerService);
    void CheckPrograms(TiXmlElement* programs);
    void CheckPaths(TiXmlElement* process, const std::string& who);
    std::vector<std::string> KnownAt(const TiXmlElement* element, bool fieldsOnly) const;

    DefinitionCheck& m_result;
    // Whether the paths in the document are to be looked up on the machine that runs the check;
    // when false, CheckPaths is not called.
    bool m_pathsHere;
    std::wstring m_account;  // the service's StartAccount, for the paths
    // For each element, the names the loader looked for there; the value is true when the name was
    // sought as a field. The inner map is ordered, so lists of known names come out sorted.
    std::map<const TiXmlElement*, std::map<std::string, bool>> m_known;
    // The elements the loader took, and the root, which Check adds itself. Walk enters only such
    // children, and readings of other elements are dropped.
    std::unordered_set<const TiXmlElement*> m_taken;
    // The fields and items read during the load, in the order of reading.
    std::vector<Reading> m_reads;
    std::vector<const TiXmlElement*> m_inOrder;  // the elements taken, in document order
    // The elements whose text TinyXML does not keep whole (XmlLostBlanks).
    std::unordered_map<const TiXmlElement*, XmlLostBlanks> m_lost;
};

// An element in which the loader looked for nothing gives an empty list, which Suggestion turns
// into its "nothing is read here" wording. With fieldsOnly the names that can only be child
// elements are left out, as fits a suggestion for an attribute.
std::vector<std::string> DefinitionChecker::KnownAt(const TiXmlElement* element, bool fieldsOnly) const {
    std::vector<std::string> names;
    auto it = m_known.find(element);
    if (it == m_known.end()) return names;
    for (const auto& [name, field] : it->second)
        if (field || !fieldsOnly) names.push_back(name);
    return names;
}

// Every attribute and child element the loader neither looked for nor took.
void DefinitionChecker::Walk(const TiXmlElement* element) {
    // Walk reaches only the root and elements that were taken, each before its children. The
    // checks in CheckDefinition that go through this list therefore see no element the loader
    // ignored, and Walk has to run before them.
    m_inOrder.push_back(element);
    auto it = m_known.find(element);
    const std::map<std::string, bool>* known = it == m_known.end() ? nullptr : &it->second;
    std::string own = "<" + XmlCut(element->Value()) + ">";
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
        if (known) {
            auto name = known->find(a->Name());
            if (name != known->end() && name->second) continue;
        }
        // The empty finding is still added, because Add counts it for the closing "more problems"
        // line even though its text is not kept.
        if (Full()) {
            Warning(a, std::string());
            continue;
        }
        Warning(a, "attribute " + XmlCut(a->Name()) + " of " + own + " is not known and is ignored" +
                       Suggestion(a->Name(), KnownAt(element, true), "", "", own + " takes no attributes"));
    }
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        std::string name = child->Value();
        // The name is one the loader looks for here, so a child that was not taken is a repeat of
        // one that was.
        if (known && known->count(name)) {
            if (m_taken.count(child)) {
                Walk(child);
            } else {
                Warning(child, "another <" + XmlCut(name) + "> in " + own + " is ignored: only the first one is read");
            }
            continue;
        }
        if (Full()) {
            Warning(child, std::string());
            continue;
        }
        // An unknown element is reported once and not entered, so its contents bring no findings
        // of their own.
        Warning(child, "<" + XmlCut(name) + "> is not known in " + own + " and is ignored" +
                           Suggestion(name, KnownAt(element, false), "<", ">", "nothing inside " + own + " is read"));
    }
}

// A field or an item of a list whose text the loader cannot read whole:
// blanks written beside a comment, a processing instruction or a CDATA
// section, or blanks alone, are dropped by the parser. Refused at the blanks, with how to write them so
// that they are read.
void DefinitionChecker::CheckWhole(const Reading& reading) {
    if (reading.attribute || m_lost.empty()) return;
    // A field read by its name, or an item of a list (read as itself).
    const TiXmlElement* field =
        reading.name.empty() ? reading.element : reading.element->FirstChildElement(reading.name.c_str());
    auto lost = field ? m_lost.find(field) : m_lost.end();
    if (lost == m_lost.end()) return;
    // Tells the two cases of lost blanks apart for the advice given: a child that is not plain
    // text, or is a CDATA section, means the blanks stood beside something; otherwise they were
    // the whole content.
    bool beside = false;
    for (const TiXmlNode* child = field->FirstChild(); child && !beside; child = child->NextSibling())
        beside = !child->ToText() || child->ToText()->CDATA();
    std::string name = "<" + XmlCut(field->Value()) + ">";
    std::string text =
        beside ? name + " holds blanks beside a comment, a processing instruction or a CDATA section, which would be "
                        "dropped from its text; write the text in one piece: the blanks inside the CDATA section, or "
                        "the comment outside " + name
               : name + " holds blanks alone, which would be read as no text; write them as a CDATA section "
                        "(<![CDATA[ ]]>) or leave " + name + " empty";
    // The finding is placed at the blanks themselves, not at the element, and the last argument
    // marks its column as exact, so that Format prints it even where columns are otherwise left
    // out.
    m_result.Add(true, lost->second.line, lost->second.column, Full() ? std::string() : text, true);
    m_lost.erase(lost);  // once, however often the loader reads the field
}

void DefinitionChecker::CheckReading(const Reading& reading) {
    // An empty text is never an error here; where a value is required, CheckDefinition,
    // CheckPrograms and their helpers ask for it by name.
    if (reading.text.empty() || Takes(reading.rule, reading.text)) return;
    if (Full()) return Error(reading.element, std::string());
    // The owning element is the fallback place; the branches below narrow it to the attribute or
    // child element when that is found.
    const TiXmlBase* at = reading.element;
    std::string what;
    if (reading.attribute) {
        for (const TiXmlAttribute* a = reading.element->FirstAttribute(); a; a = a->Next())
            if (reading.name == a->Name()) at = a;
        what = "attribute " + reading.name + "=\"" + Shown(reading.text) + "\" of <" + reading.element->Value() + ">";
    } else if (reading.name.empty()) {
        what = "<" + XmlCut(reading.element->Value()) + "> \"" + Shown(reading.text) + "\"";
    } else {
        if (const TiXmlElement* child = reading.element->FirstChildElement(reading.name.c_str())) at = child;
        what = "<" + reading.name + "> \"" + Shown(reading.text) + "\"";
    }
    std::string text = what + " is not valid; allowed is " + Allowed(reading.rule);
    // Suggestions make sense only for a closed set of words. For a Bool only "true" and "false"
    // are offered, though other spellings are taken too: "ture" is one swap away from "true" and
    // gets that as its suggestion.
    if (reading.rule.kind == XmlTextRule::Choice || reading.rule.kind == XmlTextRule::Bool) {
        std::vector<std::string> names = reading.rule.kind == XmlTextRule::Bool
                                             ? std::vector<std::string>{"true", "false"}
                                             : NamesOf(reading.rule);
        std::string near = Nearest(Trimmed(reading.text), names);
        if (!near.empty()) text += "; did you mean " + near + "?";
    }
    Error(at, text);
}

namespace {

// A field as the loader reads it (the watcher is away by now).
std::string FieldText(TiXmlElement* element, const char* name) {
    // The default is empty, so a missing field and an empty one look the same to the callers,
    // which treat both as not given.
    return XmlReadUtf8String(element, name, TString<char>()).GetString();
}

// The element of a field when it is written as one, else its owner.
const TiXmlBase* FieldPlace(TiXmlElement* element, const char* name) {
    // A child element is preferred to an attribute of the same name. For a missing field the owner
    // is returned, so a finding about the absence still has a line to point at.
    if (const TiXmlElement* child = element->FirstChildElement(name)) return child;
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
        if (strcmp(a->Name(), name) == 0) return a;
    return element;
}

bool ParentIs(const TiXmlElement* element, std::initializer_list<const char*> names) {
    // The parent of the root is the document, which is no element, so the root gives false.
    const TiXmlElement* parent = element->Parent() ? element->Parent()->ToElement() : nullptr;
    if (!parent) return false;
    for (const char* name : names)
        if (strcmp(parent->Value(), name) == 0) return true;
    return false;
}

const char kRunnerType[] = "a service run by sprocklet has <Type>Sprocklet</Type>";

// Whether a pop-up rule's text compiles as the runner compiles it (a wide
// Perl expression); the library's reason in *why when not.
bool CompilesAsExpression(const std::string& text, std::string* why) {
    TString<wchar_t> wide = FromUtf8(text.c_str());
    try {
        // The constructor throws for a text that is not a valid expression; catching that below
        // turns it into a finding and lets the check go on. The object itself is not used further.
        boost::wregex expression(wide.GetString(), wide.GetString() + wide.GetLength(), boost::regex_constants::perl);
        return true;
    } catch (const std::exception& e) {
        // The library's first sentence; the rest repeats the text.
        *why = e.what();
        *why = why->substr(0, why->find("  "));
        while (!why->empty() && why->back() == '.') why->pop_back();
        return false;
    }
}

}  // namespace

// Checks what the loader's own rules cannot express: fields that must be there and names that must
// match one another. The name is checked for every service; everything from the Programs on
// applies only to one meant for the runner. Several findings may come from one call, since only a
// missing <Programs>, or a service not for the runner, ends it early.
void DefinitionChecker::CheckDefinition(TiXmlElement* definition, bool runnerService) {
    TiXmlElement* settings = definition->FirstChildElement("Settings");
    bool runner = runnerService;
    if (!settings) {
        Error(definition, "the definition has no <Settings>: they name the service and give its <Type>");
    } else {
        std::string name = FieldText(settings, "Name");
        if (name.empty())
            Error(settings, "<Settings> has no <Name>: the service needs a name");
        else if (!Daemon::IsValidServiceName(FromUtf8(name.c_str())))
            Error(FieldPlace(settings, "Name"), "<Name> \"" + Shown(name) +
                                                    "\" is not a valid service name: 1 to 256 characters, none of "
                                                    "\\ / \" or a control character, and not . or ..");
        std::string type = FieldText(settings, "Type");
        // Settings::StringToType gives a bit set. The runner's type needs all bits of its mask, so
        // sharing a single bit with it is not enough.
        uint32_t value = Settings::StringToType(FromUtf8(type.c_str()));
        bool isRunner = (value & Settings::TypeRunner) == Settings::TypeRunner;
        // A wrong type refused for an install says enough; an unknown one is
        // taken as meant for the runner.
        runner = isRunner || (runnerService && value == 0);
        if (runnerService && type.empty())
            Error(settings, std::string("<Settings> has no <Type>: ") + kRunnerType);
        else if (runnerService && value != 0 && !isRunner)
            Error(FieldPlace(settings, "Type"), "<Type> \"" + Shown(type) + "\" cannot be installed here: " + kRunnerType);
    }
    if (!runner) return;
    TiXmlElement* account = settings ? settings->FirstChildElement("StartAccount") : nullptr;
    // Has to be set before CheckPrograms, because CheckPaths asks about access on behalf of this
    // account. Without a StartAccount it stays empty.
    if (account) m_account = FromUtf8(FieldText(account, "Name").c_str()).GetString();
    TiXmlElement* programs = definition->FirstChildElement("Programs");
    if (!programs) {
        Error(definition, "the definition has no <Programs>: a service run by sprocklet lists its programs there "
                          "(an empty <Programs/> is allowed)");
        return;
    }
    CheckPrograms(programs);

    // Every mail action names one of the service's notification accounts.
    std::unordered_set<std::string> accounts;
    // Either step may find nothing; the account set then stays empty, and each mail action that
    // names an account is reported.
    TiXmlElement* list = settings ? settings->FirstChildElement("Notifications") : nullptr;
    list = list ? list->FirstChildElement("Accounts") : nullptr;
    for (TiXmlElement* a = list ? list->FirstChildElement("EmailAccount") : nullptr; a;
         a = a->NextSiblingElement("EmailAccount"))
        accounts.insert(FieldText(a, "Name"));
    for (const TiXmlElement* element : m_inOrder) {
        // The cast is needed because FieldText takes a pointer to a changeable element; nothing is
        // changed through it.
        TiXmlElement* e = const_cast<TiXmlElement*>(element);
        if (strcmp(e->Value(), "SendEmail") == 0) {
            std::string account = FieldText(e, "Account");
            if (!accounts.count(account))
                Warning(e, account.empty() ? "<SendEmail> names no account: this mail cannot be sent"
                                           : "<SendEmail> names the account \"" + Shown(account) +
                                                 "\", which <Notifications> does not hold: this mail cannot be sent");
        } else if (strcmp(e->Value(), "Process") == 0 && ParentIs(e, {"RunPrograms"})) {
            // The programs of <RunPrograms> are not reached by CheckPrograms, which looks only at
            // the <Process> directly under each <Program>. Hence the test of the parent, which
            // also keeps those from being reported twice.
            if (FieldText(e, "ProcessPath").empty())
                Error(e, "a <Process> of <RunPrograms> has no <ProcessPath>: it names the program file to run");
        } else if (strcmp(e->Value(), "File") == 0 && ParentIs(e, {"StandardOutput", "StandardError"})) {
            // The parent decides here too: a <File> elsewhere in the document is not an output and
            // is left alone.
            if (FieldText(e, "Path").empty())
                Error(e, "a <File> output has no Path: it names the file the output goes to");
        } else if (strcmp(e->Value(), "Popup") == 0 && ParentIs(e, {"Responses"})) {
            // The runner would skip such a rule at its first window, with a
            // line in its log: said here instead, before anything runs.
            for (const char* field : {"Title", "Content"}) {
                // Title and Content are tested separately, so one rule can bring two findings. An
                // empty pattern is not compiled.
                std::string text = FieldText(e, field), why;
                if (!text.empty() && !CompilesAsExpression(text, &why))
                    Error(FieldPlace(e, field), std::string("attribute ") + field + "=\"" + Shown(text) +
                                                    "\" of <Popup> is not a valid regular expression (" + why +
                                                    "): the rule would never answer");
            }
        }
    }
}

void DefinitionChecker::CheckPrograms(TiXmlElement* programs) {
    size_t count = 0;
    for (TiXmlElement* program = programs->FirstChildElement("Program"); program;
         program = program->NextSiblingElement("Program")) {
        // Programs with errors count as well, so the warning about an empty list appears only when
        // there is no <Program> element at all.
        ++count;
        std::string name = FieldText(program, "Name");
        // Used as the subject of each message about this program, so that a person can find it
        // even when it has no name.
        std::string who = name.empty() ? "a program without a Name" : "program '" + Shown(name) + "'";
        TiXmlElement* process = program->FirstChildElement("Process");
        if (!process)
            Error(program, who + " has no <Process>: its <ProcessPath> names the program file to run");
        else if (FieldText(process, "ProcessPath").empty())
            Error(FieldPlace(process, "ProcessPath"),
                  who + " has no <ProcessPath>: it names the program file to run");
        else if (m_pathsHere)
            CheckPaths(process, who);
    }
    if (count == 0) Warning(programs, "<Programs> lists no <Program>: the service starts and runs nothing");
}

// What will surely fail when the program starts here, in the runner's own
// words. A path with a %VARIABLE% in it is the runner's to expand, and a
// relative one the working folder's to resolve: neither is looked at.
void DefinitionChecker::CheckPaths(TiXmlElement* process, const std::string& who) {
    // path is the text as written, used for the '%' test and in the message; looked is the path
    // actually examined. They differ only for output files, where the folder is examined in place
    // of the file.
    auto check = [&](const TiXmlBase* at, const std::string& path, const std::string& looked, PathRole role,
                     platform::PathUse use, const std::string& what) {
        if (path.empty() || path.find('%') != std::string::npos) return;
        // Folders and output files are examined only when absolute; the program's path is handed
        // to CheckPathAccess in either form.
        if (role != PathRole::kProgram && looked[0] != '/') return;
        TString<wchar_t> text =
            PathProblemText(role, FromUtf8(path.c_str()), platform::CheckPathAccess(looked, use, m_account));
        // An empty text from PathProblemText means there is nothing to report. What is found is a
        // warning, not an error, so the state of this machine's disk alone never makes a
        // definition wrong.
        if (!text.IsEmpty()) Warning(at, what + text.ToUtf8().GetString());
    };
    std::string program = FieldText(process, "ProcessPath");
    check(FieldPlace(process, "ProcessPath"), program, program, PathRole::kProgram, platform::PathUse::kRun,
          who + " will not start: ");
    std::string folder = FieldText(process, "StartupPath");
    check(FieldPlace(process, "StartupPath"), folder, folder, PathRole::kStartFolder, platform::PathUse::kEnter,
          who + " will not start: ");
    TiXmlElement* redirection = process->FirstChildElement("Redirection");
    for (const char* stream : {"StandardOutput", "StandardError"}) {
        TiXmlElement* list = redirection ? redirection->FirstChildElement(stream) : nullptr;
        for (TiXmlElement* file = list ? list->FirstChildElement("File") : nullptr; file;
             file = file->NextSiblingElement("File")) {
            std::string path = FieldText(file, "Path");
            // The folder is examined because the output file itself need not exist before the
            // program runs. When OutputFolderOf gives no folder, the path as written takes its
            // place.
            std::string parent = OutputFolderOf(FromUtf8(path.c_str())).ToUtf8().GetString();
            check(FieldPlace(file, "Path"), path, parent.empty() ? path : parent, PathRole::kOutputFile,
                  platform::PathUse::kEnter, "the <" + std::string(stream) + "> of " + who + " cannot be written: ");
        }
    }
}

void DefinitionChecker::Check(TiXmlElement* root, DefinitionCheck::Root kind, bool runnerService) {
    // The load, watched. What it makes is not kept: the caller loads the
    // definition the way it always does once the check lets it.
    Ref<SerializableObject> object;
    if (kind == DefinitionCheck::Root::Service)
        object = new Service();
    else
        object = new Daemon();
    const char* rootName = kind == DefinitionCheck::Root::Service ? "Service" : "Daemon";
    // A wrong root ends the check with this single error; going on would report nearly everything
    // below it as unknown.
    if (!object->CanLoad(root->Value())) {
        Error(root, "the document's root element is <" + XmlCut(root->Value()) + ">; a definition's is <" +
                        rootName + ">");
        return;
    }
    // The former watcher is put back on both ways out, after a normal load and after an exception.
    // Otherwise later loads would report to a checker that no longer exists.
    XmlReadWatcher* before = XmlWatchReads(this);
    try {
        object->Load(root);
    } catch (...) {
        XmlWatchReads(before);
        throw;
    }
    XmlWatchReads(before);
    // The root is handed to Load directly, not found through a parent, so it is added here;
    // without it the readings made on the root itself could be skipped below.
    m_taken.insert(root);

    Walk(root);
    for (const Reading& reading : m_reads) {
        // Readings of elements the loader did not take are dropped, as their values do not become
        // part of the definition.
        if (!m_taken.count(reading.element)) continue;
        CheckWhole(reading);
        CheckReading(reading);
    }

    TiXmlElement* definition = root;
    if (kind == DefinitionCheck::Root::Daemon) {
        // Under a Daemon root the Settings and Programs sit one level deeper, so the checks start
        // from <Definition>; under a Service root they start from the root itself.
        definition = root->FirstChildElement("Definition");
        if (!definition) {
            Error(root, "<Daemon> holds no <Definition>");
            return;
        }
    }
    CheckDefinition(definition, runnerService);
}

// --- the result -----------------------------------------------------------------

void DefinitionCheck::Add(bool error, int line, int column, const std::string& text, bool toCharacter) {
    if (error)
        ++m_errors;
    else
        ++m_warnings;
    // Counting comes before this limit, so the totals stay right when the list is full. Format
    // takes the difference as the number of problems not shown.
    if (m_problems.size() >= kMaxProblems) return;
    m_problems.push_back(DefinitionProblem{error, line, column, text, toCharacter});
}

DefinitionCheck DefinitionCheck::Run(const void* data, size_t length, Root root, bool runnerService,
                                     XmlTextSource source, bool pathsHere) {
    // The document passes three gates: XmlReadDocument applies the limits and fills m_text,
    // XmlParse builds the tree from that text, and the checker goes through the tree. Failing
    // either of the first two, or holding no element, marks the result as unparsed and leaves
    // exactly one error in it.
    DefinitionCheck result;
    XmlFault fault;
    XmlLimits limits;
    limits.maxBytes = kMaxBytes;
    std::vector<XmlLostBlanks> lost;
    if (!XmlReadDocument(data, length, source, result.m_text, fault, limits, &lost)) {
        result.m_unparsed = true;
        result.m_refusedByLimits = fault.refusedByLimits;
        result.Add(true, fault.line, fault.column, fault.text);
        return result;
    }
    TiXmlDocument document;
    // The text parsed is m_text, not the caller's bytes, and so it is always handed over as UTF-8.
    if (!XmlParse(document, result.m_text.data(), result.m_text.size(), TIXML_ENCODING_UTF8)) {
        result.m_unparsed = true;
        // Tells a refusal by the limits apart from a syntax error. A refusal has no position,
        // hence the zeros, while a syntax error takes its row and column from the parser.
        result.m_refusedByLimits = XmlLastWasRefused();
        if (result.m_refusedByLimits)
            result.Add(true, 0, 0, XmlLastError().GetString());
        else
            result.Add(true, document.ErrorRow(), document.ErrorCol(),
                       std::string("the document is not read as XML: ") +
                           (document.ErrorDesc() ? document.ErrorDesc() : "it does not parse"));
        return result;
    }
    TiXmlElement* element = document.RootElement();
    if (!element) {
        result.m_unparsed = true;
        result.Add(true, 0, 0, "the document holds no element");
        return result;
    }
    // The elements of the lost blanks by their place in document order.
    std::unordered_map<const TiXmlElement*, XmlLostBlanks> lostAt;
    // XmlReadDocument names elements by number, so the tree is walked in document order, counting
    // from 0. For a root with children A and B, where A holds A1, the numbers are root 0, A 1, A1
    // 2 and B 3. This relies on lost being sorted by number, and it stops once the last entry is
    // placed.
    if (!lost.empty()) {
        uint32_t index = 0;
        size_t next = 0;
        std::vector<const TiXmlElement*> stack{element};
        while (!stack.empty() && next < lost.size()) {
            const TiXmlElement* e = stack.back();
            stack.pop_back();
            if (lost[next].element == index++) lostAt.emplace(e, lost[next++]);
            // Marks where this element's children begin on the stack. Only they are reversed,
            // which puts the first child on top to be visited next, while elements pushed earlier
            // keep their order.
            size_t children = stack.size();
            for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) stack.push_back(c);
            std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(children), stack.end());
        }
    }
    DefinitionChecker checker(result, pathsHere, std::move(lostAt));
    checker.Check(element, root, runnerService);
    // In document order; what the walk found first stays first on a line.
    std::stable_sort(result.m_problems.begin(), result.m_problems.end(),
                     [](const DefinitionProblem& a, const DefinitionProblem& b) {
                         // Findings without a line have 0 and come first. The limit on the number
                         // of problems was applied as they were added, so this orders the ones
                         // kept and does not choose among them.
                         return a.line != b.line ? a.line < b.line : a.column < b.column;
                     });
    return result;
}

bool DefinitionCheck::ReadFile(const std::string& path, std::string& bytes, std::string& reason, bool& tooLarge) {
    tooLarge = false;
    switch (platform::ReadRegularFile(path, kMaxBytes, &bytes)) {
    case platform::RegularFileRead::kRead: return true;
    // errno is read at once, before another call can change it.
    case platform::RegularFileRead::kFailed: reason = strerror(errno); break;
    case platform::RegularFileRead::kDirectory: reason = strerror(EISDIR); break;
    case platform::RegularFileRead::kNotRegular: reason = "not a regular file"; break;
    case platform::RegularFileRead::kShrank: reason = "the file shrank while it was read"; break;
    case platform::RegularFileRead::kTooLarge: {
        XmlLimits limits;
        limits.maxBytes = kMaxBytes;
        // Uses the XML reader's own wording for the size limit, so a file refused here reads the
        // same as a document refused for its bytes by the same limits. tooLarge lets the caller
        // tell this case from the other failures.
        reason = XmlRefusalText(XmlRefusal::kBytes, limits);
        tooLarge = true;
        break;
    }
    }
    return false;
}

std::string DefinitionCheck::Format(const std::string& source, Where where) const {
    // A document that is not read as XML has one place, to the character.
    auto place = [&](int line, int column, bool exact) {
        if (where == Where::Nowhere) return std::string();
        std::string out = source;
        if (line > 0) out += ":" + std::to_string(line);
        if (line > 0 && (where == Where::LineAndColumn || (exact && column > 0)))
            out += ":" + std::to_string(column);
        return out + ": ";
    };
    std::string out;
    for (const DefinitionProblem& problem : m_problems)
        out += place(problem.line, problem.column, m_unparsed || problem.toCharacter) +
               (problem.error ? "error: " : "warning: ") + problem.text + "\n";
    // Cannot go below zero, since Add counts every problem before it stores it.
    size_t more = m_errors + m_warnings - m_problems.size();
    if (more > 0) out += place(0, 0, false) + std::to_string(more) + " more problems are not shown\n";
    return out;
}

}  // namespace Sprocklet
