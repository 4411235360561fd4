/*
 * Implements the process-wide current Daemon, the XML form of Definition and Daemon, and the
 * Daemon's queries and program control. Loading and saving go down the ownership chain, Daemon to
 * Definition to Settings, Programs and Advanced, each level handing its children to LoadChild or
 * SaveChild. Queries and control follow the same chain and take a missing link as an empty text,
 * false or, for control, success. One lock guards the current pointer and another the status
 * lists; neither is taken while the other is held.
 */
#include "model/Definition.h"

#include <mutex>

namespace Sprocklet {

namespace detail {

// The process-wide current Daemon: a plain pointer that holds no reference,
// set by the constructor that loads from the registry and cleared by the
// Daemon's destructor, so it never points at a destroyed Daemon.
PlainMutex g_currentLock;
Daemon* g_current GUARDED_BY(g_currentLock) = nullptr;

// The runner's supervising thread replaces a Daemon's status list while the
// service thread reads it: the reference itself is swapped and copied under
// this lock (a list handed over is never changed, so readers need no more).
PlainMutex g_statusesLock;

void MakeCurrent(Daemon* daemon) {
    PlainLock lock(g_currentLock);
    g_current = daemon;
}

}  // namespace detail

// --- definition -------------------------------------------------------------

Ref<Definition> Definition::Create(SerializableObject* owner) {
    Ref<Definition> definition = new Definition();
    definition->SetOwner(owner);
    return definition;
}

void Definition::Save(TiXmlElement* element) {
    SaveChild(element, "Settings", m_settings);
    SaveChild(element, "Programs", m_programs);
    SaveChild(element, "Advanced", m_advanced);
}

bool Definition::Load(TiXmlElement* element) {
    if (!element) return false;
    // The outcome of each LoadChild is not passed on: a missing or failing child leaves the one
    // held before, and Load still returns true. Only a null element makes it false.
    LoadChild(this, element, "Settings", m_settings);
    LoadChild(this, element, "Programs", m_programs);
    LoadChild(this, element, "Advanced", m_advanced);
    return true;
}

TString<wchar_t> Definition::GetName() const { return m_settings ? m_settings->GetName() : TString<wchar_t>(); }

// --- daemon -----------------------------------------------------------------

Daemon::~Daemon() {
    PlainLock lock(detail::g_currentLock);
    // A later Daemon may have become current in the meantime; clearing without the test would drop
    // that one.
    if (detail::g_current == this) detail::g_current = nullptr;
}

Ref<Daemon> Daemon::GetCurrent() {
    PlainLock lock(detail::g_currentLock);
    return Ref<Daemon>(detail::g_current);
}

void Daemon::Save(TiXmlElement* element) { SaveChild(element, "Definition", m_definition); }

bool Daemon::Load(TiXmlElement* element) {
    if (!element) return false;
    LoadChild(this, element, "Definition", m_definition);
    return true;
}

Ref<Settings> Daemon::GetSettings() const { return m_definition ? m_definition->GetSettings() : Ref<Settings>(); }

TString<wchar_t> Daemon::GetName() const { return m_definition ? m_definition->GetName() : TString<wchar_t>(); }

bool Daemon::GetDesktopInteract() const {
    Ref<Settings> settings = GetSettings();
    return settings && settings->DesktopInteract;
}

Ref<Daemon> Daemon::Clone() { return SerializableObject::CloneByXml<Daemon>(this, new Daemon()); }

bool Daemon::IsManagedService() const {
    Ref<Settings> settings = GetSettings();
    // The whole mask is compared because the runner's 0x10000010 and the server's 0x20000010 share
    // the bit 0x10; a test for non-zero would take one kind for the other.
    return settings && (settings->Type & Settings::TypeRunner) == Settings::TypeRunner;
}

bool Daemon::IsServerService() const {
    Ref<Settings> settings = GetSettings();
    return settings && (settings->Type & Settings::TypeServer) == Settings::TypeServer;
}

bool Daemon::IsDriver() const {
    Ref<Settings> settings = GetSettings();
    return settings && (settings->Type & 0xB) != 0;
}

TString<wchar_t> Daemon::GetExecutableText() const {
    if (IsManagedService()) return TString<wchar_t>(L"Sprocklet Process");
    Ref<Programs> programs = m_definition ? m_definition->GetPrograms() : Ref<Programs>();
    if (!programs || programs->GetCount() != 1) return TString<wchar_t>();
    Ref<Program> program = programs->ItemAt(0);
    if (!program || !program->GetProcess()) return TString<wchar_t>();
    return program->GetProcess()->GetCommandLine();
}

bool Daemon::Start() {
    Ref<Programs> programs = m_definition ? m_definition->GetPrograms() : Ref<Programs>();
    return programs ? programs->Start() : true;
}

bool Daemon::Pause() {
    Ref<Programs> programs = m_definition ? m_definition->GetPrograms() : Ref<Programs>();
    return programs ? programs->PauseAll() : true;
}

bool Daemon::Stop() {
    Ref<Programs> programs = m_definition ? m_definition->GetPrograms() : Ref<Programs>();
    return programs ? programs->StopAll() : true;
}

void Daemon::SetProcessStatuses(Ref<ProcessStatuses> statuses) {
    Ref<ProcessStatuses> old;  // released after the lock
    PlainLock lock(detail::g_statusesLock);
    // The extra reference keeps the replaced list alive past the assignment. Locals are destroyed
    // in reverse order, so old, declared before lock, lets go only after the unlock.
    old = m_statuses;
    m_statuses = statuses;
}

void Daemon::SetCurrentProcessStatuses(Ref<ProcessStatuses> statuses) {
    // GetCurrent has released its lock on return, and the reference it gave keeps the Daemon alive
    // while the status lock is taken.
    Ref<Daemon> current = GetCurrent();
    if (current) current->SetProcessStatuses(statuses);
}

Ref<Daemon::ProcessStatuses> Daemon::GetProcessStatuses() const {
    PlainLock lock(detail::g_statusesLock);
    return m_statuses;
}

}  // namespace Sprocklet
