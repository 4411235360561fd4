/*
 * Moves the settings of event actions to and from XML. Each Save writes the class's own fields and
 * then calls the base class for the rest; each Load follows the same order, refuses a null element
 * before it changes any field, and returns the base class's result. Simple fields are overwritten
 * on loading, with a default for what is missing, whereas RunPrograms adds to the list it already
 * holds.
 */
#include "model/Actions.h"

#include "Framework/XmlReadWatch.h"

namespace Sprocklet {
namespace Action {

void Restart::Save(TiXmlElement* element) {
    XmlSetAttributeULong(element, "Delay", Delay);
    AbstractEventAction::Save(element);
}

bool Restart::Load(TiXmlElement* element) {
    if (!element) return false;
    Delay = XmlReadULong(element, "Delay", 0);
    return AbstractEventAction::Load(element);
}

void SendEmail::Save(TiXmlElement* element) {
    XmlSetAttributeString(element, "Account", Account);
    XmlSetAttributeString(element, "To", To);
    XmlSetAttributeString(element, "Cc", Cc);
    XmlSetAttributeString(element, "Bcc", Bcc);
    XmlSetAttributeString(element, "Subject", Subject);
    XmlSetAttributeString(element, "Message", Message);
    XmlSetAttributeString(element, "MessageTemplate", MessageTemplate);
    AbstractEventAction::Save(element);
}

bool SendEmail::Load(TiXmlElement* element) {
    if (!element) return false;
    // The default for all seven texts, so a missing attribute clears a text left from before.
    const TString<wchar_t> empty;
    Account = XmlReadString(element, "Account", empty);
    To = XmlReadString(element, "To", empty);
    Cc = XmlReadString(element, "Cc", empty);
    Bcc = XmlReadString(element, "Bcc", empty);
    Subject = XmlReadString(element, "Subject", empty);
    Message = XmlReadString(element, "Message", empty);
    MessageTemplate = XmlReadString(element, "MessageTemplate", empty);
    return AbstractEventAction::Load(element);
}

Ref<RunPrograms> RunPrograms::Create(SerializableObject* owner) {
    Ref<RunPrograms> action = new RunPrograms();
    action->SetOwner(owner);
    return action;
}

void RunPrograms::Save(TiXmlElement* element) {
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<Process>& process = ItemAt(i);
        // Empty entries are skipped, so a list of three with one empty entry is written as two
        // children and later processes move up when read back.
        if (process) process->Save(XmlAddElement(element, "Process"));
    }
    AbstractEventAction::Save(element);
}

bool RunPrograms::Load(TiXmlElement* element) {
    if (!element) return false;
    static const char* const kItemNames[] = {"Process"};
    XmlForEachNamed(element, kItemNames, [this](TiXmlElement* child, size_t) {
        Ref<Process> process = new Process();
        // The owner is set before loading, so it is already in place while the process reads its
        // element.
        process->SetOwner(this);
        // The result is not checked: a process that failed to load still takes its place in the
        // list.
        process->Load(child);
        Add(process);
    });
    return AbstractEventAction::Load(element);
}

void AdjustProcess::Save(TiXmlElement* element) {
    XmlSetAttribute(element, "Priority", Process::PriorityToString(Priority));
    // All bits set stands for an unchanged affinity and is written as an empty element instead of
    // a number; a mask of 5 is written as its value. Load passes the same all-bits value as its
    // default, so the two must stay in step.
    if (AffinityMask == ~static_cast<uint64_t>(0))
        XmlWriteChars(element, "AffinityMask", nullptr);
    else
        XmlWriteUInt64(element, "AffinityMask", AffinityMask);
    AbstractEventAction::Save(element);
}

bool AdjustProcess::Load(TiXmlElement* element) {
    if (!element) return false;
    // The text is matched against PriorityNames and then converted, the reverse of
    // PriorityToString in Save.
    Priority = Process::StringToPriority(
        XmlReadChoice(element, "Priority", Process::PriorityNames().data(), Process::PriorityNames().size()));
    AffinityMask = XmlReadUInt64(element, "AffinityMask", ~static_cast<uint64_t>(0));
    return AbstractEventAction::Load(element);
}

}  // namespace Action
}  // namespace Sprocklet
