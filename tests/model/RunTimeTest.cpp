// The model's run-time seam: every runner hook of a model object read from a
// definition goes to the installed run-time, with the object itself and the
// run-time's answer handed back; without one installed (this program links
// only the model) the neutral answers hold.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/RunTime.h"
#include "tests/model/ModelXml.h"

using namespace Sprocklet;
using model_test::Load;

namespace {

// The address of the whole object, whichever base it is seen through.
const void* Whole(const Object* object) { return dynamic_cast<const void*>(object); }

// One recorded operation. The tests compare whole lists of these, so both the name and the object
// have to match.
struct Call {
    std::string operation;
    // An address that is only compared and printed, never followed, so a record does not keep its
    // object alive.
    const void* object;
    bool operator==(const Call& other) const { return operation == other.operation && object == other.object; }
};

// GoogleTest uses this operator to show a record when a comparison fails, as the operation, "@"
// and the address. It is found because it lives in the same namespace as Call.
std::ostream& operator<<(std::ostream& out, const Call& call) { return out << call.operation << "@" << call.object; }

// Records each operation with its object and answers what the neutral
// run-time never does (true, 1, 7, "recorded", a list of three).
class RecordingRunTime : public RunTime {
public:
    // Records in the order of the calls. The list is public because the tests clear it between
    // hooks and read it afterwards.
    std::vector<Call> calls;

    // The comma operator runs Note first and then gives the answer, which keeps record and result
    // in one return statement. The overrides with an answer below use the same form.
    bool ScheduleIsDue(AbstractSchedule& s) override { return Note("ScheduleIsDue", &s), true; }
    bool ScheduleUpdate(AbstractSchedule& s) override { return Note("ScheduleUpdate", &s), true; }
    bool DailyIsDue(Schedule::Daily& s) override { return Note("DailyIsDue", &s), true; }
    bool WeeklyIsDue(Schedule::Weekly& s) override { return Note("WeeklyIsDue", &s), true; }
    bool MonthlyIsDue(Schedule::Monthly& s) override { return Note("MonthlyIsDue", &s), true; }
    bool SchedulesMayStart(Schedules& s) override { return Note("SchedulesMayStart", &s), true; }
    bool SchedulesMustStop(Schedules& s) override { return Note("SchedulesMustStop", &s), true; }

    bool FileOpen(Output::File& f) override { return Note("FileOpen", &f), true; }
    // A hook without a result can only be checked through its record, since its answer is the same
    // under both run-times.
    void FileClose(Output::File& f) override { Note("FileClose", &f); }
    void FileWrite(Output::File& f, const void*, uint32_t) override { Note("FileWrite", &f); }
    // The object recorded is the rule, not the file passed beside it. The file parameter is
    // unnamed, so the tests do not check which file arrived.
    bool RotationIsDue(Output::Rotations::AbstractRotation& r, Ref<Output::File>) override {
        return Note("RotationIsDue", &r), true;
    }
    void RotationProcessFile(Output::Rotations::AbstractRotation& r, Ref<Output::File>) override {
        Note("RotationProcessFile", &r);
    }
    bool SizeIsDue(Output::Rotations::Size& r, Ref<Output::File>) override { return Note("SizeIsDue", &r), true; }
    bool DateIsDue(Output::Rotations::Date& r, Ref<Output::File>) override { return Note("DateIsDue", &r), true; }
    void OutputsOpen(BaseOutput& o) override { Note("OutputsOpen", &o); }
    void OutputsClose(BaseOutput& o) override { Note("OutputsClose", &o); }
    void OutputsWrite(BaseOutput& o, const void*, uint32_t) override { Note("OutputsWrite", &o); }
    void OutputsPump(BaseOutput& o, Ref<Pipe>) override { Note("OutputsPump", &o); }
    // 7 differs from the neutral answer of 0, so the result alone shows which run-time replied.
    DWORD RedirectionThread(Redirection& r) override { return Note("RedirectionThread", &r), 7; }
    bool RedirectionBegin(Redirection& r, STARTUPINFOW&) override { return Note("RedirectionBegin", &r), true; }
    void RedirectionReleaseChildEnds(Redirection& r) override { Note("RedirectionReleaseChildEnds", &r); }
    void RedirectionEnd(Redirection& r) override { Note("RedirectionEnd", &r); }

