// XML form of the computer information types.
#include "remote/SystemTypes.h"

namespace Kestrevane {

const wchar_t* const FileDateFormat = L"%Y-%m-%dT%H:%M:%S";

namespace {
// Loads a fresh part (owned by owner) from the child of its name; without
// that child the part held before stays.
template <class T>
void LoadPart(Ref<T>& part, SerializableObject* owner, TiXmlElement* element, const char* name, Ref<T> fresh) {
    Ref<T> kept = part;
    fresh->SetOwner(owner);
    part = fresh;
    if (!fresh->Load(element->FirstChildElement(name))) part = kept;
}
}  // namespace

HardwareProfile::~HardwareProfile() {}

void HardwareProfile::Save(TiXmlElement* element) {
    if (!element) return;
    XmlSetAttributeString(element, "Name", Name);
    XmlSetAttributeString(element, "Guid", Guid);
    XmlSetAttributeBool(element, "Active", Active);
}

bool HardwareProfile::Load(TiXmlElement* element) {
    if (!element) return false;
    Name = XmlReadString(element, "Name", TString<wchar_t>());
    Guid = XmlReadString(element, "Guid", TString<wchar_t>());
    Active = XmlReadBool(element, "Active", false);
    return true;
}

UserAccount::~UserAccount() {}

void UserAccount::Save(TiXmlElement* element) {
    if (!element) return;
    XmlSetAttributeString(element, "Id", Id);
    XmlSetAttributeString(element, "Name", Name);
    XmlSetAttributeString(element, "Domain", Domain);
    XmlSetAttributeString(element, "FullName", FullName);
    XmlSetAttributeString(element, "Comment", Comment);
    XmlSetAttributeULong(element, "Flags", Flags);
}

bool UserAccount::Load(TiXmlElement* element) {
    if (!element) return false;
    Id = XmlReadString(element, "Id", TString<wchar_t>());
    Name = XmlReadString(element, "Name", TString<wchar_t>());
    Domain = XmlReadString(element, "Domain", TString<wchar_t>());
    FullName = XmlReadString(element, "FullName", TString<wchar_t>());
    Comment = XmlReadString(element, "Comment", TString<wchar_t>());
    Flags = XmlReadULong(element, "Flags", 0);
    return true;
}

DriveInfo::~DriveInfo() {}

void DriveInfo::Save(TiXmlElement* element) {
    if (!element) return;
    XmlSetAttributeString(element, "Name", Name);
    XmlSetAttributeString(element, "Path", Path);
    XmlSetAttributeULong(element, "Type", Type);
    XmlSetAttributeULong(element, "Attributes", Attributes);
    XmlSetAttributeUInt64(element, "Size", Size);
    XmlSetAttributeUInt64(element, "Free", Free);
}

bool DriveInfo::Load(TiXmlElement* element) {
    if (!element) return false;
    Name = XmlReadString(element, "Name", TString<wchar_t>());
    Path = XmlReadString(element, "Path", TString<wchar_t>());
    Type = XmlReadULong(element, "Type", 0);
    Attributes = XmlReadULong(element, "Attributes", 0);
    Size = XmlReadUInt64(element, "Size", 0);
    Free = XmlReadUInt64(element, "Free", 0);
    return true;
}

DirectoryInfo::~DirectoryInfo() {}

void DirectoryInfo::Save(TiXmlElement* element) {
    if (!element) return;
    XmlSetAttributeString(element, "Name", Name);
    XmlSetAttributeULong(element, "Attributes", Attributes);
    XmlSetAttributeDateTime(element, "Created", Created, FileDateFormat);
    XmlSetAttributeDateTime(element, "LastAccessed", LastAccessed, FileDateFormat);
    XmlSetAttributeDateTime(element, "LastModified", LastModified, FileDateFormat);
    XmlSetAttributeBool(element, "IsLeaf", IsLeaf);
}

bool DirectoryInfo::Load(TiXmlElement* element) {
    if (!element) return false;
    Name = XmlReadString(element, "Name", TString<wchar_t>());
    Attributes = XmlReadULong(element, "Attributes", 0);
    Created = XmlReadDateTime(element, "Created", CDateTime(), FileDateFormat);
    LastAccessed = XmlReadDateTime(element, "LastAccessed", CDateTime(), FileDateFormat);
    LastModified = XmlReadDateTime(element, "LastModified", CDateTime(), FileDateFormat);
    IsLeaf = XmlReadBool(element, "IsLeaf", true);
    return true;
}

FileInfo::~FileInfo() {}

void FileInfo::Save(TiXmlElement* element) {
    if (!element) return;
    XmlSetAttributeString(element, "Name", Name);
    XmlSetAttributeString(element, "Type", Type);
    XmlSetAttributeULong(element, "Attributes", Attributes);
    XmlSetAttributeUInt64(element, "Size", Size);
    XmlSetAttributeDateTime(element, "Created", Created, FileDateFormat);
    XmlSetAttributeDateTime(element, "LastAccessed", LastAccessed, FileDateFormat);
    XmlSetAttributeDateTime(element, "LastModified", LastModified, FileDateFormat);
}

bool FileInfo::Load(TiXmlElement* element) {
    if (!element) return false;
    Name = XmlReadString(element, "Name", TString<wchar_t>());
    Type = XmlReadString(element, "Type", TString<wchar_t>());
    Attributes = XmlReadULong(element, "Attributes", 0);
    Size = XmlReadUInt64(element, "Size", 0);
    Created = XmlReadDateTime(element, "Created", CDateTime(), FileDateFormat);
    LastAccessed = XmlReadDateTime(element, "LastAccessed", CDateTime(), FileDateFormat);
    LastModified = XmlReadDateTime(element, "LastModified", CDateTime(), FileDateFormat);
    return true;
}

ProcessorInfo::~ProcessorInfo() {}

void ProcessorInfo::Save(TiXmlElement* element) {
    if (!element) return;
    XmlSetAttributeULong(element, "Type", Type);
    XmlSetAttributeULong(element, "Level", Level);
    XmlSetAttributeULong(element, "Revision", Revision);
    XmlSetAttributeUInt64(element, "Processors", Processors);
    XmlSetAttributeUInt64(element, "ActiveMask", ActiveMask);
}

bool ProcessorInfo::Load(TiXmlElement* element) {
    if (!element) return false;
    Type = XmlReadULong(element, "Type", 0);
    Level = XmlReadULong(element, "Level", 0);
    Revision = XmlReadULong(element, "Revision", 0);
    Processors = XmlReadUInt64(element, "Processors", 0);
    ActiveMask = XmlReadUInt64(element, "ActiveMask", 0);
    return true;
}

MemoryInfo::~MemoryInfo() {}

void MemoryInfo::Save(TiXmlElement* element) {
    if (!element) return;
    XmlWriteULong(element, "MemoryLoad", MemoryLoad);
    XmlWriteUInt64(element, "TotalPhysical", TotalPhysical);
    XmlWriteUInt64(element, "AvailPhysical", AvailPhysical);
    XmlWriteUInt64(element, "TotalPageFile", TotalPageFile);
    XmlWriteUInt64(element, "AvailPageFile", AvailPageFile);
    XmlWriteUInt64(element, "TotalVirtual", TotalVirtual);
    XmlWriteUInt64(element, "AvailVirtual", AvailVirtual);
    XmlWriteUInt64(element, "AvailExtendedVirtual", AvailExtendedVirtual);
}

bool MemoryInfo::Load(TiXmlElement* element) {
    if (!element) return false;
    MemoryLoad = XmlReadULong(element, "MemoryLoad", 0);
    TotalPhysical = XmlReadUInt64(element, "TotalPhysical", 0);
    AvailPhysical = XmlReadUInt64(element, "AvailPhysical", 0);
    TotalPageFile = XmlReadUInt64(element, "TotalPageFile", 0);
    AvailPageFile = XmlReadUInt64(element, "AvailPageFile", 0);
    TotalVirtual = XmlReadUInt64(element, "TotalVirtual", 0);
    AvailVirtual = XmlReadUInt64(element, "AvailVirtual", 0);
    AvailExtendedVirtual = XmlReadUInt64(element, "AvailExtendedVirtual", 0);
    return true;
}

EnvironmentVariable::~EnvironmentVariable() {}

void EnvironmentVariable::Save(TiXmlElement* element) {
    if (!element) return;
    XmlSetAttributeString(element, "Name", Name);
    XmlSetAttributeString(element, "Value", Value);
}

bool EnvironmentVariable::Load(TiXmlElement* element) {
    if (!element) return false;
    Name = XmlReadString(element, "Name", TString<wchar_t>());
    Value = XmlReadString(element, "Value", TString<wchar_t>());
    return true;
}

EnvironmentVariables::~EnvironmentVariables() {}

Ref<EnvironmentVariables> EnvironmentVariables::Create(SerializableObject* owner) {
    Ref<EnvironmentVariables> made = new EnvironmentVariables();
    made->SetOwner(owner);
    return made;
}

Ref<ObjArray<Ref<EnvironmentVariable>>> EnvironmentVariables::GetVariables() {
    if (!Variables) Variables = new ObjArray<Ref<EnvironmentVariable>>();
    return Variables;
}

Ref<EnvironmentVariable>& EnvironmentVariables::ItemAt(uint32_t index) { return (*GetVariables())[index]; }

void EnvironmentVariables::SetAt(uint32_t index, Ref<EnvironmentVariable> item) { (*GetVariables())[index] = item; }

void EnvironmentVariables::Add(Ref<EnvironmentVariable> item) { GetVariables()->Add(item); }

Ref<EnvironmentVariable> EnvironmentVariables::CreateItem(const char* name, Ref<EnvironmentVariable> def) {
    Ref<EnvironmentVariable> made = Ref<EnvironmentVariable>::CastFrom(CreateObject(name, Ref<Object>(def)));
    return made ? made : def;
}

void EnvironmentVariables::Save(TiXmlElement* element) {
    if (!element || !Variables) return;
    for (uint32_t i = 0; i < Variables->GetCount(); ++i)
        if ((*Variables)[i]) (*Variables)[i]->Save(XmlAddElement(element, "Variable"));
}

bool EnvironmentVariables::Load(TiXmlElement* element) {
    if (Variables) Variables->RemoveAll();
    if (!element) return false;
    for (TiXmlElement* child = element->FirstChildElement("Variable"); child;
         child = child->NextSiblingElement("Variable")) {
        Ref<EnvironmentVariable> variable = new EnvironmentVariable();
        variable->SetOwner(this);
        variable->Load(child);
        Add(variable);
    }
    return true;
}

SystemInfo::~SystemInfo() {}

void SystemInfo::Save(TiXmlElement* element) {
    if (!element) return;
    XmlSetAttributeULong(element, "Id", Id);
    XmlSetAttributeULong(element, "Type", Type);
    XmlSetAttributeULong(element, "Features", Features);
    XmlSetAttributeString(element, "Name", Name);
    XmlSetAttributeString(element, "Description", Description);
    XmlSetAttributeString(element, "Version", Version);
    XmlSetAttributeString(element, "ServicePack", ServicePack);
    if (Processor) Processor->Save(XmlAddElement(element, "ProcessorInfo"));
    if (Memory) Memory->Save(XmlAddElement(element, "MemoryInfo"));
    if (Environment) Environment->Save(XmlAddElement(element, "EnvironmentVariables"));
}

bool SystemInfo::Load(TiXmlElement* element) {
    if (!element) return false;
    Id = XmlReadULong(element, "Id", 0);
    Type = XmlReadULong(element, "Type", 0);
    Features = XmlReadULong(element, "Features", 0);
    Name = XmlReadString(element, "Name", TString<wchar_t>());
    Description = XmlReadString(element, "Description", TString<wchar_t>());
    Version = XmlReadString(element, "Version", TString<wchar_t>());
    ServicePack = XmlReadString(element, "ServicePack", TString<wchar_t>());
    LoadPart(Processor, this, element, "ProcessorInfo", Ref<ProcessorInfo>(new ProcessorInfo()));
    LoadPart(Memory, this, element, "MemoryInfo", Ref<MemoryInfo>(new MemoryInfo()));
    // A missing part must not empty the one held: a fresh collection stands
    // in and is dropped again when there is no element.
    LoadPart(Environment, this, element, "EnvironmentVariables", EnvironmentVariables::Create(this));
    return true;
}

}  // namespace Kestrevane
