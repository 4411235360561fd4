/*
 * Turns program definitions into XML and back, and builds one from a command line. On load, a
 * Programs list makes a fresh Program for each element, which then reads its own fields and
 * children. Save and Load mirror each other, so a field added to one needs its counterpart in the
 * other. The run state is not saved and is read here under its lock.
 */
#include "model/Programs.h"

#include <cstring>

#include "Framework/XmlReadWatch.h"

namespace Sprocklet {

// --- program ----------------------------------------------------------------

Program::Program() : Enabled(true), StartupDelay(0), ShutdownPeriod(5000) {}

// Copies the whole state under one lock, so its fields belong together; separate calls to GetState
// and IsStartPending may see a change in between.
ProgramRunState Program::GetRunState() const {
    PlainLock lock(m_runLock);
    return m_run;
}

ProgramState Program::GetState() const {
    PlainLock lock(m_runLock);
    return m_run.state;
}

bool Program::IsStartPending() const {
    PlainLock lock(m_runLock);
    return m_run.startPending;
}

Ref<Program> Program::Create(SerializableObject* owner) {
    Ref<Program> program = new Program();
    program->SetOwner(owner);
    return program;
}

Ref<Program> Program::FromCommandLine(const TString<wchar_t>& commandLine) {
    Ref<Sprocklet::Process> process = Sprocklet::Process::FromCommandLine(commandLine);
    if (!process) return Ref<Program>();
    Ref<Program> program = new Program();
    // Relies on ReverseFind giving -1 for no match, so that a path without a slash is taken whole,
    // from position 0.
    TString<wchar_t> name = process->ProcessPath.Mid(process->ProcessPath.ReverseFind(L'/') + 1);
    int dot = name.ReverseFind(L'.');
    // A dot at position 0 starts no extension: "server.bin" gives "server", "a.tar.gz" gives
    // "a.tar", and ".hidden" stays whole.
    program->Name = dot > 0 ? name.Left(dot) : name;
    program->SetProcess(process);
    process->SetOwner(program.Get());
    return program;
}

void Program::Save(TiXmlElement* element) {
    XmlSetAttributeString(element, "Name", Name);
    XmlWriteBool(element, "Enabled", Enabled);
    XmlWriteLong(element, "StartupDelay", StartupDelay);
    XmlWriteLong(element, "ShutdownPeriod", ShutdownPeriod);
    SaveChild(element, "Process", Process);
    SaveChild(element, "Schedules", Schedules);
    SaveChild(element, "Events", Events);
    // Made even when neither list is held, so a program saved without them has both as objects
    // once loaded again.
    TiXmlElement* environment = XmlAddElement(element, "Environment");
    if (EnvironmentVariables) EnvironmentVariables->Save(environment);
    if (Mounts) Mounts->Save(environment);
    SaveChild(element, "Responses", Popups);
}

bool Program::Load(TiXmlElement* element) {
    if (!element) return false;
    Name = XmlReadString(element, "Name", TString<wchar_t>());
    Enabled = XmlReadBool(element, "Enabled", true);
    StartupDelay = XmlReadLong(element, "StartupDelay", 0);
    ShutdownPeriod = XmlReadLong(element, "ShutdownPeriod", 5000);
    LoadChild(this, element, "Process", Process);
    LoadChild(this, element, "Schedules", Schedules);
    LoadChild(this, element, "Events", Events);
    LoadChild(this, element, "Environment", EnvironmentVariables);
    LoadChild(this, element, "Environment", Mounts);
    LoadChild(this, element, "Responses", Popups);
    return true;
}

// --- programs ---------------------------------------------------------------

Ref<Programs> Programs::Create(SerializableObject* owner) {
    Ref<Programs> programs = new Programs();
    programs->SetOwner(owner);
    return programs;
}

void Programs::Add(Ref<Program> item) {
    // The base is named explicitly because a plain Add would call this override again without end.
    if (item) Collection::Add(item);
}

void Programs::Save(TiXmlElement* element) {
    for (uint32_t i = 0; i < GetCount(); ++i) {
        Ref<Program>& program = ItemAt(i);
        // A cleared slot leaves no gap in the XML: A, empty, C comes back as A, C.
        if (program) program->Save(XmlAddElement(element, "Program"));
    }
}

bool Programs::Load(TiXmlElement* element) {
    RemoveAll();
    if (!element) return false;
    static const char* const kItemNames[] = {"Program"};
    XmlForEachNamed(element, kItemNames, [this](TiXmlElement* child, size_t) {
        Ref<Program> program = Program::Create(this);
        program->Load(child);
        Add(program);
    });
    return true;
}

}  // namespace Sprocklet
