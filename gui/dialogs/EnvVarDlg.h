// The environment variable dialog: the Name and the Value of one variable.
// The variable is changed only when OK accepts the input (a name that is
// not empty; a name of blanks is accepted).
//
// User-interface thread only.
#pragma once

#include <QDialog>

#include "gui/shell/WindowEx.h"
#include "model/Environment.h"

class CEnvVarDlg : public QDialog, public CWindowEx {
public:
    enum { IDD = 220, IDC_TEXT = 1072, IDC_NAME = 1084, IDC_VALUE = 1085 };

    CEnvVarDlg(QWidget* parent, Ref<Sprocklet::EnvironmentVariable> variable);

    // Runs the dialog modally; true when OK changed the variable.
    static bool Edit(QWidget* parent, Ref<Sprocklet::EnvironmentVariable> variable);

    void accept() override;

private:
    Ref<Sprocklet::EnvironmentVariable> m_variable;
};
