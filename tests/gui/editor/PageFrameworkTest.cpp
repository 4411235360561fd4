// The page framework on a small page of its own: creation in a host, the
// data exchange (strict numbers, combo boxes, loading past a failure), the
// validation rule, the list-button routing and button states, the wizard's
// leave rule and the private copy of typed pages.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWizard>

#include "EditorTestSupport.h"
#include "gui/shell/ListViewEx.h"
#include "model/Actions.h"

namespace {

using namespace editortest;

// Exercises CPropertyPage through a sample page that logs the hooks it receives. The ids below
// become object names, which is how a test reaches a control by number. Most tests put a page in a
// PageHost, which creates its window; the others call Create on a bare parent or go through the
// wizard adapter. They then change controls, call Save, OnKillActive or OnCommand, and compare the
// page's public members, its log, the focus and the recorded message boxes. The last test leaves
// windows aside and checks which model object a typed page holds.
enum { IDC_NAME = 2001, IDC_PORT = 2002, IDC_MODE = 2003, IDC_GROUP = 2004, IDC_FLAG = 2005, IDC_LIST = 1101 };

// The exchanged values are public members, so a test can set them before the window exists and
// read them after a save. The model hooks below only log their names, which lets a test see
// whether and when the framework calls them.
class SamplePage : public CPropertyPage {
public:
    // The map decides which button ids reach which hook and is fixed for the page's life. Without
    // a list the list pointer stays null and OnInitDialog skips the rows.
    explicit SamplePage(ListMap map = ListMap::None, bool withList = true)
        : CPropertyPage(9001, map), m_withList(withList) {}

