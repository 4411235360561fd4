// The page framework of the definition editor, of its dialogs and of the
// wizards: a page is a window of controls bound to one part of a service
// definition, hosted as a child of a host window (the editor dialog, the
// editor's sub-dialogs), which creates, places, shows, hides and saves it, or
// as a page of a QWizard (CPropertyPageAdapter).
//
// A page is a counted Object that owns its window; the window's children are
// found by their control id (objectName). Values move between the model and
// the controls through the page's data exchange (DoDataExchange), whose
// entries are the CWinDataExchangeEx helpers; a broken rule throws
// DDX_ValidationException, which the hosts show.
//
// User-interface thread only.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QWidget>
#include <QWizardPage>
#include <cstdint>
#include <type_traits>

#include "Framework/Serializable.h"
#include "gui/editor/core/EditorLookups.h"
#include "gui/shell/WindowEx.h"
#include "gui/shell/core/KestrevaneProxy.h"
#include "model/Definition.h"

class CListViewEx;
namespace Sprocklet {
class Program;
}

// The list-button commands of the pages, by control id.
enum ListButtonId {
    IDC_LIST_CREATE = 1005,  // "Create New" ("&Insert" on the managed-programs page)
    IDC_LIST_UP = 1006,
    IDC_LIST_DOWN = 1007,
    IDC_LIST_MODIFY = 1008,
    IDC_LIST_DELETE = 1011,
    IDC_LIST_CLONE = 1012,
    IDC_LIST_INSERT_ALL = 1015,
};

// A broken rule of a page or a dialog: thrown by value, caught by reference.
struct DDX_ValidationException {
    QWidget* window;
    int controlId;
    TString<wchar_t> text;
};
// Throws DDX_ValidationException with the window, the control and the text
// of the string id.
[[noreturn]] void ThrowValidation(QWidget* window, int controlId, unsigned textId);

// The data exchange between members and the controls of a window, each
// control found by its id. Every entry returns true when the value moved.
// A value that cannot be converted (a text that is no number, a combo value
// that is not in the list) calls OnDataExchangeError: a beep and the focus on
// the control. A number outside its range or a text longer than its length
// calls OnDataValidateError, which says nothing. Numbers are read into 64
// bits and range-checked before they are narrowed to the member.
//
// A combo box exchanged by item data or text keeps the member unchanged when
// saved without a selection (a stored value the list does not offer is not
// replaced unless the user chooses an entry).
class CWinDataExchangeEx {
public:
    explicit CWinDataExchangeEx(QWidget* window = nullptr) : m_exchangeWindow(window) {}
    virtual ~CWinDataExchangeEx();

    void SetExchangeWindow(QWidget* window) { m_exchangeWindow = window; }
    QWidget* GetExchangeWindow() const { return m_exchangeWindow.data(); }

    // QLineEdit, QPlainTextEdit, QTextEdit (plain text) and, loading only,
    // QLabel. maxLength (-1: any) is checked on save.
    bool DDX_Text(int id, TString<wchar_t>& value, bool save, int maxLength = -1);
    bool DDX_Int(int id, int32_t& value, bool save, int64_t min = INT32_MIN, int64_t max = INT32_MAX);
    bool DDX_Int16(int id, int16_t& value, bool save, int64_t min = INT16_MIN, int64_t max = INT16_MAX);
    bool DDX_UInt(int id, uint32_t& value, bool save, uint64_t min = 0, uint64_t max = UINT32_MAX);
    bool DDX_UInt16(int id, uint16_t& value, bool save, uint64_t min = 0, uint64_t max = UINT16_MAX);
    bool DDX_Int64(int id, int64_t& value, bool save, int64_t min = INT64_MIN, int64_t max = INT64_MAX);
    // A check box (any checkable button): true when ticked.
    bool DDX_Check(int id, bool& value, bool save);
    // The selected item's data; loading selects the first item with the
    // value and fails when none has it.
    bool DDX_ComboItemData(int id, int32_t& value, bool save);
    bool DDX_ComboItemData(int id, uint32_t& value, bool save);
    // The selected item's text; loading selects the item of exactly that
    // text; an empty value with no match selects the first item (an empty
    // combo box: success, no change); any other value with no match fails.
    bool DDX_ComboText(int id, TString<wchar_t>& value, bool save);

    // A conversion failure: beep, focus the control.
    virtual void OnDataExchangeError(int id, bool save);
    // A range or length failure: nothing.
    virtual void OnDataValidateError(int id, bool save);