    void EventFire(AbstractEvent& e, Ref<Program>) override { Note("EventFire", &e); }
    // The neutral run-time answers 2 to the three checks, so 1 tells the two apart. The program
    // passed along is not recorded.
    int32_t CrashCheck(Event::Crash& e, Ref<Program>) override { return Note("CrashCheck", &e), 1; }
    int32_t HighCpuCheck(Event::HighCPU& e, Ref<Program>) override { return Note("HighCpuCheck", &e), 1; }
    int32_t HighMemoryCheck(Event::HighMemory& e, Ref<Program>) override { return Note("HighMemoryCheck", &e), 1; }
    bool PopupAnswer(Popup& p, HWND) override { return Note("PopupAnswer", &p), true; }
    void PopupsAnswer(Popups& p, Ref<Program>) override { Note("PopupsAnswer", &p); }
    void RestartRun(Action::Restart& a, Ref<Program>) override { Note("RestartRun", &a); }
    void ShutdownServiceRun(Action::ShutdownService& a, Ref<Program>) override { Note("ShutdownServiceRun", &a); }
    void SendEmailRun(Action::SendEmail& a, Ref<Program>) override { Note("SendEmailRun", &a); }
    void RunProgramsRun(Action::RunPrograms& a, Ref<Program>) override { Note("RunProgramsRun", &a); }
    void AdjustProcessRun(Action::AdjustProcess& a, Ref<Program>) override { Note("AdjustProcessRun", &a); }
    void AdjustProcessUndo(Action::AdjustProcess& a, Ref<Program>) override { Note("AdjustProcessUndo", &a); }