    // Not empty by default, so an untouched page passes the rule in DoDataExchange.
    TString<wchar_t> name = Wide("first");
    int16_t port = 80;
    // Holds the item data of the chosen entry, not its row: 3 is "Manual", which sits at index 1.
    int32_t mode = 3;
    TString<wchar_t> group;
    bool flag = true;
    // Hook names in the order they ran. Creation already adds LoadModel, so tests clear the log or
    // remember its size before the step they measure.
    std::vector<std::string> calls;
    // Owned by the page's window as a Qt child, so it is valid only while that window exists.
    CListViewEx* list = nullptr;
    // Counts the saves that got as far as the rule, including those where the rule then throws.
    int validations = 0;

protected:
    // Builds the controls with their decimal id as object name. That name is the only link made
    // here between a widget and its id, so a control added without it could not be found by
    // number.
    void CreateControls(QWidget* window) override {
        auto* layout = new QVBoxLayout(window);
        auto add = [&](QWidget* w, int id) {
            w->setObjectName(QString::number(id));
            layout->addWidget(w);
        };
        add(new QLineEdit(window), IDC_NAME);
        add(new QLineEdit(window), IDC_PORT);
        auto* modes = new QComboBox(window);
        modes->addItem("Automatic", 2);
        modes->addItem("Manual", 3);
        modes->addItem("Disabled", 4);
        add(modes, IDC_MODE);
        auto* groups = new QComboBox(window);
        // The blank entry gives an empty group a row to match, index 0.
        groups->addItem("");
        groups->addItem("Base");
        groups->addItem("Network");
        // Qt selects the first item when a combo box gets its first entry. Resetting to -1 makes a
        // later index 0 evidence that loading selected it.
        groups->setCurrentIndex(-1);
        add(groups, IDC_GROUP);
        add(new QCheckBox("Flag", window), IDC_FLAG);
        if (m_withList) {
            list = new CListViewEx(window);
            add(list, IDC_LIST);
        }
        // All seven buttons exist whatever the map is, so a button without a route can be tested
        // too.
        for (int id : {IDC_LIST_CREATE, IDC_LIST_UP, IDC_LIST_DOWN, IDC_LIST_MODIFY, IDC_LIST_DELETE, IDC_LIST_CLONE,
                       IDC_LIST_INSERT_ALL})
            add(new QPushButton(QString::number(id), window), id);
    }
    // The three rows are in place before the page starts watching the list, and Load comes last,
    // when the controls it fills are all there.
    void OnInitDialog() override {
        if (list) {
            list->InitColumns();
            for (const char* text : {"a", "b", "c"}) list->InsertItem(list->GetItemCount(), Wide(text));
            WatchList(list);
        }
        Load();
    }
    // Serves both directions: with save false the members fill the controls, with save true the
    // controls are read into the members. The order of the entries matters, because the first one
    // that fails keeps the focus; mode therefore wins over group.
    bool DoDataExchange(bool save, int controlId) override {
        CDataExchange dx(this, save, controlId);
        // The limit counts characters: "elevenchars" has 11 and is refused.
        dx.Text(IDC_NAME, name, 10);
        dx.Int16(IDC_PORT, port, 0, 32767);
        dx.ComboItemData(IDC_MODE, mode);
        dx.ComboText(IDC_GROUP, group);
        dx.Check(IDC_FLAG, flag);
        // The rule runs only on a save whose entries all succeeded. It tests the member, not the
        // control, so when it throws the members already hold the typed values, though SaveModel
        // has not run.
        if (save && dx.Ok()) {
            ++validations;
            if (name.IsEmpty()) throw DDX_ValidationException{Window(), IDC_NAME, Wide("A name is needed.")};
        }
        return dx.Ok();
    }
    void LoadModel(Ref<Sprocklet::Daemon>) override { calls.push_back("LoadModel"); }
    void SaveModel(Ref<Sprocklet::Daemon>) override { calls.push_back("SaveModel"); }
    void OnCreateNew() override { calls.push_back("OnCreateNew"); }
    void OnModify() override { calls.push_back("OnModify"); }
    void OnDelete() override { calls.push_back("OnDelete"); }
    void OnMoveUp() override { calls.push_back("OnMoveUp"); }
    void OnMoveDown() override { calls.push_back("OnMoveDown"); }
    void OnInsertAll() override { calls.push_back("OnInsertAll"); }
    void OnItemChanged(CListViewEx*) override { calls.push_back("OnItemChanged"); }

private:
    bool m_withList;
};

TEST(PageFramework, CreateLoadsTheModelIntoHiddenControlsAndSaveWritesItBack) {
    Ref<SamplePage> page = new SamplePage();
    EXPECT_STREQ(page->GetClassName(), "CPropertyPageT");
    EXPECT_TRUE(page->IsKindOf("cpropertypagebase"));
    QWidget parent;
    ASSERT_EQ(page->Create(&parent, Ref<KestrevaneProxy>(), TString<char>("127.0.0.1"), new Sprocklet::Daemon()),
              page.Get());
    EXPECT_EQ(page->GetHostW(), Wide("127.0.0.1"));
    // Created hidden; the model was loaded before Create returned.
    EXPECT_FALSE(page->GetWindow()->isVisibleTo(&parent));
    EXPECT_EQ(page->calls, std::vector<std::string>{"LoadModel"});
    EXPECT_EQ(Control<QLineEdit>(page->GetWindow(), IDC_NAME)->text(), "first");
    EXPECT_EQ(Control<QLineEdit>(page->GetWindow(), IDC_PORT)->text(), "80");
    // The stored 3 is matched against the item data; taken as an index it would have shown
    // "Disabled" at best or nothing.
    EXPECT_EQ(Control<QComboBox>(page->GetWindow(), IDC_MODE)->currentText(), "Manual");
    // An empty text in a combo box without selection selects the first item.
    EXPECT_EQ(Control<QComboBox>(page->GetWindow(), IDC_GROUP)->currentIndex(), 0);
    page->Move(QRect(5, 6, 300, 400));
    page->Show();
    EXPECT_TRUE(page->GetWindow()->isVisibleTo(&parent));
    EXPECT_EQ(page->GetWindow()->geometry(), QRect(5, 6, 300, 400));
    // GetRect is relative to the window itself: the origin is 0,0 although the window was moved to
    // 5,6.
    EXPECT_EQ(page->GetRect(), QRect(0, 0, 300, 400));

    Type(page->GetWindow(), IDC_NAME, "second");
    // Blanks around a number are accepted, unlike trailing letters such as "80x" in the next test.
    Type(page->GetWindow(), IDC_PORT, " 8080 ");
    // Index 2 is "Disabled" with item data 4, the value expected in mode after the save.
    Control<QComboBox>(page->GetWindow(), IDC_MODE)->setCurrentIndex(2);
    Control<QComboBox>(page->GetWindow(), IDC_GROUP)->setCurrentIndex(2);
    Control<QCheckBox>(page->GetWindow(), IDC_FLAG)->setChecked(false);
    EXPECT_TRUE(page->Save());
    EXPECT_EQ(Text(page->name), "second");
    EXPECT_EQ(page->port, 8080);
    EXPECT_EQ(page->mode, 4);
    EXPECT_EQ(Text(page->group), "Network");
    EXPECT_FALSE(page->flag);
    EXPECT_EQ(page->calls.back(), "SaveModel");
    page->Hide();
    EXPECT_FALSE(page->GetWindow()->isVisibleTo(&parent));
}

TEST(PageFramework, ARefusedValueLeavesTheModelAloneAndAConversionErrorTakesTheFocus) {
    struct Case {
        const char* port;
        const char* name;
        bool focusOnPort;
    } cases[] = {
        {"40000", "ok", false},  // out of 0..32767: refused silently
        {"70000", "ok", false},  // never narrowed to 4464
        {"80x", "ok", true},     // not a number: beep and focus
        {"80", "elevenchars", false},  // longer than 10: refused silently
    };
    for (const Case& c : cases) {
        Ref<SamplePage> page = new SamplePage();
        PageHost host(page.Get());
        host.show();
        // The focus starts on a button, so finding it on the port field afterwards shows that the
        // failed save moved it there.
        Control<QPushButton>(host.Window(), IDC_LIST_CREATE)->setFocus();
        Type(host.Window(), IDC_PORT, c.port);
        Type(host.Window(), IDC_NAME, c.name);
        // Creation has logged LoadModel already, so the sizes are compared instead of expecting an
        // empty log.
        size_t calls = page->calls.size();
        EXPECT_FALSE(page->Save()) << c.port << " " << c.name;
        EXPECT_EQ(page->calls.size(), calls) << "SaveModel must not run";
        EXPECT_EQ(page->port, 80) << c.port;
        EXPECT_EQ(page->validations, 0) << "the rule runs only when every entry succeeded";
        EXPECT_EQ(host.focusWidget() == Control<QWidget>(host.Window(), IDC_PORT), c.focusOnPort) << c.port;
    }
}

TEST(PageFramework, LoadingGoesOnPastAFailingControlAndAComboWithoutSelectionKeepsItsValue) {
    Ref<SamplePage> page = new SamplePage();
    // The low 16 bits are 2, the item data of "Automatic". A comparison cut to 16 bits would
    // select that entry; the full value matches none.
    page->mode = 0x10002;  // a value the list does not offer
    page->flag = false;
    PageHost host(page.Get());
    QWidget* w = host.Window();
    // The failing combo box is left without a selection and has the focus;
    // the controls after it were still filled.
    EXPECT_EQ(Control<QComboBox>(w, IDC_MODE)->currentIndex(), -1);
    EXPECT_EQ(host.focusWidget(), Control<QWidget>(w, IDC_MODE));
    EXPECT_FALSE(Control<QCheckBox>(w, IDC_FLAG)->isChecked());
    // CreateControls left this box at -1, so index 0 can only come from loading that went on after
    // mode failed.
    EXPECT_EQ(Control<QComboBox>(w, IDC_GROUP)->currentIndex(), 0);
    // Saving without choosing keeps the stored value.
    EXPECT_TRUE(page->Save());
    EXPECT_EQ(page->mode, 0x10002);
    // A text that is not in the list fails to load.
    page->group = Wide("Missing");
    // Two entries now fail, mode and group, yet the return value is still 0. Mode is exchanged
    // first, so it is the one that holds the focus.
    EXPECT_EQ(page->OnSetActive(), 0);
    EXPECT_EQ(host.focusWidget(), Control<QWidget>(w, IDC_MODE)) << "the first failure keeps the focus";
}

// Sends the same seven ids to a page of each map and compares the log. Ids go out in rising order,
// so the order of the names matters: under Programs the id that deletes is lower than the one that
// modifies. An id without a route still returns 0 and runs no hook, as the None row shows for all
// seven.
TEST(PageFramework, ListButtonsAreRoutedByTheListMapOfThePage) {
    struct Case {
        ListMap map;
        std::vector<std::string> calls;  // for 1005 1006 1007 1008 1011 1012 1015
    } cases[] = {
        {ListMap::None, {}},
        {ListMap::CreateModifyDelete, {"OnCreateNew", "OnModify", "OnDelete"}},
        {ListMap::Ordered, {"OnCreateNew", "OnMoveUp", "OnMoveDown", "OnModify", "OnDelete"}},
        {ListMap::Environment, {"OnCreateNew", "OnModify", "OnDelete", "OnInsertAll"}},
        {ListMap::Programs, {"OnCreateNew", "OnDelete", "OnModify"}},
    };
    for (const Case& c : cases) {
        Ref<SamplePage> page = new SamplePage(c.map);
        PageHost host(page.Get());
        page->calls.clear();
        for (int id : {1005, 1006, 1007, 1008, 1011, 1012, 1015}) EXPECT_EQ(page->OnCommand(id), 0);
        EXPECT_EQ(page->calls, c.calls) << static_cast<int>(c.map);
        // A click on the button goes the same way.
        page->calls.clear();
        // QPushButton::click does nothing on a disabled button, so Create is enabled first
        // whatever state the page left it in.
        Control<QPushButton>(host.Window(), IDC_LIST_CREATE)->setEnabled(true);
        Control<QPushButton>(host.Window(), IDC_LIST_CREATE)->click();
        EXPECT_EQ(page->calls.size(), c.map == ListMap::None ? 0u : 1u);
    }
}

TEST(PageFramework, ListButtonsFollowTheSelection) {
    Ref<SamplePage> page = new SamplePage(ListMap::Ordered);
    PageHost host(page.Get());
    host.show();
    QWidget* w = host.Window();
    auto enabled = [&](int id) { return Control<QPushButton>(w, id)->isEnabled(); };
    // No selection: all of them off (Create stays on).
    for (int id : {1006, 1007, 1008, 1011, 1012}) EXPECT_FALSE(enabled(id)) << id;
    EXPECT_TRUE(enabled(1005));
    page->calls.clear();
    page->list->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    for (int id : {1006, 1007, 1008, 1011, 1012}) EXPECT_TRUE(enabled(id)) << id;
    EXPECT_FALSE(page->calls.empty());
    EXPECT_EQ(page->calls.back(), "OnItemChanged");
    // Two rows: Modify goes off, the others stay on.
    page->list->SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_FALSE(enabled(1008));
    for (int id : {1006, 1007, 1011, 1012}) EXPECT_TRUE(enabled(id)) << id;
    Shot(&host, "editor-page-framework-sample");
    // Clears through Qt's own selection call instead of SetItemState; the buttons must follow that
    // path as well.
    page->list->clearSelection();
    for (int id : {1006, 1007, 1008, 1011, 1012}) EXPECT_FALSE(enabled(id)) << id;
}

TEST(PageFramework, LeavingAWizardPageWithABrokenRuleShowsOneBoxAndStays) {
    ScriptedPrompter prompter;
    Ref<SamplePage> page = new SamplePage(ListMap::None, false);
    PageHost host(page.Get());
    // A broken rule: one warning box captioned "Validation"; the page stays.
    Type(host.Window(), IDC_NAME, "");
    // True means the page refuses to be left, false that it may be left. The rule's exception is
    // caught inside and turned into the box.
    EXPECT_TRUE(page->OnKillActive());
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].caption, "Validation");
    EXPECT_EQ(prompter.boxes[0].text, "A name is needed.");
    // The type also carries other flags, so the mask isolates the icon before comparing.
    EXPECT_EQ(prompter.boxes[0].type & MB_ICONMASK, MB_ICONWARNING);
    // A conversion failure: the page stays, no box.
    Type(host.Window(), IDC_NAME, "n");
    Type(host.Window(), IDC_PORT, "many");
    EXPECT_TRUE(page->OnKillActive());
    EXPECT_EQ(prompter.boxes.size(), 1u);
    // Good values: the page may be left, and Save throws nothing.
    Type(host.Window(), IDC_PORT, "81");
    EXPECT_FALSE(page->OnKillActive());
    EXPECT_EQ(page->port, 81);
    // Save lets a broken rule through to its caller.
    Type(host.Window(), IDC_NAME, "");
    // The same broken rule that OnKillActive reports itself leaves Save as an exception, so code
    // calling Save directly has to catch it.
    EXPECT_THROW(page->Save(), DDX_ValidationException);
}

