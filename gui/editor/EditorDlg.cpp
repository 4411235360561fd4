/*
 * Runs the modal editor of one service definition, with a tree of pages on the left and the
 * selected page beside it. The constructor builds the controls and has a worker read the server's
 * lists; once they are there, OnLookups creates the pages and OK becomes usable. The pages write
 * into m_daemon: a change of selection saves the page being left, and Commit saves every page,
 * checks the definition's text, asks the user and sends it on the worker. The tree's items hold
 * the pages, so they are released while the dialog is still whole.
 */
#include "gui/editor/EditorDlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <algorithm>

#include "Framework/Debug.h"
#include "gui/editor/EditorPages.h"
#include "gui/shell/core/ConnectionStatus.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"
#include "model/Programs.h"
#include "net/CaughtError.h"
#include "net/xmlrpc/Message.h"

namespace {

// Dialog units of the editor's layout to pixels.
constexpr double kDluX = 1.75;
constexpr double kDluY = 1.75;
// Fractions are cut off, not rounded: Dlu(382, 272, 50, 14) gives x 668 (from 668.5), y 476, width
// 87 (from 87.5) and height 24 (from 24.5).
QRect Dlu(int x, int y, int w, int h) {
    return QRect(static_cast<int>(x * kDluX), static_cast<int>(y * kDluY), static_cast<int>(w * kDluX),
                 static_cast<int>(h * kDluY));
}

}  // namespace

// ---- items ----

CEditorTreeItem::~CEditorTreeItem() {
    // The page goes first; the tree item belongs to the tree.
    page = Ref<CPropertyPageBase>();
}

// ---- the tree ----

CEditorNavTree::CEditorNavTree(CEditorDlg* dialog) : CTreeViewEx(dialog), m_dialog(dialog) {
    setObjectName(QString::number(CEditorDlg::IDC_TREE));
    setHeaderHidden(true);
    setIconSize(QSize(20, 20));
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    setAllColumnsShowFocus(true);
}

CEditorNavTree::~CEditorNavTree() { Clear(); }

void CEditorNavTree::Clear() {
    // This reference has to go too, or the page shown last would outlive the clearing of the list.
    m_current = Ref<CEditorTreeItem>();
    // Releasing the items releases the pages, which destroy their windows.
    std::vector<Ref<CEditorTreeItem>> items;
    // The swap leaves m_items empty before the first page is destroyed, so an ItemOf call made
    // during the destruction finds nothing instead of an item half gone.
    items.swap(m_items);
    items.clear();
    m_groupIndex = 0;
}

Ref<CEditorTreeItem> CEditorNavTree::Insert(Ref<CEditorTreeItem> parent, const TString<wchar_t>& text,
                                            const char* image, const char* selectedImage,
                                            Ref<CPropertyPageBase> page, bool group) {
    CTreeItem* handle = InsertItem(ToQString(text), QString::fromLatin1(image), QString::fromLatin1(selectedImage),
                                   parent ? parent->handle : nullptr);
    Ref<CEditorTreeItem> item = new CEditorTreeItem(handle, page);
    m_items.push_back(item);
    // Every item is visible when inserted: the tree starts fully expanded.
    for (QTreeWidgetItem* up = handle->parent(); up; up = up->parent()) up->setExpanded(true);
    // Remembers the last group item by its index; AddChildItem puts its items below that one. Code
    // that removes entries from m_items has to correct the index.
    if (group) m_groupIndex = m_items.size() - 1;
    return item;
}

Ref<CEditorTreeItem> CEditorNavTree::InsertGroupItem(Ref<CEditorTreeItem> parent, const TString<wchar_t>& text,
                                                     const char* image, const char* selectedImage,
                                                     Ref<CPropertyPageBase> page) {
    return Insert(parent, text, image, selectedImage, page, true);
}

Ref<CEditorTreeItem> CEditorNavTree::InsertChildItem(Ref<CEditorTreeItem> parent, const TString<wchar_t>& text,
                                                     const char* image, const char* selectedImage,
                                                     Ref<CPropertyPageBase> page) {
    return Insert(parent, text, image, selectedImage, page, false);
}

