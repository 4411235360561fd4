/*
 * Turns the failure handling of a service into XML and back. Advanced holds a Recovery, which
 * holds the ordered action list and the one RecoveryProgram that its run-program actions share.
 * Delays and the reset period go through ReadNumber, which puts a default in place of text it
 * cannot accept, so loading goes on after a bad number.
 */
#include "model/Recovery.h"

#include <cstring>

#include "Framework/XmlReadWatch.h"

namespace Sprocklet {

namespace {

// Reads the field as a decimal number in [low, high]: blanks around it,
// an optional sign when low is negative, then digits only. A missing,
// empty, malformed or out-of-range text gives def. (The two ranges used are
// those of a signed and an unsigned 32-bit number.)
int64_t ReadNumber(TiXmlElement* element, const char* name, int64_t low, int64_t high, int64_t def) {
    XmlTextRule rule;
    // The sign of low picks the kind, so a range that starts at 0 counts as unsigned here and at
    // the sign test below.
    rule.kind = low < 0 ? XmlTextRule::Int32 : XmlTextRule::UInt32;
    TString<wchar_t> text = XmlReadText(element, name, TString<wchar_t>(), rule).Trim();
    const wchar_t* p = text.GetString();
    bool negative = false;
    if (low < 0 && (*p == L'-' || *p == L'+')) negative = *p++ == L'-';
    // Catches empty text and a lone sign, which would otherwise read as 0.
    if (!*p) return def;
    int64_t value = 0;
    for (; *p; ++p) {
        if (*p < L'0' || *p > L'9') return def;
        value = value * 10 + (*p - L'0');
        // The extra 1 lets the digits of INT32_MIN through: 2147483648 is one above INT32_MAX but
        // valid after a minus. Without a minus the range check after the loop turns it down. As
        // value is at most high + 1 before each step, the next multiplication fits easily.
        if (value > high + 1) return def;  // stops before int64 could overflow
    }
    if (negative) value = -value;
    return value < low || value > high ? def : value;
}

template <class T>
Ref<T> NewOwned(SerializableObject* owner) {
    Ref<T> action = new T();
    action->SetOwner(owner);
    return action;
}

}  // namespace

// --- failure actions --------------------------------------------------------

void IgnoreFailure::Save(TiXmlElement*) {}
bool IgnoreFailure::Load(TiXmlElement*) { return false; }

void RestartDaemon::Save(TiXmlElement* element) { XmlSetAttributeULong(element, "RestartDelay", RestartDelay); }

bool RestartDaemon::Load(TiXmlElement* element) {
    if (!element) return false;
    // Only unusable text gives 60: "-1" and "4294967296" do, while a plain "0" is kept as 0.
    RestartDelay = static_cast<uint32_t>(ReadNumber(element, "RestartDelay", 0, UINT32_MAX, 60));
    return true;
}

// The command is in the Recovery's Program, so the element's name is all that this action has to
// store.
void RunProgram::Save(TiXmlElement*) {}
bool RunProgram::Load(TiXmlElement* element) { return element != nullptr; }

void RestartSystem::Save(TiXmlElement* element) { XmlSetAttributeLong(element, "RestartDelay", RestartDelay); }

bool RestartSystem::Load(TiXmlElement* element) {
    if (!element) return false;
    RestartDelay = static_cast<int32_t>(ReadNumber(element, "RestartDelay", INT32_MIN, INT32_MAX, 600));
    return true;
}

// --- recovery program -------------------------------------------------------

Ref<RecoveryProgram> RecoveryProgram::Create(SerializableObject* owner) { return NewOwned<RecoveryProgram>(owner); }

void RecoveryProgram::Save(TiXmlElement* element) {
    XmlSetAttributeBool(element, "AppendFailCount", AppendFailCount);
    SaveChild(element, "Process", Process);
}

bool RecoveryProgram::Load(TiXmlElement* element) {
    if (!element) return false;
    AppendFailCount = XmlReadBool(element, "AppendFailCount", false);
    LoadChild(this, element, "Process", Process);
    return true;
}

// --- recovery ---------------------------------------------------------------

Ref<Recovery> Recovery::Create(SerializableObject* owner) { return NewOwned<Recovery>(owner); }

void Recovery::Save(TiXmlElement* element) {
    XmlSetAttributeLong(element, "ResetFailCount", ResetFailCount);
    XmlWriteString(element, "RestartMessage", RestartMessage);
    SaveChild(element, "Program", Program);
    SaveItemsByClassName(*this, XmlAddElement(element, "Actions"));
}

bool Recovery::Load(TiXmlElement* element) {
    // Without this a second load would append: behind three old actions the new ones would come
    // fourth and later, where they have no effect.
    RemoveAll();
    if (!element) return false;
    ResetFailCount = static_cast<int32_t>(ReadNumber(element, "ResetFailCount", INT32_MIN, INT32_MAX, 86400));
    RestartMessage = XmlReadString(element, "RestartMessage", TString<wchar_t>());
    LoadChild(this, element, "Program", Program);
    // The position of a name here is the kind tested below, and the last branch takes every kind
    // above 2, so a new name needs a branch of its own.
    static const char* const kActionNames[] = {"IgnoreFailure", "RestartDaemon", "RunProgram", "RestartSystem"};
    XmlForEachNamed(XmlFindElement(element, "Actions"), kActionNames, [this](TiXmlElement* child, size_t kind) {
        Ref<AbstractFailureAction> action;
        if (kind == 0)
            action = NewOwned<IgnoreFailure>(this);
        else if (kind == 1)
            action = NewOwned<RestartDaemon>(this);
        else if (kind == 2)
            action = NewOwned<RunProgram>(this);
        else
            action = NewOwned<RestartSystem>(this);
        // The result must not decide whether the action is added. IgnoreFailure returns false, and
        // leaving it out would move the next action forward, from the second failure to the first.
        action->Load(child);
        Add(action);
    });
    return true;
}

// --- advanced ---------------------------------------------------------------

Ref<Advanced> Advanced::Create(SerializableObject* owner) { return NewOwned<Advanced>(owner); }

void Advanced::Save(TiXmlElement* element) { SaveChild(element, "Recovery", Recovery); }

bool Advanced::Load(TiXmlElement* element) {
    if (!element) return false;
    // Inside this class Recovery means the member, which hides the type of the same name. Load
    // into a new Advanced if a missing element is to mean no recovery.
    LoadChild(this, element, "Recovery", Recovery);
    return true;
}

}  // namespace Sprocklet