TEST(PageFramework, AWizardHostsAPageThroughTheAdapter) {
    ScriptedPrompter prompter;
    QWizard wizard;
    Ref<SamplePage> page = new SamplePage(ListMap::None, false);
    auto* adapter = new CPropertyPageAdapter(page.Get());
    wizard.addPage(adapter);
    // The wizard needs a second page, or next() would have nowhere to go and the refusal could not
    // be told from the end of the wizard.
    wizard.addPage(new QWizardPage());
    wizard.show();
    // The page's window may appear only once the wizard shows the adapter, so the test waits
    // before typing into it.
    ASSERT_TRUE(WaitFor([&] { return page->GetWindow() != nullptr; }));
    EXPECT_EQ(page->GetWindow()->parentWidget(), adapter);
    Type(page->GetWindow(), IDC_NAME, "");
    wizard.next();
    EXPECT_EQ(wizard.currentId(), 0) << "a broken rule keeps the wizard on the page";
    EXPECT_EQ(prompter.boxes.size(), 1u);
    Type(page->GetWindow(), IDC_NAME, "fine");
    wizard.next();
    EXPECT_EQ(wizard.currentId(), 1);
    EXPECT_EQ(Text(page->name), "fine");
}

TEST(PageFramework, APageOwnsItsWindowAndAWindowGoneWithItsParentIsNotTouched) {
    Ref<SamplePage> page = new SamplePage();
    {
        QWidget parent;
        page->Create(&parent, {}, TString<char>(), {});
        ASSERT_NE(page->GetWindow(), nullptr);
    }
    // The parent took the window with it; the page lives on without one.
    EXPECT_EQ(page->GetWindow(), nullptr);
    // Without a window Show and Move must simply do nothing, and GetRect gives an empty rectangle.
    page->Show();
    page->Move(QRect(0, 0, 10, 10));
    EXPECT_EQ(page->GetRect(), QRect());
    // Releasing a page destroys its window.
    QWidget parent;
    Ref<SamplePage> second = new SamplePage();
    second->Create(&parent, {}, TString<char>(), {});
    // QPointer turns null when the widget is destroyed, which a plain pointer could not show. The
    // parent is still alive here, so only the released page can have destroyed the window.
    QPointer<QWidget> window = second->GetWindow();
    second = Ref<SamplePage>();
    EXPECT_TRUE(window.isNull());
}

