// Helpers of the definition editor's tests: controls by id, screenshots,
// scripted message boxes and modal windows (from the frame's helpers), a
// recording stand-in of the server connection for a page's own logic, the
// real central server with a logged-on connection for end-to-end tests, a
// rich runner-service definition, and a plain host window for one page.
#pragma once

#include <QDialog>
#include <QTest>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gui/editor/EditorDlg.h"
#include "gui/editor/PropertyPage.h"
#include "gui/shell/core/KestrevaneProxy.h"
#include "model/Definition.h"
#include "remote/SystemTypes.h"
#include "tests/gui/frame/CentralServer.h"
#include "tests/gui/frame/FrameTestSupport.h"
#include "tests/support/Users.h"

namespace editortest {

using frametest::Click;
using frametest::Control;
using frametest::OnModals;
using frametest::OnNextModal;
using frametest::PollFromEventLoop;
using frametest::Type;
using guitest::ScriptedPrompter;
using guitest::Text;
using guitest::Wide;
using widgettest::ExpectWholeTexts;
using widgettest::Shot;
using widgettest::WaitFor;

inline Ref<ServerConnection> LocalConnection(int port) {
    Ref<ServerConnection> c = new ServerConnection();
    c->Name = Wide("Local server");
    c->Protocol = Wide("HTTP");
    c->Address = Wide("127.0.0.1");
    c->Port = port;
    c->SetLogonType(2);
    return c;
}

// A connection whose remote methods used by the editor's pages are answered
// from its fields and recorded (method names in calls, the definitions sent
// in sent). Nothing goes to a network.
class RecordingProxy : public KestrevaneProxy {
public:
    RecordingProxy() : KestrevaneProxy(LocalConnection(1)) {}

    TStrings<wchar_t> GetLoadOrderGroups(TString<wchar_t> server) override {
        Record("GetLoadOrderGroups", server);
        return loadOrderGroups;
    }
    Ref<Kestrevane::SystemInfo> GetSystemInfo(TString<wchar_t> server) override {
        Record("GetSystemInfo", server);
        return systemInfo;
    }
    int InstallDaemon(TString<wchar_t> server, Ref<Sprocklet::Daemon> daemon) override {
        Record("InstallDaemon", server);
        sent.push_back(SerializableObject::SaveToString(daemon.Get(), true).GetString());
        return installResult;
    }
    int UpdateDaemon(TString<wchar_t> server, Ref<Sprocklet::Daemon> daemon) override {
        Record("UpdateDaemon", server);
        sent.push_back(SerializableObject::SaveToString(daemon.Get(), true).GetString());
        return updateResult;
    }
    // The calls of one method.
    int Count(const std::string& method) const {
        int n = 0;
        for (const std::string& c : calls) n += c == method;
        return n;
    }
    // A system of that version with processors.
    void SetVersion(const char* version, uint64_t processors = 2, uint64_t activeMask = 3) {
        systemInfo = new Kestrevane::SystemInfo();
        systemInfo->Version = Wide(version);
        Ref<Kestrevane::ProcessorInfo> cpu = new Kestrevane::ProcessorInfo();
        cpu->Processors = processors;
        cpu->ActiveMask = activeMask;
        systemInfo->SetProcessorInfo(cpu);
    }