    // The child of the exchange window with that control id, or null.
    QWidget* FindControl(int id) const;

private:
    friend class CDataExchange;
    // The control of the id as a W; without one, the exchange error (null).
    template <class W>
    W* ExchangeControl(int id, bool save) {
        auto* control = qobject_cast<W*>(FindControl(id));
        if (!control) ExchangeError(id, save);
        return control;
    }
    // The 64-bit type an integer member of type T is read into.
    template <class T>
    using WideOf = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
    // An integer member of type T in a QLineEdit; the text read is checked
    // against [min, max] within T's own range.
    template <class T>
    bool IntegerEntry(int id, T& value, bool save, WideOf<T> min, WideOf<T> max);
    // The item data of a combo box as an integer member of type T.
    template <class T>
    bool ComboDataEntry(int id, T& value, bool save);
    void ExchangeError(int id, bool save);
    QPointer<QWidget> m_exchangeWindow;
    // Set while a loading exchange goes on after its first failure.
    bool m_quietErrors = false;
};

// One run of a data exchange: the entries for every control (controlId -1)
// or for the one asked for. Saving stops at the first failing entry (the
// later entries do nothing). Loading goes on after a failing entry so the
// following controls are still filled; only the first failure beeps and
// takes the focus. Ok() tells whether every entry succeeded.
class CDataExchange {
public:
    CDataExchange(CWinDataExchangeEx* dx, bool save, int controlId = -1);
    bool Text(int id, TString<wchar_t>& value, int maxLength = -1);
    bool Int(int id, int32_t& value, int64_t min = INT32_MIN, int64_t max = INT32_MAX);
    bool Int16(int id, int16_t& value, int64_t min = INT16_MIN, int64_t max = INT16_MAX);
    bool UInt(int id, uint32_t& value, uint64_t min = 0, uint64_t max = UINT32_MAX);
    bool UInt16(int id, uint16_t& value, uint64_t min = 0, uint64_t max = UINT16_MAX);
    bool Int64(int id, int64_t& value, int64_t min = INT64_MIN, int64_t max = INT64_MAX);
    bool Check(int id, bool& value);
    bool ComboItemData(int id, int32_t& value);
    bool ComboItemData(int id, uint32_t& value);
    bool ComboText(int id, TString<wchar_t>& value);
    // Any other exchange of the caller's own: run(save) is called like an
    // entry (skipped after a save failure, for other control ids).
    template <class F>
    bool Custom(int id, F run) {
        return Entry(id, [&] { return run(m_save); });
    }

    bool Ok() const { return m_ok; }
    bool IsSave() const { return m_save; }
    // The control of the first failure, 0 when none.
    int FailedControl() const { return m_failed; }

private:
    bool Wanted(int id) const { return (m_controlId == -1 || m_controlId == id) && (m_ok || !m_save); }
    // Runs the entry when the control is wanted, and records how it went.
    template <class F>
    bool Entry(int id, F entry) {
        if (!Wanted(id)) return true;
        return Record(id, entry());
    }
    bool Record(int id, bool ok);
    CWinDataExchangeEx* m_dx;
    bool m_save;
    int m_controlId;
    bool m_ok = true;
    int m_failed = 0;
    bool m_wasQuiet;

public:
    ~CDataExchange();
    CDataExchange(const CDataExchange&) = delete;
    CDataExchange& operator=(const CDataExchange&) = delete;
};

// The editor dialog as its pages see it: the managed-programs page and the
// program page report programs added, renamed and removed.
class CEditorHost {
public:
    virtual ~CEditorHost();
    // Adds the program's items and pages, or renames its item.
    virtual void AddProgram(Ref<Sprocklet::Program> program) = 0;
    // Removes the program's items and pages; false when it had none.
    virtual bool RemoveProgram(Ref<Sprocklet::Program> program) = 0;
    // What the editor read of the server as it opened (empty before).
    virtual Ref<EditorLookups> GetLookups() const { return Ref<EditorLookups>(); }
};
// The nearest window around from (from itself included) that is an editor,
// or null (a page in another host).
CEditorHost* FindEditorHost(QWidget* from);
// The lookups of the editor around from; empty when there is none.
Ref<EditorLookups> FindEditorLookups(QWidget* from);

