// The redirection of a program's standard streams: its output and error
// copied into files (with rotation rules) or sent to a network endpoint, and
// its input.
//
// XML: "Redirection" holds "StandardOutput", "StandardError" and
// "StandardInput", each only when present. An output list holds one element
// per output named by its class ("File", "Network"); a "File" may hold a
// "RotateOn" list of "Size" and "Date" rules.
//
// Opening, writing, pumping and rotating are the run-time's: the operations
// marked as runner hooks forward to the installed run-time
// (model/RunTime.h), whose neutral bodies do nothing and report nothing done;
// the runner's has the real ones. A Redirection is also the thread that pumps the program's pipes
// (its body, Run, is a runner hook as well).
//
// Thread safety: no locks. The model is filled before the runner starts the
// thread; afterwards only the Redirection's own thread touches the outputs.
#pragma once

#include "Framework/Handle.h"
#include "Framework/Mutex.h"
#include "Framework/System/Win32/Pipe.h"
#include "Framework/Thread.h"
#include "model/Conventions.h"
#include "platform/process.h"

namespace Sprocklet {

// The base of every output and input. No class name of its own.
class AbstractRedirection : public SerializableObject {
public:
    // Writes nothing.
    void Save(TiXmlElement* element) override;
    // True for a non-null element; reads nothing.
    bool Load(TiXmlElement* element) override;

    // Runner hooks: open and close the target. Neutral bodies do nothing.
    virtual bool Open();
    virtual void Close();
};

class AbstractOutput : public AbstractRedirection {
public:
    static const char* StaticClassName() { return "AbstractOutput"; }
    bool IsKindOf(const char* name) const override {
        return Object::NameEquals(name, "AbstractOutput") || SerializableObject::IsKindOf(name);
    }
    // Runner hook: writes a block of program output. Neutral body: nothing.
    virtual void Write(const void* data, uint32_t count);
};

class AbstractInput : public AbstractRedirection {
public:
    static const char* StaticClassName() { return "AbstractInput"; }
    bool IsKindOf(const char* name) const override {
        return Object::NameEquals(name, "AbstractInput") || SerializableObject::IsKindOf(name);
    }
};

namespace Output {

class File;

// Rotation rules of a file output.
namespace Rotations {

class AbstractRotation : public SerializableObject {
    KV_DECLARE_CLASS(AbstractRotation, SerializableObject)
public:
    // Runner hooks: whether the file is due for rotation, and moving it
    // aside (or into a zip archive when Compress). Neutral: never due.
    virtual bool IsDue(Ref<File> file);
    virtual void ProcessFile(Ref<File> file);
};

// Rotates when the open file has reached MaxSize bytes (0: never).
class Size : public AbstractRotation {
    KV_DECLARE_CLASS(Size, AbstractRotation)
public:
    Size() : MaxSize(0x100000), Compress(true) {}
    // Attributes "MaxSize", "Compress".
    void Save(TiXmlElement* element) override;
    // False for a null element; defaults 1048576 and true.
    bool Load(TiXmlElement* element) override;
    bool IsDue(Ref<File> file) override;

    uint32_t MaxSize;
    bool Compress;
};

// Rotates when the current UTC time formatted with Format differs from the
// value formatted at the previous check (the first check only records it).
class Date : public AbstractRotation {
    KV_DECLARE_CLASS(Date, AbstractRotation)
public:
    Date() : Format(L"%Y-%m-%d"), Compress(true) {}
    // Attributes "Format", "Compress".
    void Save(TiXmlElement* element) override;
    // False for a null element; defaults "%Y-%m-%d" and true.
    bool Load(TiXmlElement* element) override;
    bool IsDue(Ref<File> file) override;

    TString<wchar_t> Format;
    bool Compress;

protected:
    KV_RUNTIME_STATE;
    TString<wchar_t> m_lastValue;  // runner only, never saved
};

// The list of rules (element "RotateOn").
class Rotation : public Collection<AbstractRotation> {
    KV_DECLARE_CLASS(Rotation, SerializableObject)
public:
    using AbstractRotation = Rotations::AbstractRotation;
    using Size = Rotations::Size;
    using Date = Rotations::Date;