    TStrings<wchar_t> loadOrderGroups;
    Ref<Kestrevane::SystemInfo> systemInfo;
    int installResult = 0;
    int updateResult = 0;
    std::vector<std::string> calls;
    std::vector<std::string> servers;  // the server argument of each call
    std::vector<std::string> sent;

private:
    void Record(const char* method, const TString<wchar_t>& server) {
        calls.push_back(method);
        servers.push_back(Text(server));
    }
};

// A local user in the administrators' group (sudo) with a password.
class LocalAdministrator : public kvtest::TempAdmin {
public:
    LocalAdministrator() : TempAdmin("ed", "Ed-Adm1n-Pass") {}
};

// A real connection that also records the install and update calls it
// makes (method names in calls).
class CountingProxy : public KestrevaneProxy {
public:
    using KestrevaneProxy::KestrevaneProxy;
    int InstallDaemon(TString<wchar_t> server, Ref<Sprocklet::Daemon> daemon) override {
        calls.push_back("InstallDaemon");
        return KestrevaneProxy::InstallDaemon(server, daemon);
    }
    int UpdateDaemon(TString<wchar_t> server, Ref<Sprocklet::Daemon> daemon) override {
        calls.push_back("UpdateDaemon");
        return KestrevaneProxy::UpdateDaemon(server, daemon);
    }
    std::vector<std::string> calls;
};

// The real central server (its own scmd on a temporary root) and a
// connection logged on to it as a local administrator.
class LoggedOnServer {
public:
    LoggedOnServer() {
        if (!admin.ok || !server.port) return;
        // The runner program beside the server, which installs services that run it.
        std::filesystem::copy_file(std::string(KV_BIN_DIR) + "/sprocklet", server.Folder() + "/sprocklet",
                                   std::filesystem::copy_options::overwrite_existing);
        Ref<ServerConnection> connection = LocalConnection(server.port);
        connection->SetUsername(Wide(admin.name));
        proxy = new CountingProxy(connection);
        // The logon dialog, answered with the administrator's password.
        ScriptedPrompter prompter;
        prompter.credentials.push_back({true, admin.name, admin.password});
        proxy->Logon(Wide(admin.name), Wide(admin.password), false);
        for (const ScriptedPrompter::Box& box : prompter.boxes) logonMessages += box.text + "\n";
    }
    ~LoggedOnServer() {
        if (proxy && proxy->IsLoggedOn()) proxy->Logoff();
    }
    bool Ok() const { return proxy && proxy->IsLoggedOn(); }
    std::string Diagnostics() const { return logonMessages + server.Diagnostics(); }

