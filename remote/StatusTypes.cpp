// XML form of the process and service status records.
#include "remote/StatusTypes.h"

namespace Kestrevane {

ProcessStatus::~ProcessStatus() {}

void ProcessStatus::Save(TiXmlElement* element) {
    if (!element) return;
    XmlSetAttributeString(element, "Name", Name);
    XmlSetAttributeULong(element, "ProcessId", ProcessId);
    XmlSetAttributeFloat(element, "Cpu", Cpu);
    XmlSetAttributeULong(element, "Memory", Memory);
    XmlSetAttributeULong(element, "GuiGdiResources", GuiGdiResources);
    XmlSetAttributeULong(element, "GuiUserResources", GuiUserResources);
    XmlSetAttributeULong(element, "PriorityClass", PriorityClass);
    XmlSetAttributeULong(element, "Priority", Priority);
    XmlSetAttributeUInt64(element, "AffinityMask", AffinityMask);
    XmlSetAttributeULong(element, "NumberOfThreads", NumberOfThreads);
    XmlSetAttributeUInt64(element, "CreateTime", CreateTime);
    XmlSetAttributeUInt64(element, "UserTime", UserTime);
    XmlSetAttributeUInt64(element, "KernelTime", KernelTime);
    XmlSetAttributeULong(element, "BasePriority", BasePriority);
    XmlSetAttributeULong(element, "HandleCount", HandleCount);
    XmlSetAttributeUInt64(element, "PeakVirtualSize", PeakVirtualSize);
    XmlSetAttributeUInt64(element, "VirtualSize", VirtualSize);
    XmlSetAttributeUInt64(element, "PageFaultCount", PageFaultCount);
    XmlSetAttributeUInt64(element, "PeakWorkingSetSize", PeakWorkingSetSize);
    XmlSetAttributeUInt64(element, "WorkingSetSize", WorkingSetSize);
    XmlSetAttributeUInt64(element, "QuotaPeakPagedPoolUsage", QuotaPeakPagedPoolUsage);
    XmlSetAttributeUInt64(element, "QuotaPagedPoolUsage", QuotaPagedPoolUsage);
    XmlSetAttributeUInt64(element, "QuotaPeakNonPagedPoolUsage", QuotaPeakNonPagedPoolUsage);
    XmlSetAttributeUInt64(element, "QuotaNonPagedPoolUsage", QuotaNonPagedPoolUsage);
    XmlSetAttributeUInt64(element, "PagefileUsage", PagefileUsage);
    XmlSetAttributeUInt64(element, "PeakPagefileUsage", PeakPagefileUsage);
    XmlSetAttributeUInt64(element, "PrivatePageCount", PrivatePageCount);
}

bool ProcessStatus::Load(TiXmlElement* element) {
    if (!element) return false;
    Name = XmlReadString(element, "Name", TString<wchar_t>());
    ProcessId = XmlReadULong(element, "ProcessId", 0);
    Cpu = XmlReadFloat(element, "Cpu", 0.0f);
    Memory = XmlReadULong(element, "Memory", 0);
    GuiGdiResources = XmlReadULong(element, "GuiGdiResources", 0);
    GuiUserResources = XmlReadULong(element, "GuiUserResources", 0);
    PriorityClass = XmlReadULong(element, "PriorityClass", 0);
    Priority = XmlReadULong(element, "Priority", 0);
    AffinityMask = XmlReadUInt64(element, "AffinityMask", 0);
    NumberOfThreads = XmlReadULong(element, "NumberOfThreads", 0);
    CreateTime = XmlReadUInt64(element, "CreateTime", 0);
    UserTime = XmlReadUInt64(element, "UserTime", 0);
    KernelTime = XmlReadUInt64(element, "KernelTime", 0);
    BasePriority = XmlReadULong(element, "BasePriority", 0);
    HandleCount = XmlReadULong(element, "HandleCount", 0);
    PeakVirtualSize = XmlReadUInt64(element, "PeakVirtualSize", 0);
    VirtualSize = XmlReadUInt64(element, "VirtualSize", 0);
    PageFaultCount = XmlReadUInt64(element, "PageFaultCount", 0);
    PeakWorkingSetSize = XmlReadUInt64(element, "PeakWorkingSetSize", 0);
    WorkingSetSize = XmlReadUInt64(element, "WorkingSetSize", 0);
    QuotaPeakPagedPoolUsage = XmlReadUInt64(element, "QuotaPeakPagedPoolUsage", 0);
    QuotaPagedPoolUsage = XmlReadUInt64(element, "QuotaPagedPoolUsage", 0);
    QuotaPeakNonPagedPoolUsage = XmlReadUInt64(element, "QuotaPeakNonPagedPoolUsage", 0);
    QuotaNonPagedPoolUsage = XmlReadUInt64(element, "QuotaNonPagedPoolUsage", 0);
    PagefileUsage = XmlReadUInt64(element, "PagefileUsage", 0);
    PeakPagefileUsage = XmlReadUInt64(element, "PeakPagefileUsage", 0);
    PrivatePageCount = XmlReadUInt64(element, "PrivatePageCount", 0);
    return true;
}

DaemonStatus::~DaemonStatus() {}

Ref<ObjArray<Ref<ProcessStatus>>> DaemonStatus::GetChildren() {
    if (!Children) Children = new ObjArray<Ref<ProcessStatus>>();
    return Children;
}

Ref<ProcessStatus>& DaemonStatus::ItemAt(uint32_t index) { return (*GetChildren())[index]; }

void DaemonStatus::SetAt(uint32_t index, Ref<ProcessStatus> item) { (*GetChildren())[index] = item; }

void DaemonStatus::Add(Ref<ProcessStatus> item) { GetChildren()->Add(item); }

Ref<ProcessStatus> DaemonStatus::CreateItem(const char* name, Ref<ProcessStatus> def) {
    Ref<ProcessStatus> made = Ref<ProcessStatus>::CastFrom(CreateObject(name, Ref<Object>(def)));
    return made ? made : def;
}

void DaemonStatus::Save(TiXmlElement* element) {
    if (!element) return;
    XmlSetAttributeULong(element, "State", State);
    if (Main) Main->Save(XmlAddElement(element, "Main"));
    TiXmlElement* children = XmlAddElement(element, "Children");
    if (!Children) return;
    for (uint32_t i = 0; i < Children->GetCount(); ++i) {
        Ref<ProcessStatus> child = (*Children)[i];
        if (child) child->Save(XmlAddElement(children, child->GetClassName()));
    }
}

bool DaemonStatus::Load(TiXmlElement* element) {
    if (!element) return false;
    State = XmlReadULong(element, "State", 0);

    Ref<ProcessStatus> kept = Main;
    Ref<ProcessStatus> main = new ProcessStatus();
    main->SetOwner(this);
    Main = main;
    if (!main->Load(element->FirstChildElement("Main"))) Main = kept;

    TiXmlElement* children = element->FirstChildElement("Children");
    if (!children) return true;
    // Every child element is a process status, whatever its name.
    for (TiXmlElement* child = children->FirstChildElement(); child; child = child->NextSiblingElement()) {
        Ref<ProcessStatus> status = new ProcessStatus();
        status->SetOwner(this);
        status->Load(child);
        Add(status);
    }
    return true;
}

}  // namespace Kestrevane