    static Ref<Rotation> Create(SerializableObject* owner);

    // One element per rule named by its class ("Size", "Date").
    void Save(TiXmlElement* element) override;
    // False for a null element; "Size" and "Date" children (case-sensitive)
    // become rules with their defaults, owned by this list, appended
    // whatever their Load returned; others are skipped. The list is not
    // emptied first: it is always fresh when loaded.
    bool Load(TiXmlElement* element) override;

    // Runner operation: the first rule whose IsDue holds for the file.
    Ref<AbstractRotation> FindDue(Ref<File> file);
};

}  // namespace Rotations

class File : public AbstractOutput {
    KV_DECLARE_CLASS(File, AbstractOutput)
public:
    using Rotation = Rotations::Rotation;

    // No open file, empty Path, Append false, no rotation rules.
    File() : Append(false) {}
    ~File() override;

    // Attributes "Path" and "Append", then "RotateOn" when present.
    void Save(TiXmlElement* element) override;
    // False for a null element; Path (default empty), Append (default
    // false), then the rules from "RotateOn" (kept when missing).
    bool Load(TiXmlElement* element) override;

    bool Open() override;
    void Close() override;
    void Write(const void* data, uint32_t count) override;

    // The rotation rules as a new reference (empty when none); replacing
    // adds the new reference before the old one is released.
    Ref<Rotation> GetRotation() const { return RotateOn; }
    void SetRotation(Ref<Rotation> rotation) { RotateOn = rotation; }

    // Runner: the open file (INVALID_HANDLE_VALUE when closed) and the path
    // it was opened under (Path expanded). For the rotation rules, which run
    // on the thread that writes.
    HANDLE GetFileHandle() const { return m_file.Get(); }
    TString<wchar_t> GetExpandedPath() const { return m_openPath; }

    TString<wchar_t> Path;  // the file to write (environment variables allowed)
    bool Append;            // append to an existing file instead of replacing it
    Ref<Rotation> RotateOn;

protected:
    KV_RUNTIME_STATE;
    Handle m_file;               // runner only: the open file
    TString<wchar_t> m_openPath;  // runner only: the path actually opened
    MutexBase m_lock;            // runner only: keeps open, write and close apart
    // Runner only: output is being lost (a write failed; the loss was logged
    // once), and the file's last byte ends no line.
    bool m_losing GUARDED_BY(m_lock) = false;
    bool m_midLine GUARDED_BY(m_lock) = false;
    // Runner only: the last open failed (and that was logged once).
    bool m_openFailed GUARDED_BY(m_lock) = false;
};

class Network : public AbstractOutput {
    KV_DECLARE_CLASS(Network, AbstractOutput)
public:
    Network() : Port(0) {}
    // Attributes "Address", "Port".
    void Save(TiXmlElement* element) override;
    // False for a null element; defaults empty and 0.
    bool Load(TiXmlElement* element) override;

    // The kind of output as text: "Network".
    virtual TString<wchar_t> GetOutputType() const { return TString<wchar_t>(L"Network"); }

    TString<wchar_t> Address;
    uint32_t Port;
};

}  // namespace Output

// A list of outputs (the common base of StdOut and StdErr).
class BaseOutput : public Collection<AbstractOutput> {
    KV_DECLARE_CLASS(BaseOutput, SerializableObject)
public:
    // One element per output named by its class ("File", "Network").
    void Save(TiXmlElement* element) override;
    // False for a null element; "File" and "Network" children (case-
    // sensitive) become outputs owned by this list, appended whatever their
    // Load returned; others are skipped. The list is not emptied first.
    bool Load(TiXmlElement* element) override;