    bool ProgramsStart(Programs& p) override { return Note("ProgramsStart", &p), true; }
    bool ProgramsPauseAll(Programs& p) override { return Note("ProgramsPauseAll", &p), true; }
    bool ProgramsStopAll(Programs& p) override { return Note("ProgramsStopAll", &p), true; }
    DWORD ProgramsThread(Programs& p) override { return Note("ProgramsThread", &p), 7; }
    void ProgramStart(Program& p) override { Note("ProgramStart", &p); }
    bool ProgramStop(Program& p) override { return Note("ProgramStop", &p), true; }
    bool ProgramPause(Program& p) override { return Note("ProgramPause", &p), true; }
    void ProgramTick(Program& p) override { Note("ProgramTick", &p); }
    void ProgramCheckEvents(Program& p) override { Note("ProgramCheckEvents", &p); }
    // The event name is ignored, so the same list comes back for any event. Only its length is
    // looked at: 3 here against 0 from the neutral run-time.
    Ref<ObjArray<Ref<AbstractEventAction>>> ProgramActionsFor(Program& p, const char*) override {
        Note("ProgramActionsFor", &p);
        Ref<ObjArray<Ref<AbstractEventAction>>> list = new ObjArray<Ref<AbstractEventAction>>();
        // Empty references are enough because the test counts the entries and never uses one.
        for (int i = 0; i < 3; ++i) list->Add(Ref<AbstractEventAction>());
        return list;
    }
    void ProcessStart(Process& p, Ref<EnvironmentVariables>) override { Note("ProcessStart", &p); }
    void ProcessSuspend(Process& p) override { Note("ProcessSuspend", &p); }
    void ProcessStop(Process& p) override { Note("ProcessStop", &p); }
    bool ProcessIsRunning(Process& p) override { return Note("ProcessIsRunning", &p), true; }
    void ProcessWait(Process& p, int32_t) override { Note("ProcessWait", &p); }
    void ProcessUpdateCounters(Process& p) override { Note("ProcessUpdateCounters", &p); }
    void ProcessResetCounters(Process& p) override { Note("ProcessResetCounters", &p); }
    // The variable is recorded but not added. The definition holds one variable, so the hook row
    // for this operation expects a count of 1 after the call under both run-times.
    void EnvironmentAdd(EnvironmentVariables& v, TString<wchar_t>, TString<wchar_t>) override {
        Note("EnvironmentAdd", &v);
    }
    // The fixed text replaces the input. The neutral run-time hands "%A%" back as it was, even
    // though the definition sets A to 1.
    TString<wchar_t> EnvironmentExpand(EnvironmentVariables& v, TString<wchar_t>) override {
        return Note("EnvironmentExpand", &v), TString<wchar_t>(L"recorded");
    }
    // The buffer is empty but the reference is not null. The hook row tests just that, giving
    // "true" here and "false" under the neutral run-time, so a null result would look like the
    // neutral answer.
    Ref<Buffer<wchar_t>> EnvironmentBlock(EnvironmentVariables& v) override {
        return Note("EnvironmentBlock", &v), Ref<Buffer<wchar_t>>(new Buffer<wchar_t>());
    }
    void EmailSend(EmailAccount& a, MailHeaders) override { Note("EmailSend", &a); }

private:
    // Objects arrive as references to many different classes. Taking the address of the whole
    // object gives the same value that the test computes from its own pointer. The name must match
    // the operation of the hook row letter for letter.
    void Note(const char* operation, const Object* object) { calls.push_back(Call{operation, Whole(object)}); }
};

// Installs a run-time for the scope; the neutral one again at its end.
class Installed {
public:
    // The guard does not own the run-time and does not copy it. The run-time must therefore be
    // declared before the guard, so that it is destroyed after it.
    explicit Installed(RunTime* runTime) { RunTime::Install(runTime); }
    // The run-time that was active before is not remembered. Nested guards would end in the
    // neutral one as soon as the inner guard goes, not in the outer one.
    ~Installed() { RunTime::Install(nullptr); }
};

// The definition supplies nearly all objects that the hooks below are called on. The test fetches
// them by index and casts them, so the order and number of the elements matter: the Position
// values match the document order, and a moved, added or removed element must be followed in the
// test's indexes and count checks.
const char* kProgram =
    "<Programs><Program Name=\"p\">"
    "<Process><ProcessPath>/bin/true</ProcessPath><Redirection><StandardOutput>"
    "<File Path=\"/nonexistent/kv-runtime-test.log\"><RotateOn><Size/><Date/></RotateOn></File>"
    "</StandardOutput></Redirection></Process>"
    "<Schedules><Daily/><Weekly/><Monthly/></Schedules>"
    "<Events><Crash Position=\"0\"><Restart Position=\"0\"/><ShutdownService Position=\"1\"/>"
    "<SendEmail Position=\"2\"/><RunPrograms Position=\"3\"/><AdjustProcess Position=\"4\"/></Crash>"
    "<HighCPU Position=\"1\"/><HighMemory Position=\"2\"/></Events>"
    "<Environment><Variable Name=\"A\" Value=\"1\"/></Environment>"
    "<Responses><Popup Title=\"x\" Content=\"\" Response=\"#IDOK\"/></Responses>"
    "</Program></Programs>";

// Answers are turned into text so that hooks with different result types fit into one table.
std::string Text(bool value) { return value ? "true" : "false"; }

// One hook: the operation it must reach, the object it must hand over, the
// call, and its answer under the neutral and under the recording run-time.
struct Hook {
    // This has to equal the name that the matching override in the recording run-time passes to
    // Note.
    std::string operation;
    // A plain pointer that does not keep the object alive. The references held by the test do that
    // for as long as the table is used.
    const Object* object;
    // The call is stored and not run, because the same hook is made twice: once under the neutral
    // run-time and once under the recording one. A hook without a result returns an empty string
    // after the call.
    std::function<std::string()> call;
    // Where this and the recorded answer are equal, as in "" and "", the answer proves nothing and
    // the check rests on the recorded call.
    std::string neutral;
    std::string recorded;
};

// Casts a list item to the class the definition promises at that index. A mismatch is reported
// with the class name but does not stop the test, and an empty reference is returned, so the
// caller has to check for failures before using the results.
template <class T>
Ref<T> Item(const Ref<Object>& item) {
    Ref<T> typed = Ref<T>::CastFrom(item);
    EXPECT_TRUE(typed) << T::StaticClassName();
    return typed;
}

}  // namespace