// Which list-button commands a page routes to its list operations:
//   None: every list button is taken and ignored;
//   CreateModifyDelete: 1005 OnCreateNew, 1008 OnModify, 1011 OnDelete;
//   Ordered: as CreateModifyDelete plus 1006 OnMoveUp, 1007 OnMoveDown;
//   Environment: as CreateModifyDelete plus 1015 OnInsertAll;
//   Programs: 1005 OnCreateNew (insert), 1012 OnModify (clone), 1011 OnDelete.
enum class ListMap { None, CreateModifyDelete, Ordered, Environment, Programs };

// What a host holds of a page.
class CPropertyPageBase : public Object {
    KV_DECLARE_CLASS(CPropertyPageBase, Object)
public:
    CPropertyPageBase() = default;
    ~CPropertyPageBase() override;

    // Stores the connection, the computer (the server argument of the
    // per-computer methods) and the definition being edited.
    void SetContext(Ref<KestrevaneProxy> proxy, const TString<char>& host, Ref<Sprocklet::Daemon> daemon);
    Ref<KestrevaneProxy> GetProxy() const { return m_proxy; }
    TString<char> GetHost() const { return m_host; }
    TString<wchar_t> GetHostW() const { return m_host.ToWide(); }
    Ref<Sprocklet::Daemon> GetDaemon() const { return m_daemon; }
    // What the page shows of the server (EditorLookups::Need bits); the
    // editor reads them before it makes its pages.
    virtual unsigned LookupNeeds() const { return EditorLookups::kNothing; }
    // The lookups the page takes its server lists from: set by its host
    // before Create, else those of the editor around its parent; never
    // empty once the page is made (an empty set when there are none).
    void SetLookups(Ref<EditorLookups> lookups) { m_lookups = lookups; }
    Ref<EditorLookups> GetLookups() const { return m_lookups; }

    // Sets the context, creates the page window as a hidden child of parent
    // and loads it; the page, or null when it could not be made.
    virtual CPropertyPageBase* Create(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host,
                                      Ref<Sprocklet::Daemon> daemon) = 0;
    // Model to controls.
    virtual void Load() = 0;
    // Controls to model, with validation; false (model untouched) when a
    // value could not be taken. A broken rule throws DDX_ValidationException.
    virtual bool Save() = 0;
    // Places the page at the rectangle of the parent's client area.
    virtual void Move(const QRect& rect) = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // A wizard host: the page becomes active (0: accepted); the page is to
    // be left (true: it stays).
    virtual int OnSetActive() = 0;
    virtual bool OnKillActive() = 0;
    virtual QRect GetRect() const = 0;
    // The page window; null before Create or after it is gone.
    virtual QWidget* GetWindow() const = 0;
    // The title (the text of the page's dialog id).
    virtual TString<wchar_t> GetTitle() const = 0;

private:
    Ref<KestrevaneProxy> m_proxy;
    TString<char> m_host;
    Ref<Sprocklet::Daemon> m_daemon;
    Ref<EditorLookups> m_lookups;
};

// The page window: the controls' parent. Its page's handlers are connected
// with the window as context, but Qt drops those connections only after the
// window's children are gone, and a child that goes (a list clearing its
// rows) still signals: the destructor cuts every connection from a child to
// the window first, so no handler runs on a page that is being destroyed.
class CPageWindow : public QWidget, public CWindowEx {
public:
    explicit CPageWindow(QWidget* parent) : QWidget(parent), CWindowEx(this) {}
    ~CPageWindow() override;
};

// The class of every page.
class CPropertyPage : public CPropertyPageBase, public CWinDataExchangeEx {
    KV_DECLARE_CLASS(CPropertyPageT, CPropertyPageBase)
public:
    explicit CPropertyPage(int idd, ListMap map = ListMap::None);
    // Destroys the window if it still exists.
    ~CPropertyPage() override;

    int GetIDD() const { return m_idd; }
    TString<wchar_t> GetTitle() const override { return m_title; }
    ListMap GetListMap() const { return m_listMap; }

    CPropertyPageBase* Create(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host,
                              Ref<Sprocklet::Daemon> daemon) override;
    // LoadModel, then the exchange into the controls.
    void Load() override;
    void Move(const QRect& rect) override;
    // The exchange from the controls (with the page's rules), then SaveModel.
    bool Save() override;
    void Show() override;
    void Hide() override;
    // The exchange into the controls; 0.
    int OnSetActive() override;
    // The exchange from the controls: false (the page may be left) when it
    // succeeds; true when it fails, after showing a broken rule in a warning
    // box captioned "Validation".
    bool OnKillActive() override;
    QRect GetRect() const override;
    QWidget* GetWindow() const override { return m_window.data(); }

