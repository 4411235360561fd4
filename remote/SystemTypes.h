// Facts about the computer a central server runs on, as the server sends them
// to its clients: hardware profiles, user accounts (also the result of a
// logon), drives, directories and files for browsing, and the system
// information with its processor, memory and environment parts. All are
// serialisable; each travels as its own XML document.
//
// Objects are not synchronised: one thread fills or reads one object.
#pragma once

#include "Framework/FileSystem.h"
#include "Framework/Serializable.h"

namespace Kestrevane {

class HardwareProfile : public SerializableObject {
    KV_DECLARE_CLASS(HardwareProfile, SerializableObject)
public:
    ~HardwareProfile() override;
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;

    TString<wchar_t> Name;
    TString<wchar_t> Guid;
    bool Active = false;
};

class UserAccount : public SerializableObject {
    KV_DECLARE_CLASS(UserAccount, SerializableObject)
public:
    UserAccount() {}
    ~UserAccount() override;
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;

    TString<wchar_t> Id;  // the account's security identifier as text
    TString<wchar_t> Name;
    TString<wchar_t> Domain;
    TString<wchar_t> FullName;
    TString<wchar_t> Comment;
    uint32_t Flags = 0;
};

class DriveInfo : public SerializableObject {
    KV_DECLARE_CLASS(DriveInfo, SerializableObject)
public:
    ~DriveInfo() override;
    static Ref<DriveInfo> Create() { return Ref<DriveInfo>(new DriveInfo()); }
    // The drive of a root text (GetLogicalDriveStringsW): the root as Name,
    // its drive type, its total and free bytes (both 0 when its file system
    // cannot be asked).
    static Ref<DriveInfo> FromRoot(const wchar_t* root);
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;

    TString<wchar_t> Name;
    TString<wchar_t> Path;
    uint32_t Type = 0;
    uint32_t Attributes = 0;
    uint64_t Size = 0;
    uint64_t Free = 0;
};

// Date format of the directory and file times.
extern const wchar_t* const FileDateFormat;

class DirectoryInfo : public SerializableObject {
    KV_DECLARE_CLASS(DirectoryInfo, SerializableObject)
public:
    ~DirectoryInfo() override;
    static Ref<DirectoryInfo> Create() { return Ref<DirectoryInfo>(new DirectoryInfo()); }
    // A folder found by a directory search: its name and attributes, its
    // creation, access and write times (UTC), and IsLeaf true when it holds
    // at least one folder (a folder that cannot be read holds none).
    static Ref<DirectoryInfo> FromFile(const Ref<FileSystem::File>& entry);
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;

    TString<wchar_t> Name;
    uint32_t Attributes = 0;
    CDateTime Created;
    CDateTime LastAccessed;
    CDateTime LastModified;
    bool IsLeaf = true;  // true when the directory holds a sub-directory
};

class FileInfo : public SerializableObject {
    KV_DECLARE_CLASS(FileInfo, SerializableObject)
public:
    FileInfo() {}
    ~FileInfo() override;
    // An entry found by a directory search: its name, its type name
    // (SHGetFileInfoW, empty when there is none), attributes, size (0 for a
    // folder) and its creation, access and write times (UTC).
    static Ref<FileInfo> FromFile(const Ref<FileSystem::File>& entry);
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;

    TString<wchar_t> Name;
    TString<wchar_t> Type;  // the type's description
    uint32_t Attributes = 0;
    uint64_t Size = 0;
    CDateTime Created;
    CDateTime LastAccessed;
    CDateTime LastModified;
};

class ProcessorInfo : public SerializableObject {
    KV_DECLARE_CLASS(ProcessorInfo, SerializableObject)
public:
    ~ProcessorInfo() override;
    // This computer's processors (GetNativeSystemInfo).
    static Ref<ProcessorInfo> Collect();
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;