// Fetches each object from the loaded definition, lists the hooks with both expected answers, then
// runs the table twice. The neutral pass has to come first, while nothing is installed.
TEST(RunTime, EveryHookOfADefinitionsObjectsGoesToTheInstalledRunTime) {
    Ref<Programs> programs = Load<Programs>(kProgram);
    ASSERT_TRUE(programs);
    // The counts are asserted before items are fetched by index, here and for the lists below.
    ASSERT_EQ(programs->GetCount(), 1u);
    Ref<Program> program = programs->ItemAt(0);
    Ref<Process> process = program->GetProcess();
    // Each link is tested before the next is followed, because a missing element leaves a null
    // reference.
    ASSERT_TRUE(process && process->GetRedirection() && process->GetRedirection()->GetStandardOutput());
    Ref<Redirection> redirection = process->GetRedirection();
    Ref<StdOut> outputs = redirection->GetStandardOutput();
    ASSERT_EQ(outputs->GetCount(), 1u);
    Ref<Output::File> file = Item<Output::File>(Ref<Object>(outputs->ItemAt(0)));
    // Two rules are expected: "Size" at index 0 and "Date" at index 1, as the definition lists
    // them.
    ASSERT_TRUE(file && file->GetRotation() && file->GetRotation()->GetCount() == 2);
    Ref<Output::Rotations::Size> size = Item<Output::Rotations::Size>(Ref<Object>(file->GetRotation()->ItemAt(0)));
    Ref<Output::Rotations::Date> date = Item<Output::Rotations::Date>(Ref<Object>(file->GetRotation()->ItemAt(1)));
    Ref<Schedules> schedules = program->GetSchedules();
    ASSERT_TRUE(schedules && schedules->GetCount() == 3);
    Ref<Schedule::Daily> daily = Item<Schedule::Daily>(Ref<Object>(schedules->ItemAt(0)));
    Ref<Schedule::Weekly> weekly = Item<Schedule::Weekly>(Ref<Object>(schedules->ItemAt(1)));
    Ref<Schedule::Monthly> monthly = Item<Schedule::Monthly>(Ref<Object>(schedules->ItemAt(2)));
    Ref<Events> events = program->GetEvents();
    ASSERT_TRUE(events && events->GetCount() == 3);
    // The crash event carries the five actions, while the other two events have none. This is why
    // the actions below are taken from it.
    Ref<Event::Crash> crash = Item<Event::Crash>(Ref<Object>(events->ItemAt(0)));
    Ref<Event::HighCPU> cpu = Item<Event::HighCPU>(Ref<Object>(events->ItemAt(1)));
    Ref<Event::HighMemory> memory = Item<Event::HighMemory>(Ref<Object>(events->ItemAt(2)));
    ASSERT_TRUE(crash && crash->GetCount() == 5);
    Ref<Action::Restart> restart = Item<Action::Restart>(Ref<Object>(crash->ItemAt(0)));
    Ref<Action::ShutdownService> shutdown = Item<Action::ShutdownService>(Ref<Object>(crash->ItemAt(1)));
    Ref<Action::SendEmail> email = Item<Action::SendEmail>(Ref<Object>(crash->ItemAt(2)));
    Ref<Action::RunPrograms> run = Item<Action::RunPrograms>(Ref<Object>(crash->ItemAt(3)));
    Ref<Action::AdjustProcess> adjust = Item<Action::AdjustProcess>(Ref<Object>(crash->ItemAt(4)));
    Ref<Popups> popups = program->GetPopups();
    ASSERT_TRUE(popups && popups->GetCount() == 1);
    Ref<Popup> popup = popups->ItemAt(0);
    Ref<EnvironmentVariables> variables = program->GetEnvironmentVariables();
    ASSERT_TRUE(variables);
    // The definition has no e-mail account, so this one is made directly. The hook needs only an
    // object to be called on.
    Ref<EmailAccount> account = new EmailAccount();
    // Item reports a wrong class without stopping, so some references may be empty at this point.
    // Leaving here keeps the calls in the table from going through them.
    if (HasFatalFailure() || HasFailure()) return;

    // The start-up data and the byte below are captured by reference in the table's calls, so they
    // must stay in scope until the second pass is over.
    STARTUPINFOW startup{};
    const char data[] = "x";
    // Some rows name the base class in the call, as in daily->AbstractSchedule::IsDue(). This goes
    // past the derived version and reaches ScheduleIsDue, while plain daily->IsDue() reaches
    // DailyIsDue. The size rule does the same with RotationIsDue and SizeIsDue. Without the
    // qualified calls the base hooks would not be reached. A new hook needs a row here as well as
    // an override in the recording run-time, because nothing compares the table with the
    // interface.
    const std::vector<Hook> hooks = {
        {"ScheduleIsDue", daily.Get(), [&] { return Text(daily->AbstractSchedule::IsDue()); }, "false", "true"},
        {"ScheduleUpdate", weekly.Get(), [&] { return Text(weekly->Update()); }, "false", "true"},
        {"DailyIsDue", daily.Get(), [&] { return Text(daily->IsDue()); }, "false", "true"},
        {"WeeklyIsDue", weekly.Get(), [&] { return Text(weekly->IsDue()); }, "false", "true"},
        {"MonthlyIsDue", monthly.Get(), [&] { return Text(monthly->IsDue()); }, "false", "true"},
        {"SchedulesMayStart", schedules.Get(), [&] { return Text(schedules->MayStart()); }, "false", "true"},
        {"SchedulesMustStop", schedules.Get(), [&] { return Text(schedules->MustStop()); }, "false", "true"},
        {"FileOpen", file.Get(), [&] { return Text(file->Open()); }, "false", "true"},
        {"FileWrite", file.Get(), [&] { return file->Write(data, 1), std::string(); }, "", ""},
        {"FileClose", file.Get(), [&] { return file->Close(), std::string(); }, "", ""},
        {"RotationIsDue", size.Get(),
         [&] { return Text(size->Output::Rotations::AbstractRotation::IsDue(file)); }, "false", "true"},
        {"RotationProcessFile", date.Get(), [&] { return date->ProcessFile(file), std::string(); }, "", ""},
        {"SizeIsDue", size.Get(), [&] { return Text(size->IsDue(file)); }, "false", "true"},
        {"DateIsDue", date.Get(), [&] { return Text(date->IsDue(file)); }, "false", "true"},
        {"OutputsOpen", outputs.Get(), [&] { return outputs->OpenAll(), std::string(); }, "", ""},
        {"OutputsWrite", outputs.Get(), [&] { return outputs->WriteAll(data, 1), std::string(); }, "", ""},
        {"OutputsPump", outputs.Get(), [&] { return outputs->Pump(Ref<Pipe>()), std::string(); }, "", ""},
        {"OutputsClose", outputs.Get(), [&] { return outputs->CloseAll(), std::string(); }, "", ""},
        {"RedirectionBegin", redirection.Get(), [&] { return Text(redirection->Begin(startup)); }, "false", "true"},
        {"RedirectionReleaseChildEnds", redirection.Get(),
         [&] { return redirection->ReleaseChildEnds(), std::string(); }, "", ""},
        {"RedirectionThread", redirection.Get(), [&] { return std::to_string(redirection->Run()); }, "0", "7"},
        {"RedirectionEnd", redirection.Get(), [&] { return redirection->End(), std::string(); }, "", ""},
        {"EventFire", cpu.Get(), [&] { return cpu->Fire(program), std::string(); }, "", ""},
        {"CrashCheck", crash.Get(), [&] { return std::to_string(crash->Check(program)); }, "2", "1"},
        {"HighCpuCheck", cpu.Get(), [&] { return std::to_string(cpu->Check(program)); }, "2", "1"},
        {"HighMemoryCheck", memory.Get(), [&] { return std::to_string(memory->Check(program)); }, "2", "1"},
        {"PopupAnswer", popup.Get(), [&] { return Text(popup->Answer(nullptr)); }, "false", "true"},
        {"PopupsAnswer", popups.Get(), [&] { return popups->Answer(program), std::string(); }, "", ""},
        {"RestartRun", restart.Get(), [&] { return restart->Run(program), std::string(); }, "", ""},
        {"ShutdownServiceRun", shutdown.Get(), [&] { return shutdown->Run(program), std::string(); }, "", ""},
        {"SendEmailRun", email.Get(), [&] { return email->Run(program), std::string(); }, "", ""},
        {"RunProgramsRun", run.Get(), [&] { return run->Run(program), std::string(); }, "", ""},
        {"AdjustProcessRun", adjust.Get(), [&] { return adjust->Run(program), std::string(); }, "", ""},
        {"AdjustProcessUndo", adjust.Get(), [&] { return adjust->Undo(program), std::string(); }, "", ""},
        {"ProgramsStart", programs.Get(), [&] { return Text(programs->Start()); }, "false", "true"},
        {"ProgramsPauseAll", programs.Get(), [&] { return Text(programs->PauseAll()); }, "false", "true"},
        {"ProgramsStopAll", programs.Get(), [&] { return Text(programs->StopAll()); }, "false", "true"},
        {"ProgramsThread", programs.Get(), [&] { return std::to_string(programs->Run()); }, "0", "7"},
        {"ProgramStart", program.Get(), [&] { return program->Start(), std::string(); }, "", ""},
        {"ProgramStop", program.Get(), [&] { return Text(program->Stop()); }, "false", "true"},
        {"ProgramPause", program.Get(), [&] { return Text(program->Pause()); }, "false", "true"},
        {"ProgramTick", program.Get(), [&] { return program->Tick(), std::string(); }, "", ""},
        {"ProgramCheckEvents", program.Get(), [&] { return program->CheckEvents(), std::string(); }, "", ""},
        {"ProgramActionsFor", program.Get(),
         [&] { return std::to_string(program->GetActionsFor("Crash")->GetCount()); }, "0", "3"},
        {"ProcessStart", process.Get(), [&] { return process->Start(variables), std::string(); }, "", ""},
        {"ProcessSuspend", process.Get(), [&] { return process->Suspend(), std::string(); }, "", ""},
        {"ProcessIsRunning", process.Get(), [&] { return Text(process->IsRunning()); }, "false", "true"},
        {"ProcessWait", process.Get(), [&] { return process->Wait(0), std::string(); }, "", ""},
        {"ProcessUpdateCounters", process.Get(), [&] { return process->UpdateCounters(), std::string(); }, "", ""},
        {"ProcessResetCounters", process.Get(), [&] { return process->ResetCounters(), std::string(); }, "", ""},
        {"ProcessStop", process.Get(), [&] { return process->Stop(), std::string(); }, "", ""},
        {"EnvironmentAdd", variables.Get(),
         [&] { return variables->AddVariable(L"B", L"2"), std::to_string(variables->GetCount()); }, "1", "1"},
        {"EnvironmentExpand", variables.Get(),
         [&] { return model_test::Narrow(variables->Expand(L"%A%")); }, "%A%", "recorded"},
        {"EnvironmentBlock", variables.Get(), [&] { return Text(static_cast<bool>(variables->CreateBlock())); },
         "false", "true"},
        {"EmailSend", account.Get(), [&] { return account->Send(MailHeaders()), std::string(); }, "", ""},
    };

    // Neutral: nothing installed in a program of the model only.
    for (const Hook& hook : hooks) EXPECT_EQ(hook.call(), hook.neutral) << hook.operation << " (neutral)";

    // Declared before the guard on purpose: locals are destroyed in reverse order, so the neutral
    // run-time is back before this object goes.
    RecordingRunTime recording;
    Installed installed(&recording);
    for (const Hook& hook : hooks) {
        // Emptied before each hook, so that the comparison below sees the calls of this row only.
        recording.calls.clear();
        // This line makes the call, so it has to stay above the check of the records.
        EXPECT_EQ(hook.call(), hook.recorded) << hook.operation;
        // The list must hold exactly one record. This catches a hook that reaches the wrong
        // operation or object, and also one that reaches more than it should: program->Start()
        // must record ProgramStart alone, with no ProcessStart after it.
        EXPECT_EQ(recording.calls, (std::vector<Call>{Call{hook.operation, Whole(hook.object)}})) << hook.operation;
    }
}