    // A list-button command, routed by the page's list map; 0.
    int OnCommand(int id);

    // The child control of that id, or null.
    template <class T = QWidget>
    T* Control(int id) const {
        return m_window ? m_window->findChild<T*>(QString::number(id)) : nullptr;
    }

protected:
    // The page's controls, built into the window, each with its control id
    // as objectName. The list buttons found there are connected to OnCommand.
    virtual void CreateControls(QWidget* window) = 0;
    // After the controls exist: the page fills its lists and loads. Default: Load().
    virtual void OnInitDialog();
    // The page's exchange (see CDataExchange); true by default.
    virtual bool DoDataExchange(bool save, int controlId = -1);
    virtual void LoadModel(Ref<Sprocklet::Daemon> daemon);
    virtual void SaveModel(Ref<Sprocklet::Daemon> daemon);
    // A list's row was activated (double click, Enter).
    virtual void OnItemActivate(CListViewEx* list, int row);
    // A watched list's selection changed; the buttons are already updated.
    virtual void OnItemChanged(CListViewEx* list);
    virtual void OnCreateNew();
    virtual void OnModify();
    virtual void OnDelete();
    virtual void OnMoveUp();
    virtual void OnMoveDown();
    virtual void OnInsertAll();

    // Connects a list: on every selection change (and every check box
    // ticked or cleared) Modify (1008) is enabled
    // when exactly one row is selected, Delete, Clone, Up and Down (1011,
    // 1012, 1006, 1007) when one or more are; then OnItemChanged. An
    // activated row calls OnItemActivate.
    void WatchList(CListViewEx* list);
    // The button state of the list's selection now (as a selection change).
    void UpdateListButtons(CListViewEx* list);
    // A list page's button: named by its control id (so the list map finds
    // it), never the dialog's default, enabled as asked.
    static QPushButton* ListButton(QWidget* parent, int id, const char* text, bool enabled);
    QWidget* Window() const { return m_window.data(); }

private:
    int m_idd;
    ListMap m_listMap;
    TString<wchar_t> m_title;
    QPointer<CPageWindow> m_window;
};

// A page that edits one object of a family (an account, an action, an event,
// an output, a rotation rule, a schedule): GetModel gives the object the page
// edits, a private copy, so leaving the host by Cancel leaves the given
// object as it was.
template <class Family>
class CTypedPropertyPage : public CPropertyPage {
public:
    using CPropertyPage::CPropertyPage;
    virtual Ref<Family> GetModel() = 0;
};

// The private copy is made from the given object through its XML form when
// the object is of the class Model (by class name, ignoring case), else a new
// Model with its defaults.
template <class Model, class Family>
class CModelPropertyPage : public CTypedPropertyPage<Family> {
public:
    CModelPropertyPage(int idd, Ref<Family> given, ListMap map = ListMap::None)
        : CTypedPropertyPage<Family>(idd, map), m_model(CopyOrNew(given)) {}
    Ref<Family> GetModel() override { return m_model; }

    static Ref<Model> CopyOrNew(Ref<Family> given) {
        if (given && Object::NameEquals(given->GetClassName(), Model::StaticClassName())) {
            Ref<Model> copy = SerializableObject::CloneByXml<Model>(static_cast<Model*>(given.Get()), new Model());
            if (copy) return copy;
        }
        return new Model();
    }

protected:
    Ref<Model> m_model;
};

// A page in a QWizard: the page is created when the wizard first shows it,
// OnSetActive runs each time it is shown, and the wizard goes on only when
// OnKillActive lets the page be left.
class CPropertyPageAdapter : public QWizardPage {
public:
    CPropertyPageAdapter(Ref<CPropertyPageBase> page, Ref<KestrevaneProxy> proxy = Ref<KestrevaneProxy>(),
                         const TString<char>& host = TString<char>(),
                         Ref<Sprocklet::Daemon> daemon = Ref<Sprocklet::Daemon>());
    ~CPropertyPageAdapter() override;
    Ref<CPropertyPageBase> GetPage() const { return m_page; }

    void initializePage() override;
    bool validatePage() override;

private:
    Ref<CPropertyPageBase> m_page;
    Ref<KestrevaneProxy> m_proxy;
    TString<char> m_host;
    Ref<Sprocklet::Daemon> m_daemon;
};