Ref<CEditorTreeItem> CEditorNavTree::AddGroupItem(const TString<wchar_t>& text, const char* image,
                                                  Ref<CPropertyPageBase> page) {
    return InsertGroupItem(Ref<CEditorTreeItem>(), text, image, image, page);
}

Ref<CEditorTreeItem> CEditorNavTree::AddChildItem(const TString<wchar_t>& text, const char* image,
                                                  Ref<CPropertyPageBase> page) {
    // In an empty tree index 0 is out of range, the parent is null, and the item goes to the top
    // level.
    Ref<CEditorTreeItem> parent = m_groupIndex < m_items.size() ? m_items[m_groupIndex] : Ref<CEditorTreeItem>();
    return InsertChildItem(parent, text, image, image, page);
}

// Searches the list from the start. Null, as for no selection, and a tree item that is no longer
// listed both give a null reference.
Ref<CEditorTreeItem> CEditorNavTree::ItemOf(QTreeWidgetItem* handle) const {
    if (!handle) return Ref<CEditorTreeItem>();
    for (const Ref<CEditorTreeItem>& item : m_items)
        if (item->handle == handle) return item;
    return Ref<CEditorTreeItem>();
}

void CEditorNavTree::DeleteItem(Ref<CEditorTreeItem> item) {
    if (!item) return;
    // The entries of the item and of everything below it leave the list
    // first (in order), so the selection change that deleting the shown
    // item causes finds no page to save.
    std::vector<QTreeWidgetItem*> handles{item->handle};
    // The vector grows while it is walked, which takes in every level below the item. It is read
    // by index because push_back may move its storage. A program with its five pages gives six
    // handles.
    for (size_t i = 0; i < handles.size(); ++i)
        for (int c = 0; c < handles[i]->childCount(); ++c) handles.push_back(handles[i]->child(c));
    // These references keep the removed pages alive until the function ends, after their tree
    // items are deleted.
    std::vector<Ref<CEditorTreeItem>> removed;
    std::vector<Ref<CEditorTreeItem>> kept;
    // The group is remembered as an object because its index shifts. With two programs at entries
    // 7 and 13, each followed by five pages, deleting the first moves the second to entry 7, and
    // m_groupIndex follows from 13 to 7. If the group itself is deleted the index falls back to 0.
    Ref<CEditorTreeItem> group = m_groupIndex < m_items.size() ? m_items[m_groupIndex] : Ref<CEditorTreeItem>();
    for (const Ref<CEditorTreeItem>& entry : m_items) {
        bool gone = std::find(handles.begin(), handles.end(), entry->handle) != handles.end();
        (gone ? removed : kept).push_back(entry);
    }
    m_items.swap(kept);
    m_groupIndex = 0;
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i] == group) m_groupIndex = i;
    for (const Ref<CEditorTreeItem>& entry : removed) {
        if (entry == m_current) {
            // The deleted item's page is on screen, and the selection change that follows no
            // longer finds its item to hide it.
            if (entry->page) entry->page->Hide();
            m_current = Ref<CEditorTreeItem>();
        }
    }
    DeleteChildItems(item->handle, true);
    // The pages go with the last references here.
}

void CEditorNavTree::Select(Ref<CEditorTreeItem> item) {
    if (item) setCurrentItem(item->handle);
}

// Switches pages: saves the page being left, places and shows the new one, then hides the old one.
int CEditorNavTree::OnSelChanged(QTreeWidgetItem* previous, QTreeWidgetItem* current) {
    Ref<CEditorTreeItem> from = ItemOf(previous);
    Ref<CEditorTreeItem> to = ItemOf(current);
    // An item without a page shows its first child's page.
    if (to && !to->page && to->handle->childCount() > 0) {
        Ref<CEditorTreeItem> child = ItemOf(to->handle->child(0));
        if (child) to = child;
    }
    if (!to) return 0;
    // Nothing changes on screen, for example when the selection goes from a first child to its
    // parent without a page: the parent resolves to that same child.
    if (from == to || (from && from->page && from->page == to->page)) return 0;
    if (from && from->page) {
        // A broken rule is dropped here: the switch goes on and OK reports it.
        try {
            // The result is not looked at: Commit saves every page again and acts on a failure
            // there.
            from->page->Save();
        } catch (DDX_ValidationException& broken) {
            Debug::Print(L"The page '%ls' was left with a broken rule (%ls): OK reports it, ignoring",
                         from->page->GetTitle().GetString(), broken.text.GetString());
        }
    }
    if (to->page) {
        // Placed at each switch, before it is shown, so a page appears in its final position.
        to->page->Move(m_dialog->PageRect());
        to->page->Show();
    }
    if (from && from->page) from->page->Hide();
    // DeleteItem relies on this to know whether the page it removes is the one on screen.
    m_current = to;
    return 0;
}

