// The remote file explorer: the drives, folders and files of the computer a
// service runs on, read through the server connection (GetDrives,
// GetDirectories, GetFiles), and the three functions through which editor
// pages ask for a path on that computer. When the computer is this one (an
// empty host or "127.0.0.1") the file dialogs of this computer serve
// instead (through the FileChooser seam).
//
// Folders are read when they are first expanded, once each. Paths are
// joined with the server's separator, which the drives' root texts end with
// ('/' for this system's server). Each row of the list keeps its FileInfo.
//
// User-interface thread only, apart from the remote calls: they run on the
// dialog's RemoteWorker, one after another, and what they read is shown
// when it comes back, so a server that does not answer never holds the
// dialog. A folder being read shows "Loading..." under it.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QSplitter>
#include <utility>
#include <vector>

#include "gui/shell/ListViewEx.h"
#include "gui/shell/TreeViewEx.h"
#include "gui/shell/WindowEx.h"
#include "gui/shell/core/KestrevaneProxy.h"
#include "gui/shell/core/RemoteWorker.h"

#include <functional>
#include <map>
#include <memory>

// The file list: Name, Modified, Type and Size (in KB, right-aligned).
class CFileListView : public CListViewEx {
public:
    explicit CFileListView(QWidget* parent = nullptr) : CListViewEx(parent) {}
    std::vector<Ref<ListViewColumn>> GetColumns() override;
    std::function<void(int)> onActivate;
    std::function<void()> onSelectionChanged;
    void OnItemActivate(int row) override {
        if (onActivate) onActivate(row);
    }
    void OnItemChanged(int) override {
        if (onSelectionChanged) onSelectionChanged();
    }
};

// The tree of drives and folders.
class CExplorerTree : public CTreeViewEx {
public:
    explicit CExplorerTree(QWidget* parent = nullptr) : CTreeViewEx(parent) {}
    std::function<void(QTreeWidgetItem*)> onExpanding;
    std::function<void(QTreeWidgetItem*)> onSelected;
    void OnItemExpanding(QTreeWidgetItem* item) override {
        if (onExpanding) onExpanding(item);
    }
    int OnSelChanged(QTreeWidgetItem*, QTreeWidgetItem* current) override {
        if (onSelected) onSelected(current);
        return 0;
    }
    bool CanEditLabel(QTreeWidgetItem*) override { return false; }
};

class CFileExplorerDlg : public QDialog, public CWindowEx {
public:
    enum { IDD = 216 };

    // host: the computer whose files are shown, as the server's methods take
    // it. folderMode: a folder is chosen, else a file. The drives are read
    // and the first one expanded and selected at once.
    CFileExplorerDlg(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host, bool folderMode);

    // The chosen path after OK; empty otherwise.
    TString<wchar_t> GetResult() const { return m_result; }

    // The path of a tree item: the texts from its drive down, joined by the
    // server's separator, with one at the end.
    TString<wchar_t> ItemPath(QTreeWidgetItem* item) const;
    // Selects a folder given by its path, expanding (and so reading) every
    // folder on the way; the first drive when the drive or a folder is not
    // found. The folders are read one after another: the selection is made
    // when the last is in.
    void SelectPath(const TString<wchar_t>& path);
    // Whether reads of the server are under way or their results still to
    // be shown.
    bool IsLoading() const;

    CExplorerTree* Tree() const { return m_tree; }
    CFileListView* List() const { return m_list; }
    QSplitter* Splitter() const { return m_splitter; }

    void accept() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void LoadDrives();
    void Expand(QTreeWidgetItem* item);
    // Runs then once the item's folders are read (at once when they are).
    void WhenExpanded(QTreeWidgetItem* item, std::function<void()> then);
    void SelectFolders(QTreeWidgetItem* item, std::vector<TString<wchar_t>> folders, int generation);
    void OnTreeSelection(QTreeWidgetItem* item);
    void FillList(const TString<wchar_t>& path);
    void ShowDrives(Ref<ObjArray<Ref<Kestrevane::DriveInfo>>> drives);
    void ShowFiles(Ref<ObjArray<Ref<Kestrevane::FileInfo>>> entries);
    void OnRowActivated(int row);
    void UpdateOk();
    void LayoutControls();
    void ShowFault(Ref<Net::XMLRPC::Exception> fault);

    Ref<KestrevaneProxy> m_proxy;
    TString<wchar_t> m_host;
    bool m_folderMode;
    TString<wchar_t> m_result;
    wchar_t m_separator = L'/';
    QSplitter* m_splitter;
    CExplorerTree* m_tree;
    CFileListView* m_list;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    bool m_placed = false;
    std::map<QTreeWidgetItem*, std::vector<std::function<void()>>> m_afterRead;  // items being read
    int m_selectGeneration = 0;  // a newer SelectPath ends an older one's walk
    int m_listGeneration = 0;    // only the newest file list is shown
    // Last, so it goes first: no completion runs on a dialog half gone.
    std::unique_ptr<RemoteWorker> m_worker;
};

// A file filter as (description, patterns) pairs, patterns separated by ';'.
using FileFilter = std::vector<std::pair<TString<wchar_t>, TString<wchar_t>>>;

// A file to open: on this computer the open-file dialog (the file must
// exist), else the remote explorer in file mode (which ignores the filter
// and the file name). Empty when the user cancelled.
TString<wchar_t> BrowseForOpenFile(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                                   const FileFilter& filter, const TString<wchar_t>& fileName);
// A file to write: the save-file dialog without an overwrite question, else
// the remote explorer in file mode.
TString<wchar_t> BrowseForSaveFile(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                                   const FileFilter& filter, const TString<wchar_t>& fileName);
// A folder: the folder dialog opening at initialFolder, else the remote
// explorer in folder mode.
TString<wchar_t> BrowseForFolder(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                                 const TString<wchar_t>& initialFolder);
