// XML form of the process and service status records.
#include "remote/StatusTypes.h"

#include "Framework/XmlFields.h"

namespace Kestrevane {

// Turns process and service status records into XML and back. The fields of a process record are
// listed once in templates, and Save runs a list with a writer while Load runs the same list with
// a reader, so both directions agree on names and types. A service record nests process records:
// its Save and Load call those of ProcessStatus for the main process and for each child. Loading
// into an object that already holds data is not a plain replacement, because a missing main
// process keeps the held one and children are appended.
ProcessStatus::~ProcessStatus() {}

// F is XmlFieldWriter or XmlFieldReader, and the last argument of a numeric call is the value a
// missing field reads as. A field added here is both saved and loaded; a renamed one no longer
// matches records written under the old name.
template <class F, class S>
void ProcessStatusFields(F& f, S& s) {
    f.Text("Name", s.Name);
    f.ULong("ProcessId", s.ProcessId, 0);
    f.Float("Cpu", s.Cpu, 0.0f);
    f.ULong("Memory", s.Memory, 0);
    f.ULong("GuiGdiResources", s.GuiGdiResources, 0);
    f.ULong("GuiUserResources", s.GuiUserResources, 0);
    f.ULong("PriorityClass", s.PriorityClass, 0);
    // The member is unsigned, so a priority of -1 is held as 4294967295 and must be cast back to a
    // signed type before it is compared.
    f.ULong("Priority", s.Priority, 0);
    f.UInt64("AffinityMask", s.AffinityMask, 0);
    f.ULong("NumberOfThreads", s.NumberOfThreads, 0);
    f.UInt64("CreateTime", s.CreateTime, 0);
    f.UInt64("UserTime", s.UserTime, 0);
    f.UInt64("KernelTime", s.KernelTime, 0);
    f.ULong("BasePriority", s.BasePriority, 0);
    f.ULong("HandleCount", s.HandleCount, 0);
    f.UInt64("PeakVirtualSize", s.PeakVirtualSize, 0);
    f.UInt64("VirtualSize", s.VirtualSize, 0);
    f.UInt64("PageFaultCount", s.PageFaultCount, 0);
    f.UInt64("PeakWorkingSetSize", s.PeakWorkingSetSize, 0);
    f.UInt64("WorkingSetSize", s.WorkingSetSize, 0);
    f.UInt64("QuotaPeakPagedPoolUsage", s.QuotaPeakPagedPoolUsage, 0);
    f.UInt64("QuotaPagedPoolUsage", s.QuotaPagedPoolUsage, 0);
    f.UInt64("QuotaPeakNonPagedPoolUsage", s.QuotaPeakNonPagedPoolUsage, 0);
    f.UInt64("QuotaNonPagedPoolUsage", s.QuotaNonPagedPoolUsage, 0);
    f.UInt64("PagefileUsage", s.PagefileUsage, 0);
    f.UInt64("PeakPagefileUsage", s.PeakPagefileUsage, 0);
    f.UInt64("PrivatePageCount", s.PrivatePageCount, 0);
}

// A program's state, after the figures (see StatusTypes.h).
template <class F, class S>
void ProgramStateFields(F& f, S& s) {
    f.ULong("ProgramState", s.ProgramState, 0);
    f.Text("StateText", s.StateText);
    f.UInt64("StartedAt", s.StartedAt, 0);
    f.ULong("Uptime", s.Uptime, 0);
    f.ULong("Restarts", s.Restarts, 0);
    f.ULong("StartError", s.StartError, 0);
    f.Text("StartErrorText", s.StartErrorText);
    f.Bool("Exited", s.Exited, false);
    f.ULong("ExitCode", s.ExitCode, 0);
    f.ULong("ExitSignal", s.ExitSignal, 0);
    f.Bool("ExitRequested", s.ExitRequested, false);
    f.ULong("RestartIn", s.RestartIn, 0);
    f.Bool("CrashLoop", s.CrashLoop, false);
}

void ProcessStatus::Save(TiXmlElement* element) {
    if (!element) return;
    XmlFieldWriter fields(element, XmlFieldWriter::Attributes);
    ProcessStatusFields(fields, *this);
    // ProgramState decides for the whole group: with 0, even a filled StateText or ExitCode is not
    // written.
    if (ProgramState != 0) ProgramStateFields(fields, *this);
}

bool ProcessStatus::Load(TiXmlElement* element) {
    if (!element) return false;
    XmlFieldReader fields(element);
    ProcessStatusFields(fields, *this);
    // Runs without a check on ProgramState, so loading a record without these attributes into a
    // used object resets the old program state to the defaults.
    ProgramStateFields(fields, *this);
    return true;
}

DaemonStatus::~DaemonStatus() {}

Ref<ObjArray<Ref<ProcessStatus>>> DaemonStatus::GetChildren() {
    // Callers share the held array, so adding through the returned reference changes this record.
    // Save reads Children directly and therefore never creates the array.
    if (!Children) Children = new ObjArray<Ref<ProcessStatus>>();
    return Children;
}

// The returned element reference stays usable after the temporary Ref is gone because Children
// holds the array too.
Ref<ProcessStatus>& DaemonStatus::ItemAt(uint32_t index) { return (*GetChildren())[index]; }

void DaemonStatus::SetAt(uint32_t index, Ref<ProcessStatus> item) { (*GetChildren())[index] = item; }

void DaemonStatus::Add(Ref<ProcessStatus> item) { GetChildren()->Add(item); }

Ref<ProcessStatus> DaemonStatus::CreateItem(const char* name, Ref<ProcessStatus> def) {
    Ref<ProcessStatus> made = Ref<ProcessStatus>::CastFrom(CreateObject(name, Ref<Object>(def)));
    // An empty result of the cast falls back to def, which may itself be empty.
    return made ? made : def;
}

void DaemonStatus::Save(TiXmlElement* element) {
    if (!element) return;
    XmlSetAttributeULong(element, "State", State);
    // Both conditions must hold: ReportLate set with ReportedAt 0 writes neither attribute.
    if (ReportLate && ReportedAt != 0) {
        XmlFieldWriter fields(element, XmlFieldWriter::Attributes);
        fields.UInt64("ReportedAt", ReportedAt, 0);
        fields.Bool("ReportLate", ReportLate, false);
    }
    if (Main) Main->Save(XmlAddElement(element, "Main"));
    TiXmlElement* children = XmlAddElement(element, "Children");
    if (!Children) return;
    for (uint32_t i = 0; i < Children->GetCount(); ++i) {
        Ref<ProcessStatus> child = (*Children)[i];
        // Empty slots are skipped, so the reader may get fewer children than GetCount gave. The
        // element takes its name from the class, which Load ignores.
        if (child) child->Save(XmlAddElement(children, child->GetClassName()));
    }
}

bool DaemonStatus::Load(TiXmlElement* element) {
    if (!element) return false;
    State = XmlReadULong(element, "State", 0);
    XmlFieldReader fields(element);
    fields.UInt64("ReportedAt", ReportedAt, 0);
    fields.Bool("ReportLate", ReportLate, false);

    Ref<ProcessStatus> kept = Main;
    Ref<ProcessStatus> main = new ProcessStatus();
    main->SetOwner(this);
    Main = main;
    // Load returns false only for a null element, here a missing "Main", and the earlier record is
    // then put back.
    if (!main->Load(element->FirstChildElement("Main"))) Main = kept;

    TiXmlElement* children = element->FirstChildElement("Children");
    if (!children) return true;
    // Every child element is a process status, whatever its name.
    for (TiXmlElement* child = children->FirstChildElement(); child; child = child->NextSiblingElement()) {
        Ref<ProcessStatus> status = new ProcessStatus();
        status->SetOwner(this);
        status->Load(child);
        // Appends to what is held: loading a status with 3 children twice into one object leaves
        // 6.
        Add(status);
    }
    return true;
}

}  // namespace Kestrevane