// ---- the dialog ----

Ref<Sprocklet::Daemon> CEditorDlg::CreateNew(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                                             Ref<Sprocklet::Daemon> daemon) {
    Ref<Sprocklet::Daemon> result;
    {
        // The inner block destroys the dialog, and with it the pages, before the result goes back
        // to the caller.
        CEditorDlg dialog(parent, proxy, host, daemon, true);
        // Without a proxy the pages are created inside the constructor, so a failure is known
        // before the dialog opens. With one, it may show up while exec runs.
        if (dialog.Failed()) return Ref<Sprocklet::Daemon>();
        // Only IDC_OK hands the daemon out; any other way of closing gives a null reference.
        if (dialog.exec() == IDC_OK) result = dialog.GetDaemon();
    }
    return result;
}

Ref<Sprocklet::Daemon> CEditorDlg::Modify(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                                          Ref<Sprocklet::Daemon> daemon) {
    Ref<Sprocklet::Daemon> result;
    {
        // The dialog works on a clone of this daemon, so the edited definition comes back as the
        // result and not through the argument.
        CEditorDlg dialog(parent, proxy, host, daemon, false);
        if (dialog.Failed()) return Ref<Sprocklet::Daemon>();
        if (dialog.exec() == IDC_OK) result = dialog.GetDaemon();
    }
    return result;
}

// A new service is edited in the object passed in, an existing one in a clone. A missing daemon is
// replaced by a default one, so m_daemon is set before anything uses it.
CEditorDlg::CEditorDlg(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                       Ref<Sprocklet::Daemon> daemon, bool isNew)
    : QDialog(parent), CWindowEx(this), m_proxy(proxy), m_host(host.ToUtf8()), m_isNew(isNew) {
    if (isNew)
        m_daemon = daemon ? daemon : CreateDefaultDaemon();
    else
        m_daemon = daemon ? daemon->Clone() : Ref<Sprocklet::Daemon>();
    if (!m_daemon) m_daemon = CreateDefaultDaemon();
    // Taken before any page exists, so whatever a page changes shows up as a difference in Commit.
    m_xmlAtOpen = DefinitionText(m_daemon.Get());
    setObjectName(QString::number(IDD));
    BuildControls();
    setWindowTitle(ToQString(EditorCaption(m_isNew, m_daemon->GetName())));
    // Has to come last: without a proxy it creates the pages at once, and they need the controls
    // and the daemon.
    ReadLookups();
}

CEditorDlg::~CEditorDlg() {
    // The server's answers still under way go nowhere.
    m_worker.reset();
    m_xmlAtOpen = TString<char>();
    // The dialog's own reference to the item goes before the tree is cleared, so that it does not
    // keep the Programs page alive.
    m_programsItem = Ref<CEditorTreeItem>();
    // The pages and their windows go while the dialog is still whole.
    if (m_navTree) m_navTree->Clear();
}

