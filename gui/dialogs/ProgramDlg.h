// The "Program" dialog: the process page on its own, for the programs an
// action runs. CreateNew edits a new process, Modify a copy of the given
// one (never the given one); both return the edited process after OK and
// an empty reference after Cancel.
//
// User-interface thread only.
#pragma once

#include <QDialog>

#include "gui/editor/ProcessPages.h"
#include "gui/shell/WindowEx.h"

class CProgramDlg : public QDialog, public CWindowEx {
public:
    enum { IDD = 236 };

    CProgramDlg(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                Ref<Sprocklet::Process> process);
    ~CProgramDlg() override;

    static Ref<Sprocklet::Process> CreateNew(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host);
    static Ref<Sprocklet::Process> Modify(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                                          Ref<Sprocklet::Process> process);

    // The process after OK; empty otherwise.
    Ref<Sprocklet::Process> GetResult() const { return m_result; }
    Ref<CPropPageProcess> GetPage() const { return m_page; }

    // OK: the page's save; a refused save keeps the dialog open.
    void accept() override;

private:
    Ref<CPropPageProcess> m_page;
    Ref<Sprocklet::Process> m_result;
};