    LocalAdministrator admin;
    frametest::CentralServer server;
    Ref<CountingProxy> proxy;
    std::string logonMessages;  // the message boxes of the logon
};

// A runner-service definition with settings, recovery, notifications and two
// programs that have processes, environment, schedules, events and outputs.
inline Ref<Sprocklet::Daemon> RichDaemon(const char* name = "RichService") {
    std::string xml = std::string(R"(<?xml version="1.0" ?><Daemon><Definition><Settings><Name>)") + name +
                      R"(</Name><Type>Sprocklet</Type><DisplayName>Rich Service</DisplayName>)"
                      R"(<Description>A service with everything</Description><StartParameters></StartParameters>)"
                      R"(<AcceptPause>true</AcceptPause><AcceptStop>true</AcceptStop><StartMode>Manual</StartMode>)"
                      R"(<DesktopInteract>false</DesktopInteract><LoadOrderGroup></LoadOrderGroup>)"
                      R"(<GroupDependencies /><ServiceDependencies /></Settings>)"
                      R"(<Programs>)"
                      R"(<Program Name="Web"><Enabled>true</Enabled><StartupDelay>0</StartupDelay>)"
                      R"(<ShutdownPeriod>5000</ShutdownPeriod><Process><ProcessPath>/usr/bin/python3</ProcessPath>)"
                      R"(<StartupPath>/tmp</StartupPath><StartupParameters>-m http.server 8080</StartupParameters>)"
                      R"(<ConsoleApp>true</ConsoleApp><Priority>Normal</Priority></Process>)"
                      R"(<Events><Crash Position="0"><Restart Delay="5000" Position="0" /></Crash></Events>)"
                      R"(<Environment><Variable Name="MODE" Value="demo" /></Environment></Program>)"
                      R"(<Program Name="Worker"><Enabled>true</Enabled><StartupDelay>5</StartupDelay>)"
                      R"(<ShutdownPeriod>2000</ShutdownPeriod><Process><ProcessPath>/bin/sleep</ProcessPath>)"
                      R"(<StartupParameters>1000</StartupParameters><ConsoleApp>false</ConsoleApp></Process></Program>)"
                      R"(</Programs>)"
                      R"(<Advanced><Recovery ResetFailCount="3600"><RestartMessage></RestartMessage><Actions>)"
                      R"(<RestartDaemon RestartDelay="30000" /><RestartDaemon RestartDelay="60000" /></Actions>)"
                      R"(</Recovery></Advanced></Definition></Daemon>)";
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    if (!SerializableObject::LoadFromBuffer(xml.data(), static_cast<uint32_t>(xml.size()), daemon)) return {};
    return daemon;
}

// A plain Windows service of one program.
inline Ref<Sprocklet::Daemon> PlainDaemon(const char* name, const char* path, const char* parameters) {
    std::string xml = std::string(R"(<?xml version="1.0" ?><Daemon><Definition><Settings><Name>)") + name +
                      R"(</Name><Type>Win32 Own Process</Type><DisplayName>Plain</DisplayName>)"
                      R"(<StartMode>Automatic</StartMode></Settings><Programs><Program Name="p"><Process><ProcessPath>)" +
                      path + "</ProcessPath><StartupParameters>" + parameters +
                      "</StartupParameters></Process></Program></Programs></Definition></Daemon>";
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    if (!SerializableObject::LoadFromBuffer(xml.data(), static_cast<uint32_t>(xml.size()), daemon)) return {};
    return daemon;
}

inline std::string Xml(Sprocklet::Daemon* daemon) { return SerializableObject::SaveToString(daemon, true).GetString(); }

// The model tests' definition with rows on every list page (programs,
// notification accounts, environment, schedules, events, redirection, pop-up
// rules).
inline Ref<Sprocklet::Daemon> EveryListDaemon() {
    std::ifstream in(std::string(KV_TEST_SOURCE_DIR) + "/model/data/rich.xml", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string bytes = text.str();
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    Ref<Buffer<unsigned char>> buffer = new Buffer<unsigned char>(
        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    if (!daemon->LoadFromSource(buffer)) return {};
    // Its program without a process gets one: OK would stop at the install
    // check otherwise.
    Ref<Sprocklet::Programs> programs = daemon->GetDefinition()->GetPrograms();
    for (uint32_t i = 0; programs && i < programs->GetCount(); ++i) {
        if (programs->ItemAt(i)->GetProcess()) continue;
        Ref<Sprocklet::Process> process = new Sprocklet::Process();
        process->ProcessPath = L"/bin/true";
        programs->ItemAt(i)->SetProcess(process);
    }
    return daemon;
}

// The editor's pages are made once it has read the server's lists (on its
// worker): true when they are there within the time.
inline bool PagesShown(CEditorDlg& dialog, int ms = 20000) {
    return WaitFor([&] { return dialog.PagesReady() || dialog.Failed(); }, ms) && dialog.PagesReady();
}
// OK's install or update runs on the editor's worker: true when it ended
// (the dialog closed, or stayed after a refusal) within the time.
inline bool SaveEnded(CEditorDlg& dialog, int ms = 20000) {
    return WaitFor([&] { return !dialog.IsSaving(); }, ms);
}

// A plain window that hosts one page the way the editor does: what the
// page shows of the server is read first (here, on the test's thread, as
// the editor does on its worker).
class PageHost : public QDialog {
public:
    explicit PageHost(Ref<CPropertyPageBase> page, Ref<KestrevaneProxy> proxy = {},
                      Ref<Sprocklet::Daemon> daemon = {}, const char* host = "127.0.0.1")
        : m_page(page) {
        resize(620, 520);
        if (proxy) m_page->SetLookups(EditorLookups::Fetch(proxy, TString<char>(host).ToWide(), m_page->LookupNeeds()));
        created = m_page->Create(this, proxy, TString<char>(host), daemon) != nullptr;
        m_page->Move(QRect(10, 10, 600, 500));
        m_page->Show();
    }
    ~PageHost() override { m_page = Ref<CPropertyPageBase>(); }
    Ref<CPropertyPageBase> Page() const { return m_page; }
    QWidget* Window() const { return m_page->GetWindow(); }
    bool created = false;

private:
    Ref<CPropertyPageBase> m_page;
};

}  // namespace editortest
