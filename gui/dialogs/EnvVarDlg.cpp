/*
 * Shows one environment variable in two fields and writes them back when the name passes its
 * check. The constructor fills the fields from the variable and names each control after its id,
 * which is how accept() finds the fields again. Until accept() stores the input, the variable
 * keeps its old name and value, so a cancelled dialog leaves it unchanged.
 */
#include "gui/dialogs/EnvVarDlg.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/editor/core/ProgramRules.h"
#include "gui/shell/DialogSupport.h"
#include "gui/shell/core/Prompter.h"

CEnvVarDlg::CEnvVarDlg(QWidget* parent, Ref<Sprocklet::EnvironmentVariable> variable)
    : QDialog(parent), CWindowEx(this, false), m_variable(variable) {
    setObjectName(QString::number(IDD));
    setWindowTitle("Environment Variable");
    auto* text = new QLabel("Enter the name and the value of the Environment Variable", this);
    text->setObjectName(QString::number(IDC_TEXT));
    auto* name = new QLineEdit(ToQString(variable->Name), this);
    name->setObjectName(QString::number(IDC_NAME));
    auto* value = new QLineEdit(ToQString(variable->Value), this);
    value->setObjectName(QString::number(IDC_VALUE));
    value->setMinimumWidth(320);
    auto* form = new QFormLayout();
    auto* nameLabel = new QLabel("&Name:", this);
    nameLabel->setBuddy(name);
    auto* valueLabel = new QLabel("&Value:", this);
    valueLabel->setBuddy(value);
    form->addRow(nameLabel, name);
    form->addRow(valueLabel, value);
    QHBoxLayout* buttons = OkCancelRow(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(form);
    layout->addLayout(buttons);
}

void CEnvVarDlg::accept() {
    TString<wchar_t> name = FromQString(findChild<QLineEdit*>(QString::number(IDC_NAME))->text());
    TString<wchar_t> value = FromQString(findChild<QLineEdit*>(QString::number(IDC_VALUE))->text());
    // A result of 0 means the name may be used; another number is the id of the message to show.
    // Returning before QDialog::accept() keeps the dialog open with the typed text, so the user
    // can correct it.
    if (unsigned message = program_rules::CheckVariableName(name)) {
        MessageBoxId(message, 0, MB_ICONERROR);
        return;
    }
    m_variable->Name = name;
    m_variable->Value = value;
    QDialog::accept();
}

bool CEnvVarDlg::Edit(QWidget* parent, Ref<Sprocklet::EnvironmentVariable> variable) {
    CEnvVarDlg dialog(parent, variable);
    return dialog.exec() == QDialog::Accepted;
}
