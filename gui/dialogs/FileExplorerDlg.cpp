/*
 * Browses the drives, folders and files of another computer through its proxy and returns the
 * chosen path. Each remote read is posted to a worker: the posted function makes the call, and the
 * completion it returns brings the answer into the tree or the list. Folders are read when first
 * expanded, with m_afterRead marking the items being read and holding the steps that wait for
 * them. Two counters, m_listGeneration and m_selectGeneration, let late answers and abandoned
 * walks through the tree be recognised and dropped. The Browse functions at the end use this
 * dialog for another computer and the desktop's own chooser for this one.
 */
#include "gui/dialogs/FileExplorerDlg.h"

#include <QApplication>
#include <QHeaderView>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>

#include "Framework/Debug.h"
#include "gui/editor/core/ProgramStrings.h"
#include "gui/editor/core/ExplorerRules.h"
#include "gui/shell/Icons.h"
#include "gui/shell/Seams.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"
#include "platform/files.h"
#include "net/CaughtError.h"
#include "remote/SystemTypes.h"

using namespace program_strings;

namespace {

const char* const kFolder = "IDI_FOLDER";
const char* const kFolderOpen = "IDI_FOLDER_OPEN";

// A child without text under an item that may hold folders: it gives the
// item its expand button until the item is first expanded.
void AddPlaceholder(CTreeViewEx* tree, QTreeWidgetItem* item) { tree->InsertItem(QString(), QString(), QString(), item); }

// True for a folder that has not been read and is not being read now. The flag under Qt::UserRole
// + 7 marks the child while it says "Loading...", so that a second expansion does not start a
// second read.
bool HasPlaceholder(QTreeWidgetItem* item) {
    return item->childCount() > 0 && item->child(0)->text(0).isEmpty() && !item->child(0)->data(0, Qt::UserRole + 7).toBool();
}

// The placeholder while its folder is read: it says so.
void ShowLoading(QTreeWidgetItem* item, bool loading) {
    if (item->childCount() == 0) return;
    QTreeWidgetItem* placeholder = item->child(0);
    placeholder->setData(0, Qt::UserRole + 7, loading);
    placeholder->setData(0, Qt::DisplayRole, loading ? QString("Loading...") : QString());
}

// The server's answer to a call made on the worker: a fault is kept in
// *fault for the dialog to show; any other failure (the connection lost) is
// logged and leaves the answer empty, which the dialog shows as nothing read.
template <class Call>
auto Ask(const TString<wchar_t>& what, Ref<Net::XMLRPC::Exception>* fault, Call call) -> decltype(call()) {
    try {
        return call();
    } catch (Ref<Net::XMLRPC::Exception>& e) {
        *fault = e;
    } catch (...) {
        Debug::Print(L"%ls failed: %ls, ignoring", what.GetString(), Net::CaughtErrorText().GetString());
    }
    // Both failures end here with a value-initialised answer, which is an empty reference for the
    // calls in this dialog. Callers have to look at the fault first and then allow for an empty
    // answer.
    return decltype(call())();
}

}  // namespace

// ShowFiles() fills the cells by these positions, 0 to 3, so a change of order has to be made
// there too. The widths are shares that add up to 1.
std::vector<Ref<ListViewColumn>> CFileListView::GetColumns() {
    // The type texts ("plain text document") need more room than the sizes.
    return {new ListViewColumn(LoadResourceString(IDS_COLUMN_NAME), 0.34f),
            new ListViewColumn(LoadResourceString(IDS_COLUMN_MODIFIED), 0.22f),
            new ListViewColumn(LoadResourceString(IDS_COLUMN_TYPE), 0.29f),
            new ListViewColumn(LoadResourceString(IDS_COLUMN_SIZE), 0.15f, LVCFMT_RIGHT)};
}

