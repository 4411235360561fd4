// Helpers of the program pages' tests: a proxy whose system information is
// prepared by the test (for a page's own logic), a plain host window for a
// page, and answering the modal dialog that opens next.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <functional>
#include <memory>

#include "gui/editor/PropertyPage.h"
#include "gui/shell/ListViewEx.h"
#include "remote/SystemTypes.h"
#include "tests/gui/core/GuiTestSupport.h"
#include "tests/gui/widgets/WidgetTestSupport.h"

namespace pagetest {

using guitest::Text;
using guitest::Wide;
using widgettest::Shot;
using widgettest::WaitFor;

// The system information of the service's computer, as the test sets it;
// every GetSystemInfo call is counted. A null info is a server that could
// not be asked (the method's empty result).
class SystemInfoProxy : public KestrevaneProxy {
public:
    SystemInfoProxy() : KestrevaneProxy(new ServerConnection()) {}
    Ref<Kestrevane::SystemInfo> GetSystemInfo(TString<wchar_t> server) override {
        ++calls;
        servers.push_back(Text(server));
        return info;
    }
    void SetProcessors(uint64_t processors, uint64_t activeMask) {
        if (!info) info = new Kestrevane::SystemInfo();
        Ref<Kestrevane::ProcessorInfo> cpu = new Kestrevane::ProcessorInfo();
        cpu->Processors = processors;
        cpu->ActiveMask = activeMask;
        info->SetProcessorInfo(cpu);
    }
    void SetEnvironment(std::initializer_list<std::pair<const char*, const char*>> variables) {
        if (!info) info = new Kestrevane::SystemInfo();
        Ref<Kestrevane::EnvironmentVariables> list = new Kestrevane::EnvironmentVariables();
        for (auto& [name, value] : variables) list->Add(new Kestrevane::EnvironmentVariable(Wide(name), Wide(value)));
        info->SetEnvironmentVariables(list);
    }
    Ref<Kestrevane::SystemInfo> info;
    int calls = 0;
    std::vector<std::string> servers;
};

// A plain window that creates a page in it and shows it; what the page
// shows of the server is read first, as the editor does.
class PageHost {
public:
    PageHost(Ref<CPropertyPageBase> page, Ref<KestrevaneProxy> proxy, const char* host = "192.0.2.7",
             Ref<Sprocklet::Daemon> daemon = Ref<Sprocklet::Daemon>())
        : page(page) {
        window.resize(640, 560);
        if (proxy) page->SetLookups(EditorLookups::Fetch(proxy, TString<char>(host).ToWide(), page->LookupNeeds()));
        page->Create(&window, proxy, TString<char>(host), daemon);
        page->Move(QRect(0, 0, 640, 560));
        page->Show();
        window.show();
        QApplication::processEvents();
    }
    QWidget window;
    Ref<CPropertyPageBase> page;
};

template <class T = QWidget>
T* Control(QWidget* window, int id) {
    return window ? window->findChild<T*>(QString::number(id)) : nullptr;
}

inline void Click(QWidget* window, int id) {
    auto* button = Control<QPushButton>(window, id);
    ASSERT_NE(button, nullptr) << "no button " << id;
    ASSERT_TRUE(button->isEnabled()) << "button " << id << " is disabled";
    QTest::mouseClick(button, Qt::LeftButton);
}

inline void Type(QWidget* window, int id, const char* text) {
    auto* edit = Control<QLineEdit>(window, id);
    ASSERT_NE(edit, nullptr) << "no edit " << id;
    edit->setText(QString::fromUtf8(text));
}

// Calls each answer in turn on the modal dialogs that open while the test
// goes on, from the event loop (an answer returns true when its step is
// done, or false to be called again). A script that has not finished after
// 20 s rejects the modal dialog then open and stops, so a test never hangs;
// Left() then says how many steps were not done.
class ModalScript {
public:
    using Answer = std::function<bool(QDialog*)>;
    explicit ModalScript(std::vector<Answer> answers) : m_state(std::make_shared<State>()) {
        m_state->answers = std::move(answers);
        Poll(m_state);
    }
    ~ModalScript() { m_state->stopped = true; }
    size_t Left() const { return m_state->answers.size() - m_state->next; }

private:
    struct State {
        std::vector<Answer> answers;
        size_t next = 0;
        bool stopped = false;
        QElapsedTimer started;
    };
    static void Poll(std::shared_ptr<State> state) {
        if (!state->started.isValid()) state->started.start();
        QTimer::singleShot(10, [state] {
            if (state->stopped || state->next >= state->answers.size()) return;
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (state->started.elapsed() > 20000) {
                ADD_FAILURE() << "a modal dialog was not answered in time";
                state->stopped = true;
                if (dialog) dialog->reject();
                return;
            }
            if (dialog && dialog->isVisible()) {
                if (state->answers[state->next](dialog)) ++state->next;
            }
            Poll(state);
        });
    }
    std::shared_ptr<State> m_state;
};

inline std::vector<std::string> Column(CListViewEx* list, int column) {
    std::vector<std::string> out;
    for (int row = 0; row < list->GetItemCount(); ++row) out.push_back(Text(list->GetItemText(row, column)));
    return out;
}

}  // namespace pagetest