// A run-time installed after the objects were read runs them all the same,
// and removing it brings the neutral answers back.
TEST(RunTime, TheRunTimeIsAskedAtEachCallNotAtCreation) {
    // The schedule is read while nothing is installed. If it kept the run-time of that moment, the
    // answer inside the block below would still be false.
    Ref<Schedules> schedules = Load<Schedules>("<Schedules><Daily/></Schedules>");
    ASSERT_TRUE(schedules && schedules->GetCount() == 1);
    Ref<AbstractSchedule> daily = schedules->ItemAt(0);
    // First of three identical calls. The neutral run-time answers it, so it leaves no record.
    EXPECT_FALSE(daily->IsDue());
    RecordingRunTime recording;
    {
        // The inner block ends the guard's life early, so the calls after it can show what happens
        // once the run-time is removed.
        Installed installed(&recording);
        EXPECT_EQ(&RunTime::Current(), &recording);
        EXPECT_TRUE(daily->IsDue());
    }
    // The recording object still exists here, so this shows that removal comes from the guard and
    // not from the end of the run-time's life.
    EXPECT_NE(&RunTime::Current(), &recording);
    EXPECT_FALSE(daily->IsDue());
    // IsDue was called three times, but only the call inside the block was recorded. A count of 3
    // would mean that the run-time was also asked before it was installed and after it was
    // removed.
    EXPECT_EQ(recording.calls.size(), 1u);
}