CFileExplorerDlg::CFileExplorerDlg(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                                   bool folderMode)
    : QDialog(parent), CWindowEx(this, false), m_proxy(proxy), m_host(host), m_folderMode(folderMode) {
    setObjectName(QString::number(IDD));
    setWindowTitle("Remote File Explorer");
    setWindowIcon(AppIcon(kFolder));
    setSizeGripEnabled(true);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setHandleWidth(5);
    m_splitter->setChildrenCollapsible(false);
    m_tree = new CExplorerTree(m_splitter);
    m_tree->setObjectName("tree");
    m_tree->setHeaderHidden(true);
    // Long folder names are shown whole, with a bar to scroll sideways.
    m_tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // A stretched last section would override the resize mode set above, and this tree's one
    // column is also its last.
    m_tree->header()->setStretchLastSection(false);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_tree->setIconSize(QSize(20, 20));
    m_list = new CFileListView(m_splitter);
    m_list->setObjectName("list");
    m_list->InitColumns();
    m_splitter->addWidget(m_tree);
    m_splitter->addWidget(m_list);

    m_ok = new QPushButton("OK", this);
    m_ok->setObjectName(QString::number(IDOK));
    m_ok->setDefault(true);
    m_ok->setEnabled(false);
    m_cancel = new QPushButton("Cancel", this);
    m_cancel->setObjectName(QString::number(IDCANCEL));
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The hooks and the worker have to be in place before LoadDrives() runs at the end of the
    // constructor, since showing the drives expands and selects the first one through them.
    m_tree->onExpanding = [this](QTreeWidgetItem* item) { Expand(item); };
    m_tree->onSelected = [this](QTreeWidgetItem* item) { OnTreeSelection(item); };
    m_list->onActivate = [this](int row) { OnRowActivated(row); };
    m_list->onSelectionChanged = [this] { UpdateOk(); };
    m_worker = std::make_unique<RemoteWorker>(this);

    // 90 % of the screen's height, 4/3 of that wide, centred.
    QRect screen = QApplication::primaryScreen() ? QApplication::primaryScreen()->availableGeometry()
                                                 : QRect(0, 0, 1024, 768);
    // An available area of 1920 by 1080 gives a height of 972 and a width of 1296, placed at 312,
    // 54. On an upright screen of 1080 by 1920 the width would come to 2304 and is cut to 1080.
    int height = screen.height() * 9 / 10;
    int width = height * 4 / 3;
    if (width > screen.width()) width = screen.width();
    resize(width, height);
    move(screen.x() + (screen.width() - width) / 2, screen.y() + (screen.height() - height) / 2);
    // Qt holds back the resize event of a hidden widget until it is shown, so the controls are
    // placed here directly.
    LayoutControls();

    LoadDrives();
}

bool CFileExplorerDlg::IsLoading() const { return m_worker->Pending() > 0; }

void CFileExplorerDlg::LoadDrives() {
    // Without a connection the tree stays empty. The other reads start from a tree item, so they
    // need no such test.
    if (!m_proxy) return;
    // Local copies let the worker's function do without the dialog's members; it captures the
    // dialog just to hand it to the completion.
    Ref<KestrevaneProxy> proxy = m_proxy;
    TString<wchar_t> host = m_host;
    m_worker->Post([this, proxy, host]() -> RemoteWorker::Completion {
        Ref<Net::XMLRPC::Exception> fault;
        Ref<ObjArray<Ref<Kestrevane::DriveInfo>>> drives =
            Ask(TString<wchar_t>::Formatted(L"Reading the drives of '%ls'", host.GetString()), &fault,
                [&] { return proxy->GetDrives(host); });
        return [this, drives, fault] {
            if (fault) {
                ShowFault(fault);
                return;
            }
            ShowDrives(drives);
        };
    });
}

void CFileExplorerDlg::ShowDrives(Ref<ObjArray<Ref<Kestrevane::DriveInfo>>> drives) {
    if (!drives || drives->GetCount() == 0) return;
    for (uint32_t i = 0; i < drives->GetCount(); ++i) {
        Ref<Kestrevane::DriveInfo> drive = (*drives)[i];
        if (!drive) continue;
        // The separator comes from the first drive and serves for the paths of the whole tree. It
        // has to be known before the first item is expanded below, because Expand() builds a path
        // with it.
        if (i == 0) m_separator = explorer::SeparatorOfRoot(drive->Name);
        const char* icon = explorer::DriveIcon(drive->Type);
        CTreeItem* item = m_tree->InsertItem(ToQString(drive->Name), icon, icon);
        AddPlaceholder(m_tree, item);
    }
    QTreeWidgetItem* first = m_tree->topLevelItem(0);
    if (!first) return;
    m_tree->expandItem(first);
    m_tree->setCurrentItem(first);
}

TString<wchar_t> CFileExplorerDlg::ItemPath(QTreeWidgetItem* item) const {
    std::vector<TString<wchar_t>> texts;
    // Walks from the item up to its drive and puts each text in front, so the drive comes first:
    // for "bin" below "usr" below "/" the texts are "/", "usr", "bin".
    for (QTreeWidgetItem* i = item; i; i = i->parent()) texts.insert(texts.begin(), FromQString(i->text(0)));
    if (texts.empty()) return TString<wchar_t>();
    return explorer::ItemPath(texts, m_separator);
}