    uint32_t Type = 0;
    uint32_t Level = 0;
    uint32_t Revision = 0;
    uint64_t Processors = 0;
    uint64_t ActiveMask = 0;
};

// Written as child elements, not attributes.
class MemoryInfo : public SerializableObject {
    KV_DECLARE_CLASS(MemoryInfo, SerializableObject)
public:
    ~MemoryInfo() override;
    // This computer's memory (GlobalMemoryStatusEx); every field 0 when it
    // cannot be read.
    static Ref<MemoryInfo> Collect();
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;

    uint32_t MemoryLoad = 0;
    uint64_t TotalPhysical = 0;
    uint64_t AvailPhysical = 0;
    uint64_t TotalPageFile = 0;
    uint64_t AvailPageFile = 0;
    uint64_t TotalVirtual = 0;
    uint64_t AvailVirtual = 0;
    uint64_t AvailExtendedVirtual = 0;
};

class EnvironmentVariable : public SerializableObject {
    KV_DECLARE_CLASS(EnvironmentVariable, SerializableObject)
public:
    EnvironmentVariable() {}
    EnvironmentVariable(const TString<wchar_t>& name, const TString<wchar_t>& value) : Name(name), Value(value) {}
    ~EnvironmentVariable() override;
    void Save(TiXmlElement* element) override;
    bool Load(TiXmlElement* element) override;

    TString<wchar_t> Name;
    TString<wchar_t> Value;
};

class EnvironmentVariables : public SerializableObject {
    KV_DECLARE_CLASS(EnvironmentVariables, SerializableObject)
public:
    ~EnvironmentVariables() override;
    static Ref<EnvironmentVariables> Create(SerializableObject* owner);
    // This process's environment, in its order, empty entries skipped: the
    // text before the first '=' is the name, the rest the value (an entry
    // without '=' is all name). Empty when the environment cannot be read.
    static Ref<EnvironmentVariables> Collect();

    // The variables, made empty on first use.
    Ref<ObjArray<Ref<EnvironmentVariable>>> GetVariables();

    // REQUIRES: index < count.
    virtual Ref<EnvironmentVariable>& ItemAt(uint32_t index);
    virtual void SetAt(uint32_t index, Ref<EnvironmentVariable> item);
    virtual void Add(Ref<EnvironmentVariable> item);
    virtual Ref<EnvironmentVariable> CreateItem(const char* name, Ref<EnvironmentVariable> def);

    // One child "Variable" per variable.
    void Save(TiXmlElement* element) override;
    // Empties the list (also for a null element), then reads every
    // "Variable" child.
    bool Load(TiXmlElement* element) override;

    Ref<ObjArray<Ref<EnvironmentVariable>>> Variables;
};

class SystemInfo : public SerializableObject {
    KV_DECLARE_CLASS(SystemInfo, SerializableObject)
public:
    SystemInfo() {}
    ~SystemInfo() override;
    // The facts of this computer: the system's version and name, the
    // computer's name (upper case, at most 15 characters), processors,
    // memory and this process's environment.
    static Ref<SystemInfo> Collect();

    Ref<ProcessorInfo> GetProcessorInfo() const { return Processor; }
    Ref<MemoryInfo> GetMemoryInfo() const { return Memory; }
    Ref<EnvironmentVariables> GetEnvironmentVariables() const { return Environment; }
    void SetProcessorInfo(Ref<ProcessorInfo> part) { Processor = part; }
    void SetMemoryInfo(Ref<MemoryInfo> part) { Memory = part; }
    void SetEnvironmentVariables(Ref<EnvironmentVariables> part) { Environment = part; }

    // Seven attributes, then each part that is set as a child element.
    void Save(TiXmlElement* element) override;
    // A part without its child element keeps what the object held.
    bool Load(TiXmlElement* element) override;

    uint32_t Id = 0;
    uint32_t Type = 0;
    uint32_t Features = 0;
    TString<wchar_t> Name;
    TString<wchar_t> Description;
    TString<wchar_t> Version;
    TString<wchar_t> ServicePack;
    Ref<ProcessorInfo> Processor;
    Ref<MemoryInfo> Memory;
    Ref<EnvironmentVariables> Environment;
};

}  // namespace Kestrevane
