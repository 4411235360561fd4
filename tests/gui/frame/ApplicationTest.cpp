// The application's start: the startup wizard only while there are no
// settings, the User-Agent text of its requests, and the frame thread, which
// logs connections on in the background and ends promptly when the window
// closes.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QWizard>

#include "FrameTestSupport.h"
#include "gui/shell/Application.h"
#include "gui/shell/MainFrame.h"
#include "gui/shell/NetworkDialogs.h"
#include "gui/shell/core/AppFolders.h"
#include "gui/shell/core/WebFetch.h"

using namespace frametest;


TEST(ApplicationStart, TheWizardRunsOnlyWithoutSettingsAndFinishWritesThem) {
    guitest::AppHome home;
    // Cancelled: nothing is written, so the next start asks again.
    OnNextModal([](QWidget* window) { qobject_cast<QWizard*>(window)->reject(); });
    EXPECT_TRUE(RunFirstStartWizard());
    EXPECT_FALSE(guitest::Exists(home.Data("KestrevaneUI.xml")));

    OnModals({[](QWidget* window) {
        auto* wizard = qobject_cast<QWizard*>(window);
        ASSERT_NE(wizard, nullptr);
        EXPECT_EQ(wizard->windowTitle(), "Startup Wizard");
        wizard->next();
        Control<QCheckBox>(wizard, IDC_USE_SYSTEM_PROXY)->click();
        Type(wizard, IDC_PROXY_ADDRESS, "proxy.example");
        Type(wizard, IDC_PROXY_PORT, "3128");
        Type(wizard, IDC_NEWS_INTERVAL, "120");
        wizard->next();
        wizard->accept();
    }});
    EXPECT_TRUE(RunFirstStartWizard());
    std::string settings = guitest::ReadFile(home.Data("KestrevaneUI.xml"));
    EXPECT_NE(settings.find("proxy.example"), std::string::npos) << settings;
    EXPECT_NE(settings.find("120"), std::string::npos);
    // With the file there, no wizard.
    EXPECT_FALSE(RunFirstStartWizard());
    Config::TEST_Reset();
    ASSERT_TRUE(Config::Get()->GetProxyConfig());
    EXPECT_EQ(Config::Get()->GetProxyConfig()->Port, 3128);
    EXPECT_EQ(Config::Get()->NewsUpdateFreq, 120);
}

TEST(ApplicationStart, EveryRequestCarriesTheVersionInItsUserAgent) {
    guitest::AppHome home;
    guitest::WebSite site;
    BuildUserAgent();
    AppVersion own = ReadOwnVersion();
    WebPage page = FetchWebPage(Wide(site.Url("/headers")), Ref<Net::Address>());
    std::string want = "User-Agent: KVUI 64 " + Text(own.specialBuild) + "/" + std::to_string(own.major) + "." +
                       std::to_string(own.minor) + "." + std::to_string(own.build);
    EXPECT_NE(std::string(page.body.GetString()).find(want), std::string::npos) << page.body.GetString();
}

TEST(FrameThread, AServerThatIsDownTurnsRedAndClosingTheWindowDoesNotWait) {
    guitest::AppHome home;
    Ref<ServerConnection> down = new ServerConnection();
    down->Name = L"Down";
    down->Protocol = L"HTTP";
    down->Address = L"127.0.0.1";
    down->Port = guitest::FreePort();
    Ref<ServerConnections> list = new ServerConnections();
    list->Add(down);
    Config::Get()->SetConnections(list);
    Config::Get()->NewsUpdateFreq = 0;  // no news fetches in this test
    auto frame = std::make_unique<CMainFrame>(true);
    frame->show();
    QTreeWidgetItem* item = frame->RootItem()->child(0);
    // The first pass (after about a second) logs it on in the background.
    ASSERT_TRUE(WaitFor([&] { return item->data(0, Qt::UserRole + 1).toInt() == Failed; }, 20000));
    frame->Tree()->setCurrentItem(item);
    EXPECT_TRUE(frame->StatusText().contains("refused")) << frame->StatusText().toStdString();
    // The status text is not cut: its label holds a whole line.
    auto* status = frame->findChild<QLabel*>("StatusText");
    ASSERT_NE(status, nullptr);
    QApplication::processEvents();
    EXPECT_GE(status->height(), status->fontMetrics().height());
    Shot(frame.get(), "main-frame-server-down");
    QElapsedTimer timer;
    timer.start();
    frame->close();
    EXPECT_FALSE(frame->isVisible());
    frame.reset();
    EXPECT_LT(timer.elapsed(), 5000);
}