void CFileExplorerDlg::Expand(QTreeWidgetItem* item) {
    // Nothing to do for a folder that was already read or is being read. The latter has its entry
    // in m_afterRead until the answer arrives.
    if (!item || !HasPlaceholder(item) || m_afterRead.count(item)) return;
    // The empty entry is made at once, so that WhenExpanded() finds it right after its call to
    // expandItem() and queues its step instead of running it too early.
    m_afterRead[item];  // being read
    ShowLoading(item, true);
    Ref<KestrevaneProxy> proxy = m_proxy;
    TString<wchar_t> host = m_host;
    // The path is worked out here because tree items must not be touched from the worker; the
    // posted function merely passes the item pointer on.
    TString<wchar_t> path = ItemPath(item);
    m_worker->Post([this, proxy, host, path, item]() -> RemoteWorker::Completion {
        Ref<Net::XMLRPC::Exception> fault;
        Ref<ObjArray<Ref<Kestrevane::DirectoryInfo>>> folders =
            Ask(TString<wchar_t>::Formatted(L"Reading the folders of '%ls' on '%ls'", path.GetString(), host.GetString()),
                &fault, [&] { return proxy->GetDirectories(host, path); });
        // (Tree items live as long as the dialog, which outlives this.)
        return [this, item, folders, fault] {
            // The waiting steps are taken out and the entry erased before anything else runs, as a
            // step may expand further folders and so change m_afterRead. After a fault they are
            // dropped, which ends a walk of SelectFolders() at this folder.
            std::vector<std::function<void()>> then = std::move(m_afterRead[item]);
            m_afterRead.erase(item);
            ShowLoading(item, false);
            if (fault) {
                // The item stays as it was: collapsed, still to be read.
                m_tree->collapseItem(item);
                ShowFault(fault);
                return;
            }
            // The placeholder is still child 0 at this point, so it has to go before the real
            // folders are added. takeChild() only detaches it, hence the delete.
            delete item->takeChild(0);
            for (uint32_t i = 0; folders && i < folders->GetCount(); ++i) {
                Ref<Kestrevane::DirectoryInfo> folder = (*folders)[i];
                if (!folder) continue;
                CTreeItem* child = m_tree->InsertItem(ToQString(folder->Name), kFolder, kFolderOpen, item);
                // A child gets its expand button only when IsLeaf is set. Without the placeholder
                // Expand() passes it over.
                if (folder->IsLeaf) AddPlaceholder(m_tree, child);
            }
            // Run last, because a waiting step looks for its folder among the children just added.
            for (auto& f : then) f();
        };
    });
}

// Runs the step once the item's folders are in the tree. expandItem() leads to Expand(), which
// leaves an entry in m_afterRead if a read is needed; the step then waits there behind earlier
// ones. Without an entry there is nothing to wait for and it runs before this method returns.
void CFileExplorerDlg::WhenExpanded(QTreeWidgetItem* item, std::function<void()> then) {
    m_tree->expandItem(item);
    auto reading = m_afterRead.find(item);
    if (reading != m_afterRead.end())
        reading->second.push_back(std::move(then));
    else
        then();
}

void CFileExplorerDlg::OnTreeSelection(QTreeWidgetItem* item) {
    if (!item) {
        UpdateOk();
        return;
    }
    FillList(ItemPath(item));
    UpdateOk();
}

void CFileExplorerDlg::FillList(const TString<wchar_t>& path) {
    // Each request takes the next number, and an answer is shown only if its number is still the
    // latest. When folder A is chosen as 1 and folder B as 2, the answer for A finds 2 in the
    // member and is dropped.
    int generation = ++m_listGeneration;
    Ref<KestrevaneProxy> proxy = m_proxy;
    TString<wchar_t> host = m_host;
    m_worker->Post([this, proxy, host, path, generation]() -> RemoteWorker::Completion {
        Ref<Net::XMLRPC::Exception> fault;
        Ref<ObjArray<Ref<Kestrevane::FileInfo>>> entries =
            Ask(TString<wchar_t>::Formatted(L"Reading the files of '%ls' on '%ls'", path.GetString(), host.GetString()),
                &fault, [&] { return proxy->GetFiles(host, path); });
        return [this, entries, fault, generation] {
            if (fault) {
                ShowFault(fault);  // the list keeps what it showed
                return;
            }
            // Another folder was chosen meanwhile: its list comes next.
            if (generation == m_listGeneration) ShowFiles(entries);
        };
    });
}

