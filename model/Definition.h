// The roots of a service definition.
//
//   - Definition: the service's Settings, its Programs and its failure
//     handling (Advanced); each may be absent. A definition without
//     Programs is a definition with no programs.
//   - Service: the root element of a definition document ("Service"). It is
//     a Definition whose class is Service and which is not a kind of
//     "Definition", so a document rooted at "Definition" is refused. It
//     exists only to read or write a document; its three children are then
//     handed to or taken from a Definition.
//   - Daemon: the unit the rest of the system handles: one Definition and,
//     in the runner, the live status of the programs it runs.
//
// XML: <?xml version="1.0"?><Service> with "Settings", "Programs" and
// "Advanced", each only when present. A Daemon saved as an element of its
// own ("Daemon") holds one "Definition" element with the same children; its
// status list is never written.
//
// Thread safety: no locks; a definition is built and read by one thread at
// a time (reference counts are atomic, so references may cross threads).
// The process-wide current Daemon is guarded by its own lock.
#pragma once

#include "model/Programs.h"
#include "model/Recovery.h"
#include "model/Settings.h"
#include "platform/threadsafety.h"

class CRegistry;
class CService;

namespace Kestrevane {
class ProcessStatus;
}

namespace Sprocklet {

class Definition : public SerializableObject {
    KV_DECLARE_CLASS(Definition, SerializableObject)
public:
    // No Settings, Programs or Advanced.
    Definition() = default;
    static Ref<Definition> Create(SerializableObject* owner);

    // "Settings", "Programs", "Advanced", each when present.
    void Save(TiXmlElement* element) override;
    // False for a null element (nothing changes). Otherwise Settings,
    // Programs and Advanced, each read from its element into a fresh object
    // owned by this Definition; a missing element keeps what was held. True.
    bool Load(TiXmlElement* element) override;

    Ref<Sprocklet::Settings> GetSettings() const { return m_settings; }
    Ref<Sprocklet::Programs> GetPrograms() const { return m_programs; }
    Ref<Sprocklet::Advanced> GetAdvanced() const { return m_advanced; }
    // Replace a child (the new reference is added before the old one is
    // released); an empty reference removes it.
    void SetSettings(Ref<Sprocklet::Settings> value) { m_settings = value; }
    void SetPrograms(Ref<Sprocklet::Programs> value) { m_programs = value; }
    void SetAdvanced(Ref<Sprocklet::Advanced> value) { m_advanced = value; }

    // The Settings' Name; empty without Settings.
    TString<wchar_t> GetName() const;

    // Fills the definition from an installed service. A definition without
    // Settings (a new one) gets default Settings, Programs with the program
    // of the service's command line and an Advanced; then the Settings and
    // the Advanced's Recovery are read from the service manager. A stored
    // definition keeps its Programs. Always true.
    bool LoadFromService(Ref<CService> service);

    // Document text and back; defined with the definition storage.
    TString<char> ToXML();
    bool LoadFrom(Ref<Buffer<unsigned char>> buffer);

private:
    Ref<Sprocklet::Settings> m_settings;
    Ref<Sprocklet::Programs> m_programs;
    Ref<Sprocklet::Advanced> m_advanced;
};

class Service : public Definition {
    KV_DECLARE_CLASS(Service, SerializableObject)
};

namespace detail {
// Guards every Daemon's status list (see SetProcessStatuses).
extern PlainMutex g_statusesLock;
}  // namespace detail

class Daemon : public SerializableObject {
    KV_DECLARE_CLASS(Daemon, SerializableObject)
public:
    using ProcessStatuses = ObjArray<Ref<Kestrevane::ProcessStatus>>;

    // No Definition, no status list.
    Daemon() = default;
    // Loads the Definition of the named service from the registry (its
    // result is not looked at) and makes this Daemon the process-wide
    // current one, replacing any earlier one.
    explicit Daemon(const TString<wchar_t>& serviceName);
    // A Daemon that is the current one stops being so.
    ~Daemon() override;

    // A new reference to the current Daemon; empty when none was built from
    // the registry (or it is gone).
    static Ref<Daemon> GetCurrent();

