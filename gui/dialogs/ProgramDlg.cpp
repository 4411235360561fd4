/*
 * Wraps the process page in a modal dialog with OK and Cancel. The static functions choose the
 * process to edit, a new one or a copy, and run the dialog. On OK the page saves first, and only
 * then is its process kept as the result.
 */
#include "gui/dialogs/ProgramDlg.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/shell/DialogSupport.h"
#include "gui/shell/core/Prompter.h"

CProgramDlg::CProgramDlg(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                         Ref<Sprocklet::Process> process)
    : QDialog(parent), CWindowEx(this, false), m_page(new CPropPageProcess(process)) {
    setObjectName(QString::number(IDD));
    setWindowTitle("Program");
    m_page->Create(this, proxy, host.ToUtf8(), Ref<Sprocklet::Daemon>());
    QHBoxLayout* buttons = OkCancelRow(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    if (QWidget* page = m_page->GetWindow()) layout->addWidget(page, 1);
    layout->addLayout(buttons);
    m_page->Show();
    resize(sizeHint().expandedTo(QSize(520, 480)));
}

CProgramDlg::~CProgramDlg() = default;

void CProgramDlg::accept() {
    bool saved = false;
    try {
        saved = m_page->Save();
    } catch (DDX_ValidationException& e) {
        MessageBox(e.text, TString<wchar_t>(L"Validation"), MB_ICONWARNING);
    }
    if (!saved) return;
    m_result = m_page->GetProcess();
    QDialog::accept();
}

Ref<Sprocklet::Process> CProgramDlg::CreateNew(QWidget* parent, Ref<KestrevaneProxy> proxy,
                                               const TString<wchar_t>& host) {
    CProgramDlg dialog(parent, proxy, host, new Sprocklet::Process());
    return dialog.exec() == QDialog::Accepted ? dialog.GetResult() : Ref<Sprocklet::Process>();
}

Ref<Sprocklet::Process> CProgramDlg::Modify(QWidget* parent, Ref<KestrevaneProxy> proxy, const TString<wchar_t>& host,
                                            Ref<Sprocklet::Process> process) {
    // The copy is made by way of XML into a new process, so edits on the page cannot reach the
    // caller's object. An empty reference starts from a new process.
    Ref<Sprocklet::Process> copy =
        process ? SerializableObject::CloneByXml<Sprocklet::Process>(process.Get(), new Sprocklet::Process())
                : Ref<Sprocklet::Process>(new Sprocklet::Process());
    // A failed copy looks like Cancel to the caller: an empty reference, with no dialog shown.
    if (!copy) return Ref<Sprocklet::Process>();
    CProgramDlg dialog(parent, proxy, host, copy);
    return dialog.exec() == QDialog::Accepted ? dialog.GetResult() : Ref<Sprocklet::Process>();
}