void CFileExplorerDlg::ShowFiles(Ref<ObjArray<Ref<Kestrevane::FileInfo>>> entries) {
    // The old rows go even when the answer is empty, so a failed read without a fault leaves an
    // empty list.
    m_list->DeleteAllItems();
    for (uint32_t i = 0; entries && i < entries->GetCount(); ++i) {
        Ref<Kestrevane::FileInfo> entry = (*entries)[i];
        if (!entry || !explorer::ShownInMode(entry->Attributes, m_folderMode)) continue;
        int row = m_list->InsertItem(m_list->GetItemCount(), entry->Name);
        m_list->SetItemText(row, 1, explorer::ModifiedText(entry->LastModified));
        m_list->SetItemText(row, 2, entry->Type);
        // A folder's size cell stays blank.
        if (!(entry->Attributes & explorer::kDirectoryAttribute))
            m_list->SetItemText(row, 3, explorer::SizeText(entry->Size));
        // The entry is tied to its row because OnRowActivated() and UpdateOk() need its
        // attributes, which no column shows.
        m_list->SetItemObject(row, entry.Get());
    }
    // The former selection went with the old rows, so OK has to be judged again.
    UpdateOk();
}

void CFileExplorerDlg::OnRowActivated(int row) {
    auto* entry = dynamic_cast<Kestrevane::FileInfo*>(m_list->GetItemData(row));
    if (!entry || !(entry->Attributes & explorer::kDirectoryAttribute)) return;
    // The name is joined on directly, so the path from ItemPath() has to end with a separator. The
    // folder is opened by selecting it in the tree, which in turn fills the list.
    SelectPath(ItemPath(m_tree->currentItem()) + entry->Name);
}

void CFileExplorerDlg::SelectPath(const TString<wchar_t>& path) {
    std::vector<TString<wchar_t>> roots;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) roots.push_back(FromQString(m_tree->topLevelItem(i)->text(0)));
    int drive = -1;
    std::vector<TString<wchar_t>> folders;
    // Counted up even if the path is not found, so that an earlier walk still waiting for a read
    // cannot move the selection afterwards.
    int generation = ++m_selectGeneration;
    if (explorer::LocatePath(path, roots, m_separator, &drive, &folders)) {
        SelectFolders(m_tree->topLevelItem(drive), folders, generation);
        return;
    }
    if (QTreeWidgetItem* first = m_tree->topLevelItem(0)) m_tree->setCurrentItem(first);
}

// Goes down one folder per call and selects the last. For the folders "a" and "b" it expands the
// drive, finds "a", expands that, finds "b" and, with no names left, selects it. A name that is
// not found gives a null item, and the selection falls back to the first drive.
void CFileExplorerDlg::SelectFolders(QTreeWidgetItem* item, std::vector<TString<wchar_t>> folders, int generation) {
    if (generation != m_selectGeneration) return;
    if (!item) {
        if (QTreeWidgetItem* first = m_tree->topLevelItem(0)) m_tree->setCurrentItem(first);
        return;
    }
    if (folders.empty()) {
        m_tree->setCurrentItem(item);
        return;
    }
    // The next folder once this one's are read.
    WhenExpanded(item, [this, item, folders, generation]() mutable {
        QTreeWidgetItem* child = m_tree->FindChildItem(item, ToQString(folders.front()));
        folders.erase(folders.begin());
        SelectFolders(child, folders, generation);
    });
}

void CFileExplorerDlg::UpdateOk() {
    if (m_folderMode) {
        // In folder mode the tree's current item is the choice, so the rows of the list do not
        // matter here.
        m_ok->setEnabled(m_tree->currentItem() != nullptr);
        return;
    }
    std::vector<bool> folders;
    for (int row : m_list->GetSelectedItems()) {
        auto* entry = dynamic_cast<Kestrevane::FileInfo*>(m_list->GetItemData(row));
        // One flag per selected row, true for a folder; RowsAllowOk() decides from these.
        folders.push_back(entry && (entry->Attributes & explorer::kDirectoryAttribute));
    }
    m_ok->setEnabled(explorer::RowsAllowOk(folders, false));
}

void CFileExplorerDlg::accept() {
    std::vector<TString<wchar_t>> names;
    for (int row : m_list->GetSelectedItems()) names.push_back(m_list->GetItemText(row, 0));
    QTreeWidgetItem* current = m_tree->currentItem();
    // The result is stored before QDialog::accept() ends the modal loop, since RunExplorer() reads
    // it as soon as exec() returns.
    m_result = explorer::Result(current ? ItemPath(current) : TString<wchar_t>(), names);
    QDialog::accept();
}

