// XML form of the computer information types.
#include "remote/SystemTypes.h"

#include "Framework/XmlFields.h"

namespace Kestrevane {

// Converts the computer information records to and from XML. Each simple record has one field
// template that serves both writing and reading, bound to its class by KV_XML_FIELDS. The
// environment list and SystemInfo have hand-written Save and Load, because they hold other
// records: SystemInfo writes its own attributes, then hands a child element to each part. On
// reading, LoadPart replaces a part only when its element is present. This format has whole
// seconds and no time zone, so both sides must agree that the times are UTC.
const wchar_t* const FileDateFormat = L"%Y-%m-%dT%H:%M:%S";

namespace {
// Loads a fresh part (owned by owner) from the child of its name; without
// that child the part held before stays.
template <class T>
void LoadPart(Ref<T>& part, SerializableObject* owner, TiXmlElement* element, const char* name, Ref<T> fresh) {
    // The fresh part is installed before it is read, and the old one is put back if Load returns
    // false. This relies on a part's Load returning false for the null element that a missing
    // child gives.
    Ref<T> kept = part;
    fresh->SetOwner(owner);
    part = fresh;
    if (!fresh->Load(element->FirstChildElement(name))) part = kept;
}
}  // namespace

HardwareProfile::~HardwareProfile() {}

template <class F, class S>
void HardwareProfileFields(F& f, S& s) {
    f.Text("Name", s.Name);
    f.Text("Guid", s.Guid);
    f.Bool("Active", s.Active, false);
}

// Supplies the class's Save and Load from the field template. The last argument picks the written
// form, here attributes.
KV_XML_FIELDS(HardwareProfile, HardwareProfileFields, Attributes)

UserAccount::~UserAccount() {}

template <class F, class S>
void UserAccountFields(F& f, S& s) {
    f.Text("Id", s.Id);
    f.Text("Name", s.Name);
    f.Text("Domain", s.Domain);
    f.Text("FullName", s.FullName);
    f.Text("Comment", s.Comment);
    f.ULong("Flags", s.Flags, 0);
}

KV_XML_FIELDS(UserAccount, UserAccountFields, Attributes)

DriveInfo::~DriveInfo() {}

// DriveInfo::FromRoot fills Name, Type, Size and Free only, so Path and Attributes keep their
// defaults in a record made there.
template <class F, class S>
void DriveInfoFields(F& f, S& s) {
    f.Text("Name", s.Name);
    f.Text("Path", s.Path);
    f.ULong("Type", s.Type, 0);
    f.ULong("Attributes", s.Attributes, 0);
    f.UInt64("Size", s.Size, 0);
    f.UInt64("Free", s.Free, 0);
}

KV_XML_FIELDS(DriveInfo, DriveInfoFields, Attributes)

DirectoryInfo::~DirectoryInfo() {}

template <class F, class S>
void DirectoryInfoFields(F& f, S& s) {
    f.Text("Name", s.Name);
    f.ULong("Attributes", s.Attributes, 0);
    f.DateTime("Created", s.Created, CDateTime(), FileDateFormat);
    f.DateTime("LastAccessed", s.LastAccessed, CDateTime(), FileDateFormat);
    f.DateTime("LastModified", s.LastModified, CDateTime(), FileDateFormat);
    // True means the folder has a sub-folder, despite the name. A record without this field reads
    // as true, so a browser would treat that folder as one that can be opened further.
    f.Bool("IsLeaf", s.IsLeaf, true);
}

KV_XML_FIELDS(DirectoryInfo, DirectoryInfoFields, Attributes)

FileInfo::~FileInfo() {}

template <class F, class S>
void FileInfoFields(F& f, S& s) {
    f.Text("Name", s.Name);
    f.Text("Type", s.Type);
    f.ULong("Attributes", s.Attributes, 0);
    f.UInt64("Size", s.Size, 0);
    f.DateTime("Created", s.Created, CDateTime(), FileDateFormat);
    f.DateTime("LastAccessed", s.LastAccessed, CDateTime(), FileDateFormat);
    f.DateTime("LastModified", s.LastModified, CDateTime(), FileDateFormat);
}

KV_XML_FIELDS(FileInfo, FileInfoFields, Attributes)

ProcessorInfo::~ProcessorInfo() {}

template <class F, class S>
void ProcessorInfoFields(F& f, S& s) {
    f.ULong("Type", s.Type, 0);
    f.ULong("Level", s.Level, 0);
    f.ULong("Revision", s.Revision, 0);
    f.UInt64("Processors", s.Processors, 0);
    // Needs the 64-bit form: the bit of processor 40 would not fit in a ULong field.
    f.UInt64("ActiveMask", s.ActiveMask, 0);
}

KV_XML_FIELDS(ProcessorInfo, ProcessorInfoFields, Attributes)

MemoryInfo::~MemoryInfo() {}

template <class F, class S>
void MemoryInfoFields(F& f, S& s) {
    // A percentage from 0 to 100, while the fields after it are byte counts.
    f.ULong("MemoryLoad", s.MemoryLoad, 0);
    f.UInt64("TotalPhysical", s.TotalPhysical, 0);
    f.UInt64("AvailPhysical", s.AvailPhysical, 0);
    f.UInt64("TotalPageFile", s.TotalPageFile, 0);
    f.UInt64("AvailPageFile", s.AvailPageFile, 0);
    f.UInt64("TotalVirtual", s.TotalVirtual, 0);
    f.UInt64("AvailVirtual", s.AvailVirtual, 0);
    f.UInt64("AvailExtendedVirtual", s.AvailExtendedVirtual, 0);
}

// Unlike the other records here, this one is written as child elements, so changing the argument
// changes the document that other programs receive.
KV_XML_FIELDS(MemoryInfo, MemoryInfoFields, Elements)

EnvironmentVariable::~EnvironmentVariable() {}

template <class F, class S>
void EnvironmentVariableFields(F& f, S& s) {
    f.Text("Name", s.Name);
    f.Text("Value", s.Value);
}

KV_XML_FIELDS(EnvironmentVariable, EnvironmentVariableFields, Attributes)

EnvironmentVariables::~EnvironmentVariables() {}

// The owner is set here, whereas Collect makes its list without one.
Ref<EnvironmentVariables> EnvironmentVariables::Create(SerializableObject* owner) {
    Ref<EnvironmentVariables> made = new EnvironmentVariables();
    made->SetOwner(owner);
    return made;
}

Ref<ObjArray<Ref<EnvironmentVariable>>> EnvironmentVariables::GetVariables() {
    // Later calls return this same array, so a caller that keeps the reference sees every later
    // Add, and also the emptying done by Load.
    if (!Variables) Variables = new ObjArray<Ref<EnvironmentVariable>>();
    return Variables;
}

Ref<EnvironmentVariable>& EnvironmentVariables::ItemAt(uint32_t index) { return (*GetVariables())[index]; }

void EnvironmentVariables::SetAt(uint32_t index, Ref<EnvironmentVariable> item) { (*GetVariables())[index] = item; }

void EnvironmentVariables::Add(Ref<EnvironmentVariable> item) { GetVariables()->Add(item); }

Ref<EnvironmentVariable> EnvironmentVariables::CreateItem(const char* name, Ref<EnvironmentVariable> def) {
    Ref<EnvironmentVariable> made = Ref<EnvironmentVariable>::CastFrom(CreateObject(name, Ref<Object>(def)));
    // def is the answer when CreateObject yields nothing that casts to a variable.
    return made ? made : def;
}

void EnvironmentVariables::Save(TiXmlElement* element) {
    // With no list nothing is added, but SystemInfo::Save has already made the surrounding
    // element. A reader then finds it and replaces its held list with an empty one.
    if (!element || !Variables) return;
    for (uint32_t i = 0; i < Variables->GetCount(); ++i)
        if ((*Variables)[i]) (*Variables)[i]->Save(XmlAddElement(element, "Variable"));
}

bool EnvironmentVariables::Load(TiXmlElement* element) {
    // Comes before the null check, so a failed Load also loses the old entries. Reading the same
    // element twice therefore does not double the list, unlike the children of DaemonStatus.
    if (Variables) Variables->RemoveAll();
    if (!element) return false;
    for (TiXmlElement* child = element->FirstChildElement("Variable"); child;
         child = child->NextSiblingElement("Variable")) {
        Ref<EnvironmentVariable> variable = new EnvironmentVariable();
        variable->SetOwner(this);
        variable->Load(child);
        // Add creates the array if needed, so an element without any "Variable" child can leave
        // Variables unset.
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
    // A part that is not set gets no element at all, which the reader takes as "keep what you
    // hold", not as "clear it".
    if (Processor) Processor->Save(XmlAddElement(element, "ProcessorInfo"));
    if (Memory) Memory->Save(XmlAddElement(element, "MemoryInfo"));
    if (Environment) Environment->Save(XmlAddElement(element, "EnvironmentVariables"));
}

bool SystemInfo::Load(TiXmlElement* element) {
    if (!element) return false;
    // The seven plain fields are overwritten even when their attributes are missing, while the
    // parts below survive a missing element. An object reused for another computer can thus mix
    // new fields with old parts.
    Id = XmlReadULong(element, "Id", 0);
    Type = XmlReadULong(element, "Type", 0);
    Features = XmlReadULong(element, "Features", 0);
    Name = XmlReadString(element, "Name", TString<wchar_t>());
    Description = XmlReadString(element, "Description", TString<wchar_t>());
    Version = XmlReadString(element, "Version", TString<wchar_t>());
    ServicePack = XmlReadString(element, "ServicePack", TString<wchar_t>());
    // The explicit Ref is needed because T cannot be deduced from a plain pointer.
    LoadPart(Processor, this, element, "ProcessorInfo", Ref<ProcessorInfo>(new ProcessorInfo()));
    LoadPart(Memory, this, element, "MemoryInfo", Ref<MemoryInfo>(new MemoryInfo()));
    // A missing part must not empty the one held: a fresh collection stands
    // in and is dropped again when there is no element.
    LoadPart(Environment, this, element, "EnvironmentVariables", EnvironmentVariables::Create(this));
    return true;
}

}  // namespace Kestrevane
