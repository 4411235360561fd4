// CEditorDlg: the modal dialog in which a service definition is created or
// edited for one server connection. A navigation tree on the left, the page
// of the selected item on the right; OK saves every page into the
// definition, compares it with the definition at opening, asks, and installs
// or updates it on the server through the connection's proxy.
//
// The dialog never waits for the server: it shows at once and reads what its
// pages show of the server (EditorLookups) on a worker thread of its own,
// saying so, and makes its pages when the answer is there; a fault of the
// server then closes it with a message. OK's install or update runs there
// too: the dialog says that it is saving and takes no input meanwhile (but
// goes on answering), closes when the server took the definition, and stays
// open with a message when the server could not be reached.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <memory>
#include <vector>

#include "gui/editor/PropertyPage.h"
#include "gui/editor/core/EditorRules.h"
#include "gui/shell/TreeViewEx.h"
#include "gui/shell/core/RemoteWorker.h"

class QLabel;

namespace Sprocklet {
class Program;
}

// One item of the navigation tree: its tree item and its page (none for a
// pure group item); a program's items also know the program.
class CEditorTreeItem : public Object {
    KV_DECLARE_CLASS(CEditorTreeItem, Object)
public:
    CEditorTreeItem(QTreeWidgetItem* handle, Ref<CPropertyPageBase> page) : handle(handle), page(page) {}
    ~CEditorTreeItem() override;
    QTreeWidgetItem* handle;
    Ref<CPropertyPageBase> page;
    Ref<Sprocklet::Program> program;  // the program item's own program; empty for others
};

class CEditorDlg;

// The tree of the editor and owner of its page list (items, in insertion order).
class CEditorNavTree : public CTreeViewEx {
public:
    explicit CEditorNavTree(CEditorDlg* dialog);
    ~CEditorNavTree() override;

    // Inserts an item below parent (empty: a top-level item), last; the new
    // item becomes the group that AddChildItem adds to.
    Ref<CEditorTreeItem> InsertGroupItem(Ref<CEditorTreeItem> parent, const TString<wchar_t>& text,
                                         const char* image, const char* selectedImage, Ref<CPropertyPageBase> page);
    // The same without changing the group.
    Ref<CEditorTreeItem> InsertChildItem(Ref<CEditorTreeItem> parent, const TString<wchar_t>& text,
                                         const char* image, const char* selectedImage, Ref<CPropertyPageBase> page);
    Ref<CEditorTreeItem> AddGroupItem(const TString<wchar_t>& text, const char* image, Ref<CPropertyPageBase> page);
    Ref<CEditorTreeItem> AddChildItem(const TString<wchar_t>& text, const char* image, Ref<CPropertyPageBase> page);
    // Deletes the item and its children from the tree and the page list.
    void DeleteItem(Ref<CEditorTreeItem> item);

    // The entry of a tree item; empty when none.
    Ref<CEditorTreeItem> ItemOf(QTreeWidgetItem* handle) const;
    // The page list (a copy).
    std::vector<Ref<CEditorTreeItem>> Items() const { return m_items; }
    Ref<CEditorTreeItem> Current() const { return m_current; }
    // Selects the item (its page is shown by the selection change).
    void Select(Ref<CEditorTreeItem> item);
    // Releases every item and page (the editor's end).
    void Clear();

    int OnSelChanged(QTreeWidgetItem* previous, QTreeWidgetItem* current) override;
    bool CanEditLabel(QTreeWidgetItem*) override { return false; }

private:
    Ref<CEditorTreeItem> Insert(Ref<CEditorTreeItem> parent, const TString<wchar_t>& text, const char* image,
                                const char* selectedImage, Ref<CPropertyPageBase> page, bool group);
    CEditorDlg* m_dialog;
    Ref<CEditorTreeItem> m_current;
    std::vector<Ref<CEditorTreeItem>> m_items;
    size_t m_groupIndex = 0;
};

class CEditorDlg : public QDialog, public CWindowEx, public CEditorHost {
public:
    enum { IDD = 200, IDC_TREE = 1001, IDC_OK = 1086 };

    // Runs the editor for a new service: an empty daemon starts from the
    // default definition, a given one is edited as it is. The definition
    // after it was installed, else empty.
    static Ref<Sprocklet::Daemon> CreateNew(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                                            Ref<Sprocklet::Daemon> daemon);
    // Runs the editor on a copy of an existing service's definition; the
    // caller's object never changes. The edited copy after it was updated
    // (or found unchanged), else empty.
    static Ref<Sprocklet::Daemon> Modify(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                                         Ref<Sprocklet::Daemon> daemon);

    // Builds the dialog with its tree; its pages (hidden but the service
    // page) follow once the server's lists are read (at once without a
    // proxy). A fault of the server while they are read leaves Failed()
    // true and ends the dialog (or keeps it from being shown).
    CEditorDlg(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
               Ref<Sprocklet::Daemon> daemon, bool isNew);
    ~CEditorDlg() override;

    Ref<Sprocklet::Daemon> GetDaemon() const { return m_daemon; }
    bool IsNew() const { return m_isNew; }
    bool Failed() const { return m_failed; }
    // Whether the pages are made (the server's lists are read).
    bool PagesReady() const { return m_pagesReady; }
    // Whether OK's install or update is under way.
    bool IsSaving() const { return m_saving; }
    // What the pages show of the server (empty until it is read).
    Ref<EditorLookups> GetLookups() const override { return m_lookups; }
    CEditorNavTree* NavTree() const { return m_navTree; }
    Ref<CEditorTreeItem> ProgramsItem() const { return m_programsItem; }
    // The text of the definition when the dialog was made.
    const TString<char>& XmlAtOpen() const { return m_xmlAtOpen; }

    // Adds the program's items and pages (a program without a name gets
    // none), or gives its item the program's name now.
    void AddProgram(Ref<Sprocklet::Program> program) override;
    bool RemoveProgram(Ref<Sprocklet::Program> program) override;
    // The item of the program (by identity), or empty.
    Ref<CEditorTreeItem> FindProgramItem(Sprocklet::Program* program) const;

    // The buttons: 1 (Enter), 1086 (OK) and IDCANCEL (Cancel, Escape, the
    // close box).
    void OnCloseCommand(int id);
    // Where pages are placed, in the dialog's client coordinates.
    QRect PageRect() const;

protected:
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls();
    // Reads the server's lists on the worker; the pages follow.
    void ReadLookups();
    void OnLookups(Ref<EditorLookups> lookups);
    void InitPages();
    // Saves every page and asks; true when the dialog may end at once
    // (nothing changed). Otherwise, after Yes, the definition goes to the
    // server on the worker and the dialog ends when the server took it.
    bool Commit();
    // The dialog while the server is asked: a line that says so, the busy
    // cursor over it, and (saving) no input taken.
    void ShowBusy(const QString& text, bool saving);

    Ref<Sprocklet::Daemon> m_daemon;
    Ref<KestrevaneProxy> m_proxy;
    TString<char> m_host;
    CEditorNavTree* m_navTree = nullptr;
    bool m_isNew;
    bool m_failed = false;
    Ref<CEditorTreeItem> m_programsItem;
    TString<char> m_xmlAtOpen;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_busy = nullptr;
    bool m_pagesReady = false;
    bool m_saving = false;
    Ref<EditorLookups> m_lookups;
    // Last, so it goes first: no answer of it reaches a dialog half gone.
    std::unique_ptr<RemoteWorker> m_worker;
};