void CFileExplorerDlg::ShowFault(Ref<Net::XMLRPC::Exception> fault) {
    MessageBox(fault->GetFaultString(), TString<wchar_t>(L"Remote File Explorer"), MB_ICONERROR);
}

void CFileExplorerDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayoutControls();
}

void CFileExplorerDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The quarter is set at the first showing only, so a bar the user has moved stays put if the
    // dialog is shown again. A splitter 1284 wide with a handle of 5 leaves 1279, split into 319
    // and 960.
    if (m_placed) return;
    m_placed = true;
    // The bar at a quarter of the splitter's width.
    int width = m_splitter->width() - m_splitter->handleWidth();
    if (width > 0) m_splitter->setSizes({width / 4, width - width / 4});
}

void CFileExplorerDlg::LayoutControls() {
    QRect client = rect();
    // Works from the bottom right corner: Cancel, then OK to its left in the same size, then the
    // splitter in the space above. With buttons of 75 by 23 in a client area of 1296 by 972,
    // Cancel is at 1215, 942, OK at 1134, 942, and the splitter is 930 high. The height stops at 0
    // in a very low window.
    QSize button = m_cancel->sizeHint().expandedTo(QSize(75, 23));
    m_cancel->setGeometry(client.width() - 6 - button.width(), client.height() - 7 - button.height(), button.width(),
                          button.height());
    m_ok->setGeometry(m_cancel->x() - 6 - button.width(), m_cancel->y(), button.width(), button.height());
    int bottom = m_cancel->y() - 6;
    m_splitter->setGeometry(6, 6, client.width() - 12, bottom - 6 > 0 ? bottom - 6 : 0);
}

// ---- the three choosers ----

namespace {

TString<wchar_t> RunExplorer(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                             bool folderMode) {
    CFileExplorerDlg dialog(parent, proxy, host, folderMode);
    if (dialog.exec() != QDialog::Accepted) return TString<wchar_t>();
    return dialog.GetResult();
}

// The explorer of another computer (over the connection), or this
// computer's own chooser (choose): the path chosen, empty when none was.
template <class Choose>
TString<wchar_t> Browse(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host, bool folderMode,
                        Choose choose) {
    // The choose function is called for this computer only. What it captures, such as a filter or
    // a suggested name, therefore has no effect in the remote explorer.
    if (!explorer::IsLocalHost(host)) return RunExplorer(parent, proxy, host, folderMode);
    QString chosen;
    if (!choose(&chosen)) return TString<wchar_t>();
    return FromQString(chosen);
}

}  // namespace

TString<wchar_t> BrowseForOpenFile(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                                   const FileFilter& filter, const TString<wchar_t>& fileName) {
    TString<wchar_t> path = Browse(parent, proxy, host, false, [&](QString* chosen) {
        return GetFileChooser().ChooseOpenFile(parent, ToQString(fileName), explorer::DialogFilter(filter), chosen);
    });
    // A FIFO or a device is no program (and reading one would hold whoever
    // reads it): refused with a word, as an import refuses it.
    if (!path.IsEmpty() && explorer::IsLocalHost(host)) {
        DWORD attributes = GetFileAttributesW(path.GetString());
        // INVALID_FILE_ATTRIBUTES has all bits set, the device bit among them, so it is ruled out
        // first. A path whose attributes cannot be read is returned as chosen.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DEVICE)) {
            GetPrompter().MessageBox(
                path + L": not a regular file (a FIFO or a device); choose the program's own file.",
                TString<wchar_t>(L"Open"), MB_ICONERROR);
            return TString<wchar_t>();
        }
    }
    return path;
}

TString<wchar_t> BrowseForSaveFile(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                                   const FileFilter& filter, const TString<wchar_t>& fileName) {
    // For another computer this is the same file mode as for opening.
    return Browse(parent, proxy, host, false, [&](QString* chosen) {
        return GetFileChooser().ChooseOutputFile(parent, ToQString(fileName), explorer::DialogFilter(filter), chosen);
    });
}

TString<wchar_t> BrowseForFolder(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                                 const TString<wchar_t>& initialFolder) {
    // Passing true makes the remote explorer choose folders, with OK depending on the tree.
    return Browse(parent, proxy, host, true, [&](QString* chosen) {
        return GetFileChooser().ChooseFolder(parent, ToQString(initialFolder), chosen);
    });
}
