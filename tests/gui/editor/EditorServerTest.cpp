// The editor against the real central server (its own service manager on a
// temporary root): OK installs a new service and updates a changed one, as
// GetDaemons and the registry then show; an untouched definition closes
// without a call.
#include "EditorTestSupport.h"
#include "gui/editor/EditorDlg.h"
#include "model/Settings.h"

namespace {

using namespace editortest;

// The service of that name as the server lists it, or empty.
Ref<Sprocklet::Daemon> Listed(KestrevaneProxy* proxy, const char* name) {
    TStrings<wchar_t> filter;
    filter.Add(Wide(name));
    Ref<ObjArray<Ref<Sprocklet::Daemon>>> daemons = proxy->GetDaemons(Wide("127.0.0.1"), filter);
    if (!daemons) return {};
    for (uint32_t i = 0; i < daemons->GetCount(); ++i)
        if (Text((*daemons)[i]->GetName()) == name) return (*daemons)[i];
    return {};
}

// The definition the registry of the server's root holds for the service.
Ref<Sprocklet::Daemon> Stored(const char* name) {
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    if (!daemon->LoadFromRegistry(Wide(name))) return {};
    return daemon;
}

TEST(EditorOnTheServer, OkInstallsANewServiceThenUpdatesItAndAnUntouchedOneSendsNothing) {
    LoggedOnServer server;
    ASSERT_TRUE(server.admin.ok) << "the test makes a local user (useradd, chpasswd)";
    ASSERT_TRUE(server.Ok()) << server.Diagnostics();
    ScriptedPrompter prompter;

    // A new service: the default definition with a name and a display name.
    {
        CEditorDlg dialog(nullptr, server.proxy.Get(), Wide("127.0.0.1"), Ref<Sprocklet::Daemon>(), true);
        ASSERT_FALSE(dialog.Failed());
        dialog.show();
        ASSERT_TRUE(PagesShown(dialog)) << server.Diagnostics();
        Type(&dialog, 1009, "kved-created");
        Type(&dialog, 1012, "Created by the editor");
        Shot(&dialog, "editor-new-service-on-server");
        prompter.answers = {IDYES};
        Click(&dialog, CEditorDlg::IDC_OK);
        ASSERT_TRUE(SaveEnded(dialog));
        ASSERT_EQ(prompter.boxes.size(), 1u) << prompter.boxes.back().caption << ": " << prompter.boxes.back().text;
        EXPECT_EQ(prompter.boxes[0].text, "<Programs> lists no <Program>: the service starts and runs nothing\n\n"
                                          "Are you sure you want to create the new service?");
        EXPECT_EQ(server.proxy->calls, std::vector<std::string>{"InstallDaemon"});
        EXPECT_EQ(dialog.result(), CEditorDlg::IDC_OK) << server.server.Log();
        EXPECT_FALSE(dialog.isVisible());
    }
    Ref<Sprocklet::Daemon> listed = Listed(server.proxy.Get(), "kved-created");
    ASSERT_TRUE(listed) << server.server.Log();
    EXPECT_TRUE(listed->IsManagedService());
    EXPECT_EQ(Text(listed->GetDefinition()->GetSettings()->DisplayName), "Created by the editor");
    Ref<Sprocklet::Daemon> stored = Stored("kved-created");
    ASSERT_TRUE(stored);
    EXPECT_EQ(Text(stored->GetDefinition()->GetSettings()->DisplayName), "Created by the editor");

    // The listed definition opened and left untouched: no question, no call.
    server.proxy->calls.clear();
    prompter.boxes.clear();
    {
        CEditorDlg dialog(nullptr, server.proxy.Get(), Wide("127.0.0.1"), listed, false);
        dialog.show();
        ASSERT_TRUE(PagesShown(dialog));
        for (const Ref<CEditorTreeItem>& item : dialog.NavTree()->Items()) dialog.NavTree()->Select(item);
        Click(&dialog, CEditorDlg::IDC_OK);
        EXPECT_EQ(dialog.result(), CEditorDlg::IDC_OK);
        EXPECT_TRUE(prompter.boxes.empty()) << prompter.boxes[0].text;
        EXPECT_TRUE(server.proxy->calls.empty());
    }

    // Changed: the question, then UpdateDaemon.
    {
        CEditorDlg dialog(nullptr, server.proxy.Get(), Wide("127.0.0.1"), listed, false);
        dialog.show();
        ASSERT_TRUE(PagesShown(dialog));
        EXPECT_EQ(dialog.windowTitle(), "Modify Service 'kved-created'");
        Type(&dialog, 1012, "Changed by the editor");
        Shot(&dialog, "editor-changed-service-on-server");
        prompter.answers = {IDYES};
        Click(&dialog, CEditorDlg::IDC_OK);
        ASSERT_TRUE(SaveEnded(dialog));
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].text, "<Programs> lists no <Program>: the service starts and runs nothing\n\n"
                                          "Are you sure you want to save your changes?");
        EXPECT_EQ(prompter.boxes[0].caption, "Update");
        EXPECT_EQ(server.proxy->calls, std::vector<std::string>{"UpdateDaemon"});
        EXPECT_EQ(dialog.result(), CEditorDlg::IDC_OK);
    }
    // The caller's object is untouched; the server and the registry have the change.
    EXPECT_EQ(Text(listed->GetDefinition()->GetSettings()->DisplayName), "Created by the editor");
    Ref<Sprocklet::Daemon> updated = Listed(server.proxy.Get(), "kved-created");
    ASSERT_TRUE(updated);
    EXPECT_EQ(Text(updated->GetDefinition()->GetSettings()->DisplayName), "Changed by the editor");
    stored = Stored("kved-created");
    ASSERT_TRUE(stored);
    EXPECT_EQ(Text(stored->GetDefinition()->GetSettings()->DisplayName), "Changed by the editor");

    // Installing the same name again: the server's fault is shown, the editor stays open.
    prompter.boxes.clear();
    server.proxy->calls.clear();
    {
        CEditorDlg dialog(nullptr, server.proxy.Get(), Wide("127.0.0.1"), Ref<Sprocklet::Daemon>(), true);
        dialog.show();
        ASSERT_TRUE(PagesShown(dialog));
        Type(&dialog, 1009, "kved-created");
        Type(&dialog, 1012, "Twice");
        prompter.answers = {IDYES, IDOK};
        Click(&dialog, CEditorDlg::IDC_OK);
        ASSERT_TRUE(SaveEnded(dialog));
        // The fault is shown by the proxy's wrapper, posted from the worker.
        EXPECT_TRUE(WaitFor([&] { return prompter.boxes.size() >= 2u; }));
        EXPECT_EQ(server.proxy->calls, std::vector<std::string>{"InstallDaemon"});
        ASSERT_EQ(prompter.boxes.size(), 2u);
        EXPECT_EQ(prompter.boxes[1].caption, "Install");
        EXPECT_EQ(prompter.boxes[1].type & MB_ICONMASK, MB_ICONERROR);
        EXPECT_TRUE(dialog.isVisible());
    }
}

}  // namespace
