// The rotation editor ("Rotation Editor": one rotation rule of a file
// output, by size or by date) and the redirection editor ("Redirection
// Editor": one output of a program's standard output or error, a file with
// its path, append flag and rotation rules, or a network output). Both work
// on copies: their pages hold their own objects, OK returns the shown
// page's object, and the given object is never changed.
//
// An output of a kind the editor has no options for (a network output)
// opens on its own kind and comes back unchanged; it is never turned into
// a file output behind the user's back.
//
// User-interface thread only.
#pragma once

#include "gui/dialogs/KindDialog.h"

class QCheckBox;

namespace Sprocklet {
using RotationRule = Output::File::Rotation::AbstractRotation;
}

// ---- rotation ----

class CRotationPage : public CSubPage {
public:
    using CSubPage::CSubPage;
    virtual Ref<Sprocklet::RotationRule> GetModel() const = 0;
};

class COutputRotationPropPageSize : public CRotationPage {
public:
    enum { IDC_MAX_SIZE = 1126 };
    COutputRotationPropPageSize(QWidget* parent, Ref<Sprocklet::RotationRule> given);
    bool Save() override;
    Ref<Sprocklet::RotationRule> GetModel() const override { return m_model; }

private:
    Ref<Sprocklet::Output::Rotations::Size> m_model;
    uint32_t m_maxSize;
    QLineEdit* m_edit;
};

class COutputRotationPropPageDate : public CRotationPage {
public:
    enum { IDC_FORMAT = 1123 };
    COutputRotationPropPageDate(QWidget* parent, Ref<Sprocklet::RotationRule> given);
    bool Save() override;
    Ref<Sprocklet::RotationRule> GetModel() const override { return m_model; }

private:
    Ref<Sprocklet::Output::Rotations::Date> m_model;
    QLineEdit* m_edit;
};

class CRotationDlg : public CKindDialog {
public:
    enum { IDC_TYPE = 1128 };
    CRotationDlg(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host,
                 Ref<Sprocklet::RotationRule> rotation);
    Ref<Sprocklet::RotationRule> GetRotation() const { return m_rotation; }

    static Ref<Sprocklet::RotationRule> CreateRotation(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                       const TString<char>& host);
    static Ref<Sprocklet::RotationRule> EditRotation(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                     const TString<char>& host, Ref<Sprocklet::RotationRule> rotation);

protected:
    bool OnOk() override;

private:
    Ref<Sprocklet::RotationRule> m_rotation;
};

// ---- redirection ----

class CRedirectionPage : public CSubPage {
public:
    using CSubPage::CSubPage;
    virtual Ref<Sprocklet::AbstractRedirection> GetModel() const = 0;
};

// The rotation rules of a file output: "Type" and "Description".
class CRotationListView : public CListViewEx {
public:
    using CListViewEx::CListViewEx;
    std::vector<Ref<ListViewColumn>> GetColumns() override;
    void OnItemChanged(int row) override;
    void OnItemActivate(int row) override;
    std::function<void()> changedHook;
    std::function<void(int)> activateHook;
};

class CRedirectionPropPageFile : public CRedirectionPage {
public:
    enum { IDC_PATH = 1124, IDC_BROWSE = 1044, IDC_APPEND = 1025, IDC_RULES = 1127, IDC_CREATE = 1005,
           IDC_MODIFY = 1008, IDC_DELETE = 1011 };
    CRedirectionPropPageFile(QWidget* parent, Ref<Sprocklet::AbstractRedirection> given, Ref<KestrevaneProxy> proxy,
                             const TString<char>& host);
    bool Save() override;
    Ref<Sprocklet::AbstractRedirection> GetModel() const override { return m_model; }
    CRotationListView* GetList() const { return m_list; }

    void OnBrowse();
    void OnCreateNew();
    void OnModify();
    void EditRow(int row);
    void OnDelete();
    // Puts the new rule in the row of the old one (or of itself), or in a
    // new row at the end; the row's index.
    int SetRotationRow(Ref<Sprocklet::RotationRule> rule, Ref<Sprocklet::RotationRule> old);

private:
    void UpdateButtons();

    Ref<Sprocklet::Output::File> m_model;
    Ref<KestrevaneProxy> m_proxy;
    TString<char> m_host;
    QLineEdit* m_path;
    QCheckBox* m_append;
    CRotationListView* m_list;
};

// An output kind without options: its copy comes back as it is.
class CRedirectionPropPagePlain : public CRedirectionPage {
public:
    CRedirectionPropPagePlain(QWidget* parent, Ref<Sprocklet::AbstractRedirection> model);
    bool Save() override { return true; }
    Ref<Sprocklet::AbstractRedirection> GetModel() const override { return m_model; }

private:
    Ref<Sprocklet::AbstractRedirection> m_model;
};

class CRedirectionDlg : public CKindDialog {
public:
    enum { IDC_TYPE = 1113 };
    CRedirectionDlg(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<char>& host,
                    Ref<Sprocklet::AbstractRedirection> output);
    Ref<Sprocklet::AbstractRedirection> GetOutput() const { return m_output; }

    static Ref<Sprocklet::AbstractRedirection> CreateOutput(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                            const TString<char>& host);
    static Ref<Sprocklet::AbstractRedirection> EditOutput(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                                          const TString<char>& host,
                                                          Ref<Sprocklet::AbstractRedirection> output);

protected:
    bool OnOk() override;

private:
    Ref<Sprocklet::AbstractRedirection> m_output;
};