// A typed page edits a copy of an object of its own class, or a new default
// object for an object of another class of the family.
class RestartPage : public CModelPropertyPage<Sprocklet::Action::Restart, Sprocklet::AbstractEventAction> {
public:
    using CModelPropertyPage::CModelPropertyPage;

protected:
    // No window is created for this page; the test looks only at the model it holds.
    void CreateControls(QWidget*) override {}
};

TEST(PageFramework, ATypedPageEditsAPrivateCopyOrANewDefaultObject) {
    Ref<Sprocklet::Action::Restart> given = new Sprocklet::Action::Restart();
    given->Delay = 1234;
    RestartPage same(9100, given.Get());
    Ref<Sprocklet::Action::Restart> copy = Ref<Sprocklet::Action::Restart>::CastFrom(same.GetModel());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.Get(), given.Get());
    EXPECT_EQ(copy->Delay, 1234u);
    // Writing to the copy and reading the original shows that the two share no Delay, beyond being
    // different pointers.
    copy->Delay = 5;
    EXPECT_EQ(given->Delay, 1234u);

    Ref<Sprocklet::AbstractEventAction> other = new Sprocklet::Action::RunPrograms();
    RestartPage fresh(9100, other);
    Ref<Sprocklet::Action::Restart> made = Ref<Sprocklet::Action::Restart>::CastFrom(fresh.GetModel());
    ASSERT_TRUE(made);
    // Compared with a freshly built Restart instead of a literal, so the check holds if the
    // default delay changes.
    EXPECT_EQ(made->Delay, Sprocklet::Action::Restart().Delay);
    // A null object is treated like one of another class: the page makes its own Restart, so
    // GetModel is not null.
    RestartPage none(9100, Ref<Sprocklet::AbstractEventAction>());
    EXPECT_TRUE(Ref<Sprocklet::Action::Restart>::CastFrom(none.GetModel()));
}

}  // namespace