    // Runner hooks over every output in list order, and copying what the
    // pipe holds into them. Neutral bodies do nothing.
    virtual void OpenAll();
    virtual void CloseAll();
    virtual void WriteAll(const void* data, uint32_t count);
    virtual void Pump(Ref<Pipe> pipe);
};

class StdOut : public BaseOutput {
    KV_DECLARE_CLASS(StdOut, BaseOutput)
public:
    static Ref<StdOut> Create(SerializableObject* owner);
};

class StdErr : public BaseOutput {
    KV_DECLARE_CLASS(StdErr, BaseOutput)
public:
    static Ref<StdErr> Create(SerializableObject* owner);
};

class BaseInput : public SerializableObject {
    KV_DECLARE_CLASS(BaseInput, SerializableObject)
public:
    // Runner hooks; an input does nothing on open and close.
    virtual bool Open();
    virtual void Close();
};

// The standard input. Its class name is "StdOut", which stored documents
// carry; its element inside a Redirection is "StandardInput".
class StdIn : public BaseInput {
    KV_DECLARE_CLASS(StdOut, BaseInput)
public:
    static Ref<StdIn> Create(SerializableObject* owner);
    // Writes nothing.
    void Save(TiXmlElement* element) override;
    // True for a non-null element; reads nothing.
    bool Load(TiXmlElement* element) override;

    Ref<AbstractInput> Input;
};

class Redirection : public SimpleThread<SerializableObject> {
    KV_DECLARE_CLASS(Redirection, SimpleThread<SerializableObject>)
public:
    // "StandardOutput", "StandardError", "StandardInput", each when present.
    void Save(TiXmlElement* element) override;
    // False for a null element; each of the three read from its element into
    // a fresh object owned by this Redirection (a missing element keeps
    // what was held). True.
    bool Load(TiXmlElement* element) override;

    // Runner hook: the thread body that pumps the pipes into the outputs.
    // Neutral body: returns at once.
    DWORD Run() override;

    // Runner: prepares a start of the process. Ends a previous run, creates
    // the three pipes, puts the child's ends (inheritable as standard
    // handles) into startup with STARTF_USESTDHANDLES, opens the outputs and
    // starts the copying thread. True when all of that succeeded; on failure
    // (logged) startup is left unchanged and nothing is opened or started.
    // Called on the thread that starts the process, before CreateProcessW.
    // Neutral body: false, startup untouched.
    bool Begin(STARTUPINFOW& startup);
    // Runner: closes the runner's copies of the child's pipe ends; call it
    // once CreateProcessW has returned (whether or not it succeeded), so the
    // pipes see their end when the child and its children are gone. End
    // does it too. Neutral body: nothing.
    void ReleaseChildEnds();
    // Runner: called after the process has ended: stops the copying thread,
    // which first drains what the pipes still hold, and then closes the
    // outputs. Neutral body: nothing.
    void End();

    Ref<StdOut> GetStandardOutput() const { return StandardOutput; }
    Ref<StdErr> GetStandardError() const { return StandardError; }
    Ref<StdIn> GetStandardInput() const { return StandardInput; }
    void SetStandardOutput(Ref<StdOut> value) { StandardOutput = value; }
    void SetStandardError(Ref<StdErr> value) { StandardError = value; }
    void SetStandardInput(Ref<StdIn> value) { StandardInput = value; }

protected:
    KV_RUNTIME_STATE;
    // The program's input, output and error pipes (runner only, never saved):
    // the runner's ends (write end of the input, read ends of the others).
    Ref<Pipe> m_inputPipe;
    Ref<Pipe> m_outputPipe;
    Ref<Pipe> m_errorPipe;
    // Runner only: the child's ends between Begin and ReleaseChildEnds, and
    // the pipe that wakes the copying thread when it is asked to stop.
    Handle m_childInput;
    Handle m_childOutput;
    Handle m_childError;
    Ref<Pipe> m_wakeRead;
    Ref<Pipe> m_wakeWrite;

public:

    Ref<StdOut> StandardOutput;
    Ref<StdErr> StandardError;
    Ref<StdIn> StandardInput;
};

}  // namespace Sprocklet
