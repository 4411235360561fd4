// The two windows that ask how the application reaches the Internet and how
// often it checks for news: the startup wizard of the first start
// (CStartupWizard: Welcome, Network, Finished) and the preferences dialog
// (CPreferencesDlg). Both show the same fields (NetworkFields); the rules are
// FrameRules' NetworkAnswers.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QWizard>
#include <memory>

#include "gui/shell/WindowEx.h"
#include "gui/shell/core/FrameRules.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;

// The proxy and news fields on a page or dialog (ids 1025, 1140, 1141, 1142,
// group 1149).
class NetworkFields {
public:
    // Builds the fields into the parent's new layout below intro.
    NetworkFields(QWidget* parent, QLabel* intro, const QString& checkText, const QString& addressText,
                  const QString& portText, const QString& newsText);

    void Load(const NetworkAnswers& answers);
    // Reads the fields (a text that is no number beeps and takes the focus, a
    // number out of range is refused silently: false), then validates; a
    // broken rule is shown captioned "Validation" and gives false.
    bool Save(NetworkAnswers& answers);
    // The proxy edits follow the check box.
    void UpdateEnabled();

    QCheckBox* check;
    QGroupBox* group;
    QLineEdit* address;
    QLineEdit* port;
    QLineEdit* news;
    QWidget* window;
};

class CPreferencesDlg : public QDialog, public CWindowEx {
public:
    CPreferencesDlg(QWidget* parent, Ref<Config> config);
    void accept() override;
    NetworkFields& Fields() { return *m_fields; }

private:
    Ref<Config> m_config;
    NetworkAnswers m_answers;
    std::unique_ptr<NetworkFields> m_fields;
};

// Runs the preferences dialog over the settings; the changes (if any) are
// in the Config when it returns.
void ShowPreferences(QWidget* parent, Ref<Config> config);

class CStartupWizard : public QWizard {
public:
    enum Page { WelcomePageId = 0, NetworkPageId = 1, FinishedPageId = 2 };

    explicit CStartupWizard(QWidget* parent = nullptr);

    // The answers of the network page (after Finish).
    const NetworkAnswers& GetAnswers() const { return m_answers; }
    // A new Config with its defaults, the proxy and the news interval of the
    // answers.
    Ref<Config> GetConfig() const;
    NetworkFields& Fields() { return *m_fields; }

private:
    friend class NetworkPage;
    NetworkAnswers m_answers;
    std::unique_ptr<NetworkFields> m_fields;
};