    // One "Definition" element when a Definition is held.
    void Save(TiXmlElement* element) override;
    // False for a null element; otherwise the Definition from "Definition"
    // into a fresh Definition owned by this Daemon (a missing element keeps
    // the one held). True.
    bool Load(TiXmlElement* element) override;

    Ref<Sprocklet::Definition> GetDefinition() const { return m_definition; }
    void SetDefinition(Ref<Sprocklet::Definition> value) { m_definition = value; }
    // The Definition's name; empty without Definition or Settings.
    TString<wchar_t> GetName() const;
    // The Settings' DesktopInteract; false without Definition or Settings.
    bool GetDesktopInteract() const;

    // A new Daemon loaded from this one's XML text: it shares nothing with
    // this one and has no status list. Empty when the text does not load.
    Ref<Daemon> Clone();

    // Kinds by the Settings' Type; all false without Definition or Settings.
    // Run by the runner: every bit of 0x10000010. The central server's own
    // service: every bit of 0x20000010. A driver: any bit of 0xB.
    bool IsManagedService() const;
    bool IsServerService() const;
    bool IsDriver() const;
    // What a user sees as the service's executable: "Sprocklet Process" for
    // a service run by the runner; otherwise the command line of the only
    // program's process when the Definition holds exactly one program with a
    // process; else the empty text.
    TString<wchar_t> GetExecutableText() const;

    // Start, pause and stop the Definition's Programs (Programs::Start,
    // PauseAll, StopAll) and return their results. A Daemon without
    // Definition or Programs has no programs: nothing to do, true.
    bool Start();
    bool Pause();
    bool Stop();

    // The runner's status list: SetProcessStatuses replaces this Daemon's
    // list (empty: none), SetCurrentProcessStatuses hands a list to the
    // current Daemon (nothing without one); GetProcessStatuses returns the
    // list held (empty when none). Any thread: the reference is swapped and
    // read under a lock; a list handed over must not be changed afterwards.
    // Never saved, loaded or copied.
    void SetProcessStatuses(Ref<ProcessStatuses> statuses);
    static void SetCurrentProcessStatuses(Ref<ProcessStatuses> statuses);
    Ref<ProcessStatuses> GetProcessStatuses() const;

    // Whether name may become a service's registry key and a command-line
    // argument: 1 to 256 characters, none of '\', '/', '"' or a control
    // character, and neither "." nor "..". Every storage and installation
    // operation refuses other names before it touches the registry or the
    // service manager.
    static bool IsValidServiceName(const TString<wchar_t>& name);

    // The Daemon of an installed service as the central server lists it:
    // for a runner service (its image is the runner program) its stored
    // definition, with Settings Type 0x10000010; for any other service a
    // definition built from the service manager (Definition::LoadFromService).
    // Empty for an empty argument, and for a runner service whose key holds
    // no stored definition yet (an install under way): it is listed only
    // once it is whole.
    static Ref<Daemon> FromService(Ref<CService> service);
    // Whether a command line starts the runner program: its program's file
    // name is "sprocklet" (without regard to case).
    static bool IsRunnerCommandLine(const TString<wchar_t>& commandLine);

    // Definition storage and service installation; defined with them.
    TString<char> ToXML();
    bool LoadFromSource(Ref<Object> source);
    bool LoadFromRegistry(const TString<wchar_t>& serviceName);
    bool SaveToRegistry();
    static Ref<CRegistry> OpenServiceKey();
    bool Install(const TString<wchar_t>& runnerPath);
    bool Update();
    bool Uninstall();
    bool ConfigureService(Ref<CService> service);
    static Ref<Buffer<wchar_t>> BuildDependencies(TStrings<wchar_t> services, TStrings<wchar_t> groups);

private:
    Ref<Sprocklet::Settings> GetSettings() const;

    Ref<Sprocklet::Definition> m_definition;
    Ref<ProcessStatuses> m_statuses GUARDED_BY(detail::g_statusesLock);  // runner only
};

}  // namespace Sprocklet