void CEditorDlg::BuildControls() {
    setModal(true);
    QRect size = Dlu(0, 0, 491, 292);
    setFixedSize(size.size());
    m_navTree = new CEditorNavTree(this);
    m_navTree->setGeometry(Dlu(7, 7, 153, 259));
    m_navTree->setAccessibleName(QStringLiteral("Pages"));
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QString::number(IDC_OK));
    m_ok->setGeometry(Dlu(382, 272, 50, 14));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QString::number(IDCANCEL));
    m_cancel->setGeometry(Dlu(435, 272, 50, 14));
    // No default button: Enter never closes or saves the editor.
    for (QPushButton* button : {m_ok, m_cancel}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(m_ok, &QPushButton::clicked, this, [this] { OnCloseCommand(IDC_OK); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { OnCloseCommand(IDCANCEL); });
    // What the dialog waits for, where its pages go, and left of the buttons.
    m_busy = new QLabel(this);
    m_busy->setObjectName("EditorBusy");
    m_busy->setGeometry(Dlu(7, 272, 370, 14));
    m_busy->hide();
}

// Shows or, with an empty text, ends a wait. It also sets m_saving, which reject and
// OnCloseCommand read to keep the dialog open while the definition is sent.
void CEditorDlg::ShowBusy(const QString& text, bool saving) {
    m_saving = saving;
    m_busy->setText(text);
    m_busy->setVisible(!text.isEmpty());
    if (text.isEmpty())
        unsetCursor();
    else
        setCursor(Qt::BusyCursor);
    // While the definition is sent nothing else is taken; the dialog still
    // answers (and repaints).
    m_navTree->setEnabled(!saving);
    // While the lists are read the pages do not exist yet and OK stays off, but Cancel works;
    // while saving, both are off.
    m_ok->setEnabled(!saving && m_pagesReady);
    m_cancel->setEnabled(!saving);
    for (const Ref<CEditorTreeItem>& item : m_navTree->Items())
        if (item->page && item->page->GetWindow()) item->page->GetWindow()->setEnabled(!saving);
}

void CEditorDlg::ReadLookups() {
    if (!m_proxy) {
        // With no server to ask, the pages get empty lookups, and OnLookups runs before the
        // constructor returns.
        OnLookups(new EditorLookups());
        return;
    }
    ShowBusy(QStringLiteral("Reading the server's lists..."), false);
    // A worker exists only with a proxy. Commit depends on that when it posts its own job.
    m_worker = std::make_unique<RemoteWorker>(this);
    Ref<KestrevaneProxy> proxy = m_proxy;
    TString<wchar_t> host = m_host.ToWide();
    // The job works on its own copies of the proxy and the host and leaves the dialog's members
    // alone. The completion it returns is what calls back into the dialog.
    m_worker->Post([this, proxy, host]() -> RemoteWorker::Completion {
        Ref<EditorLookups> lookups = EditorLookups::Fetch(proxy, host, EditorLookups::kAll);
        return [this, lookups] { OnLookups(lookups); };
    });
}

void CEditorDlg::OnLookups(Ref<EditorLookups> lookups) {
    ShowBusy(QString(), false);
    if (lookups->faulted) {
        // A fault of the server while its lists are read: the editor does not open.
        GetPrompter().MessageBox(lookups->fault,
                                 LoadResourceString(m_isNew ? unsigned(IDS_EDITOR_CREATE) : unsigned(IDS_UPDATE)),
                                 MB_OK | MB_ICONERROR);
        m_failed = true;
        // Ends a dialog that is already open. One still in its constructor is not visible, and
        // CreateNew and Modify see the failure through Failed().
        if (isVisible()) QDialog::done(QDialog::Rejected);
        return;
    }
    // Set before InitPages, which hands the lookups to every page it creates.
    m_lookups = lookups;
    InitPages();
    // InitPages may have failed, and then OK stays disabled.
    m_pagesReady = !m_failed;
    m_ok->setEnabled(m_pagesReady);
}

QRect CEditorDlg::PageRect() const {
    QRect tree = m_navTree->geometry();
    // QRect::right() is the last column inside the tree, hence the +1 before the gap of 10 pixels.
    // The tree covers columns 12 to 278 and the dialog is 859 wide, so pages run from column 289
    // to 848, as high as the tree.
    return QRect(QPoint(tree.right() + 1 + 10, tree.top()), QPoint(width() - 10 - 1, tree.bottom()));
}

void CEditorDlg::InitPages() {
    QWidget* parent = this;
    // The lookups go in before Create because the pages' initialization reads them. A page that
    // cannot be created becomes null; its item still goes into the tree, and Commit passes over
    // it.
    auto make = [&](EditorPage kind, Ref<Sprocklet::Program> program) {
        Ref<CPropertyPageBase> page = NewEditorPage(kind, program);
        if (page) page->SetLookups(m_lookups);
        if (page && !page->Create(parent, m_proxy, m_host, m_daemon)) page = Ref<CPropertyPageBase>();
        return page;
    };
    Ref<CEditorTreeItem> service;
    try {
        Ref<CPropertyPageBase> servicePage = make(EditorPage::Service, Ref<Sprocklet::Program>());
        // Added as a group, so the child items that follow for a managed service go below it.
        service = m_navTree->AddGroupItem(EditorPageText(EditorPage::Service),
                                          GetEditorPageInfo(EditorPage::Service).icon, servicePage);
        const EditorPage subPages[] = {EditorPage::Authentication, EditorPage::HardwareProfiles, EditorPage::Recovery,
                                       EditorPage::Dependencies};
        // A managed service has the sub-pages below its own item, and the notification and program
        // items besides. For any other service the sub-pages stand at the top level and
        // m_programsItem stays null, which turns AddProgram and FindProgramItem into no-ops.
        if (m_daemon->IsManagedService()) {
            for (EditorPage kind : subPages) {
                Ref<CPropertyPageBase> page = make(kind, Ref<Sprocklet::Program>());
                m_navTree->AddChildItem(EditorPageText(kind), GetEditorPageInfo(kind).icon, page);
            }
            Ref<CPropertyPageBase> notifications = make(EditorPage::NotificationAccounts, Ref<Sprocklet::Program>());
            m_navTree->AddGroupItem(EditorPageText(EditorPage::NotificationAccounts),
                                    GetEditorPageInfo(EditorPage::NotificationAccounts).icon, notifications);
            Ref<CPropertyPageBase> programs = make(EditorPage::Programs, Ref<Sprocklet::Program>());
            m_programsItem = m_navTree->AddGroupItem(EditorPageText(EditorPage::Programs),
                                                     GetEditorPageInfo(EditorPage::Programs).icon, programs);
        } else {
            for (EditorPage kind : subPages) {
                Ref<CPropertyPageBase> page = make(kind, Ref<Sprocklet::Program>());
                m_navTree->AddGroupItem(EditorPageText(kind), GetEditorPageInfo(kind).icon, page);
            }
        }
    } catch (Ref<Net::XMLRPC::Exception>& fault) {
        // A fault of the server while the pages ask it: the editor does not open.
        GetPrompter().MessageBox(fault->GetFaultString(), LoadResourceString(m_isNew ? unsigned(IDS_EDITOR_CREATE) : unsigned(IDS_UPDATE)),
                                 MB_OK | MB_ICONERROR);
        m_failed = true;
        return;
    }
    if (m_programsItem) {
        // A failure while the programs are added leaves the programs after
        // it without items.
        try {
            Ref<Sprocklet::Definition> definition = m_daemon->GetDefinition();
            Ref<Sprocklet::Programs> programs = definition ? definition->GetPrograms() : Ref<Sprocklet::Programs>();
            for (uint32_t i = 0; programs && i < programs->GetCount(); ++i) AddProgram(programs->ItemAt(i));
        } catch (const BaseRef&) {
            Debug::Print(L"The programs' items could not all be added: %ls, ignoring", Net::CaughtErrorText().GetString());
        } catch (DDX_ValidationException& broken) {
            Debug::Print(L"The programs' items could not all be added: %ls, ignoring", broken.text.GetString());
        }
    }
    // Selected last, once all items exist, so the editor opens on the service's page.
    m_navTree->Select(service);
}

// Compares the program object and not its name, so a renamed program still finds its item. Only
// the direct children of the Programs item are looked at.
Ref<CEditorTreeItem> CEditorDlg::FindProgramItem(Sprocklet::Program* program) const {
    if (!m_programsItem || !program) return Ref<CEditorTreeItem>();
    QTreeWidgetItem* parent = m_programsItem->handle;
    for (int c = 0; c < parent->childCount(); ++c) {
        Ref<CEditorTreeItem> item = m_navTree->ItemOf(parent->child(c));
        if (item && item->program.Get() == program) return item;
    }
    return Ref<CEditorTreeItem>();
}

// Adds a program's item with its pages or, if the program has one already, just renews the item's
// text, as after a rename. A program without a name gets no item.
void CEditorDlg::AddProgram(Ref<Sprocklet::Program> program) {
    if (!program || !program->IsKindOf("Program") || !m_programsItem) return;
    TString<wchar_t> name = program->GetName();
    if (name.IsEmpty()) return;
    if (Ref<CEditorTreeItem> found = FindProgramItem(program.Get())) {
        found->handle->setText(0, ToQString(name));
        return;
    }
    const char* icon = ProgramIconName(program.Get());
    Ref<CPropertyPageBase> page = NewEditorPage(EditorPage::Program, program);
    if (page) page->SetLookups(m_lookups);
    if (page && !page->Create(this, m_proxy, m_host, m_daemon)) page = Ref<CPropertyPageBase>();
    // Inserted as a group item, which makes it the current group: the AddChildItem calls below
    // then put the five pages under this program.
    Ref<CEditorTreeItem> item = m_navTree->InsertGroupItem(m_programsItem, name, icon, icon, page);
    // The link by which FindProgramItem recognizes the item later.
    item->program = program;
    for (EditorPage kind : {EditorPage::ProgramEnvironment, EditorPage::ProgramSchedules, EditorPage::ProgramEvents,
                            EditorPage::ProgramRedirection, EditorPage::ProgramPopups}) {
        Ref<CPropertyPageBase> child = NewEditorPage(kind, program);
        if (child) child->SetLookups(m_lookups);
        if (child && !child->Create(this, m_proxy, m_host, m_daemon)) child = Ref<CPropertyPageBase>();
        m_navTree->AddChildItem(EditorPageText(kind), GetEditorPageInfo(kind).icon, child);
    }
}

// Takes the program's item and pages out of the tree and leaves the definition itself alone. False
// means that there was no item to remove.
bool CEditorDlg::RemoveProgram(Ref<Sprocklet::Program> program) {
    if (!program || !program->IsKindOf("Program")) return false;
    Ref<CEditorTreeItem> item = FindProgramItem(program.Get());
    if (!item) return false;
    m_navTree->DeleteItem(item);
    return true;
}

// Qt calls this for Escape and for the window's close button, so both lead to the same question as
// Cancel.
void CEditorDlg::reject() {
    // While the definition is sent the dialog stays.
    if (m_saving) return;
    OnCloseCommand(IDCANCEL);
}

void CEditorDlg::keyPressEvent(QKeyEvent* event) {
    // Enter (the dialog's IDOK) does nothing; Escape is Cancel.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget())) {
            // Enter presses the button that has the focus, provided it belongs to this dialog. On
            // anything else the key is swallowed.
            if (button->window() == this) button->click();
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CEditorDlg::OnCloseCommand(int id) {
    // IDOK is what Enter stands for and is ignored; the OK button sends IDC_OK, a different id.
    if (id == IDOK) return;
    if (id == IDCANCEL) {
        // The question comes even if nothing was changed, since no comparison is made here.
        int answer = GetPrompter().MessageBox(
            LoadResourceString(m_isNew ? IDS_EDITOR_DISCARD_NEW : IDS_EDITOR_DISCARD_CHANGES),
            LoadResourceString(m_isNew ? unsigned(IDS_EDITOR_CREATE) : unsigned(IDS_UPDATE)), MB_YESNO | MB_ICONQUESTION);
        if (answer == IDYES) done(IDCANCEL);
        return;
    }
    // Commit returns true only if there is nothing to send. A definition that is sent closes the
    // dialog later, from the worker's completion.
    if (id == IDC_OK && !m_saving && m_pagesReady && Commit()) done(IDC_OK);
}

// Saves the pages, compares and checks the definition, asks the user and posts the request. Each
// step that fails or is declined returns false and leaves the editor open with its contents.
bool CEditorDlg::Commit() {
    // Every page in list order; the first that cannot be saved is shown.
    std::vector<Ref<CEditorTreeItem>> items = m_navTree->Items();
    for (const Ref<CEditorTreeItem>& item : items) {
        if (!item->page) continue;
        try {
            if (!item->page->Save()) {
                m_navTree->Select(item);
                return false;
            }
        } catch (DDX_ValidationException& e) {
            // The page is brought up before the message, so the user sees the field the message is
            // about.
            m_navTree->Select(item);
            GetPrompter().MessageBox(e.text, LoadResourceString(IDS_EDITOR_CHECK), MB_OK | MB_ICONWARNING);
            return false;
        }
    }
    // Read after all pages are saved, because their changes reach m_daemon only through Save.
    TString<char> now = DefinitionText(m_daemon.Get());
    EditorCommit commit = DecideEditorCommit(m_isNew, now, m_xmlAtOpen);
    // The caller closes the dialog with IDC_OK although nothing went to the server.
    if (commit == EditorCommit::CloseUnchanged) return true;
    // What the server would refuse is shown here, and nothing is sent; its
    // warnings come with the question.
    EditorCheck check = CheckEditedDefinition(now, m_isNew);
    if (!check.errors.IsEmpty()) {
        GetPrompter().MessageBox(check.errors, LoadResourceString(IDS_EDITOR_CHECK), MB_OK | MB_ICONWARNING);
        return false;
    }
    TString<wchar_t> question = LoadResourceString(commit == EditorCommit::AskUpdate ? unsigned(IDS_EDITOR_CONFIRM_UPDATE)
                                                                                      : unsigned(IDS_EDITOR_CONFIRM_CREATE));
    if (!check.warnings.IsEmpty()) question = check.warnings + L"\n\n" + question;
    if (GetPrompter().MessageBox(question,
                                 LoadResourceString(commit == EditorCommit::AskUpdate ? unsigned(IDS_UPDATE)
                                                                                      : unsigned(IDS_EDITOR_CREATE)),
                                 MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    // Without a proxy there is no worker either, so the Post below must not be reached.
    if (!m_proxy) return false;
    // The definition goes to the server on the worker; the dialog ends when
    // the server took it. A fault is shown by the proxy's wrapper; a server
    // that could not be reached is shown here. The dialog stays either way.
    ShowBusy(QStringLiteral("Saving the service on the server..."), true);
    Ref<KestrevaneProxy> proxy = m_proxy;
    TString<wchar_t> host = m_host.ToWide();
    // The worker shares this object with the dialog; it is not a copy. That is why the pages are
    // disabled for as long as the request runs.
    Ref<Sprocklet::Daemon> daemon = m_daemon;
    bool isNew = m_isNew;
    m_worker->Post([this, proxy, host, daemon, isNew]() -> RemoteWorker::Completion {
        // Counted before the call so that a failed connection can be told from an answer: a count
        // of 2 before and 3 after means the server was not reached.
        uint64_t failures = KestrevaneProxy::FailedCallsOnThisThread();
        // Stays nonzero if the call throws, so the completion does not take the service for saved.
        int result = -1;
        TString<wchar_t> unreachable;
        try {
            result = isNew ? proxy->InstallDaemon(host, daemon) : proxy->UpdateDaemon(host, daemon);
        } catch (const BaseRef&) {
            // An answer that could not be read: nothing is known to be saved.
            // The user is told so; the log keeps why.
            Debug::Print(L"Saving the service '%ls' on '%ls' failed: %ls", daemon->GetName().GetString(),
                         host.GetString(), Net::CaughtErrorText().GetString());
            unreachable = L"The server's answer could not be read; the service may not be saved.";
        }
        // Skipped when the answer was unreadable: "nothing was saved" would then claim more than
        // is known.
        if (unreachable.IsEmpty() && KestrevaneProxy::FailedCallsOnThisThread() != failures) {
            Ref<Net::NetError> error = proxy->GetCallError();
            unreachable = L"The server could not be reached; nothing was saved.";
            if (error) {
                unreachable += L"\n\n";
                unreachable += ConnectionErrorText(error);
            }
        }
        return [this, result, unreachable] {
            // Comes first, so the dialog can be used again if it stays open; it also clears
            // m_saving.
            ShowBusy(QString(), false);
            // 0 means the server took the definition, and only then does the dialog close. Another
            // result without a text shows nothing more here, because the proxy's wrapper has
            // reported the fault.
            if (result == 0) {
                done(IDC_OK);
                return;
            }
            if (!unreachable.IsEmpty())
                GetPrompter().MessageBox(unreachable,
                                         LoadResourceString(m_isNew ? unsigned(IDS_EDITOR_CREATE) : unsigned(IDS_UPDATE)),
                                         MB_OK | MB_ICONERROR);
        };
    });
    // The answer is still to come. Returning true would make OnCloseCommand close the dialog
    // before the server has taken the definition.
    return false;
}
