/*
 * Builds one set of proxy and news-interval fields and hosts it twice: in a modal preferences
 * dialog and on the middle page of a three-page wizard. Values travel in a NetworkAnswers struct:
 * Load copies it into the widgets, Save reads them back, checks them and tells the user about a
 * broken rule. The dialog starts from AnswersFromConfig and writes with ApplyAnswers once Save has
 * succeeded, while the wizard keeps its answers and turns them into a new Config in GetConfig.
 * NetworkFields holds plain pointers to widgets owned by their Qt parents, so it must not be used
 * after those parents are gone.
 */
#include "gui/shell/NetworkDialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "gui/shell/DialogSupport.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"

// ---- the shared fields ----

NetworkFields::NetworkFields(QWidget* parent, QLabel* intro, const QString& checkText, const QString& addressText,
                             const QString& portText, const QString& newsText)
    : window(parent) {
    // The validator only stops other characters from being typed. An empty text and a number of
    // any length still pass, so Save checks the range. The edit is the validator's parent and
    // frees it.
    auto digits = [](QLineEdit* edit) {
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    };
    check = new QCheckBox(checkText, parent);
    // The object names are the control ids in decimal, because Save finds the field to focus by
    // the id that a ValidationError carries.
    check->setObjectName(QString::number(IDC_USE_SYSTEM_PROXY));
    // The group only frames the proxy fields: its state never changes (a
    // disabled group box would disable the fields inside it).
    group = new QGroupBox("Custom Proxy Settings", parent);
    group->setObjectName(QString::number(IDC_PROXY_GROUP));
    address = new QLineEdit(group);
    address->setObjectName(QString::number(IDC_PROXY_ADDRESS));
    port = new QLineEdit(group);
    port->setObjectName(QString::number(IDC_PROXY_PORT));
    port->setMaximumWidth(80);
    digits(port);
    news = new QLineEdit(parent);
    news->setObjectName(QString::number(IDC_NEWS_INTERVAL));
    news->setMaximumWidth(60);
    digits(news);

    auto* grid = new QGridLayout(group);
    auto* addressLabel = new QLabel(addressText, group);
    addressLabel->setBuddy(address);
    auto* portLabel = new QLabel(portText, group);
    portLabel->setBuddy(port);
    grid->addWidget(addressLabel, 0, 0);
    grid->addWidget(address, 0, 1);
    grid->addWidget(portLabel, 1, 0);
    grid->addWidget(port, 1, 1, Qt::AlignLeft);

    auto* newsIntro = new QLabel(
        "Sprocklet checks for news and software updates at the interval below. Turning the check off is not "
        "advised.",
        parent);
    newsIntro->setWordWrap(true);
    auto* newsRow = new QHBoxLayout();
    auto* newsLabel = new QLabel(newsText, parent);
    newsLabel->setBuddy(news);
    newsRow->addWidget(newsLabel);
    newsRow->addWidget(news);
    newsRow->addWidget(new QLabel("minutes(s).", parent));
    newsRow->addStretch(1);

    auto* layout = new QVBoxLayout(parent);
    // Without an intro the check box is simply the first row.
    if (intro) {
        intro->setWordWrap(true);
        layout->addWidget(intro);
    }
    layout->addWidget(check);
    layout->addWidget(group);
    layout->addWidget(newsIntro);
    layout->addLayout(newsRow);
    layout->addStretch(1);
    // The clicked signal comes from the user's click and not from setChecked, which is why Load
    // calls UpdateEnabled itself.
    QObject::connect(check, &QCheckBox::clicked, parent, [this] { UpdateEnabled(); });
}

void NetworkFields::Load(const NetworkAnswers& answers) {
    address->setText(ToQString(answers.proxyAddress));
    port->setText(QString::number(answers.proxyPort));
    check->setChecked(answers.useSystemSettings);
    news->setText(QString::number(answers.newsInterval));
    UpdateEnabled();
}

bool NetworkFields::Save(NetworkAnswers& answers) {
    // The fields are read into a copy, so a number refused by DdxShortField leaves the caller's
    // answers as they were. The proxy fields are read even while disabled, which keeps a typed
    // address and port when the system settings are chosen.
    NetworkAnswers read = answers;
    read.proxyAddress = FromQString(address->text());
    if (!DdxShortField(port, read.proxyPort, 0, 32767)) return false;
    read.useSystemSettings = check->isChecked();
    if (!DdxShortField(news, read.newsInterval, 0, 32767)) return false;
    ValidationError error = ValidateNetworkAnswers(read);
    // From here on the caller holds what was entered, even if a rule is broken and false is
    // returned. Callers must go by the return value before they use the answers.
    answers = read;
    if (error.textId) {
        GetPrompter().MessageBox(LoadResourceString(error.textId), LoadResourceString(IDS_VALIDATION),
                                 MB_ICONWARNING);
        // An id that matches no widget under the parent leaves the focus where it is.
        if (QWidget* field = window->findChild<QWidget*>(QString::number(error.controlId))) field->setFocus();
        return false;
    }
    return true;
}

void NetworkFields::UpdateEnabled() {
    bool custom = !check->isChecked();
    address->setEnabled(custom);
    port->setEnabled(custom);
}

// ---- preferences ----

CPreferencesDlg::CPreferencesDlg(QWidget* parent, Ref<Config> config)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), CWindowEx(this, false),
      m_config(config) {
    setObjectName("261");
    setWindowTitle("Sprocklet Preferences");
    auto* body = new QWidget(this);
    auto* intro = new QLabel(
        "Below is where you decide how Sprocklet connects to the Internet. If you are unsure of your proxy "
        "settings your best bet is to use your system proxy settings.",
        body);
    m_fields = std::make_unique<NetworkFields>(body, intro, "&Use System proxy settings", "Proxy Server &Address :",
                                 "Proxy Server &Port :", "&Check for news every :");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(body);
    layout->addWidget(buttons);
    resize(520, 340);
    // The fields must exist before Load, which writes straight into the widgets.
    m_answers = AnswersFromConfig(m_config);
    m_fields->Load(m_answers);
}

// When Save refuses, QDialog::accept is not reached and the dialog stays open. The Config is
// written before the dialog closes, so it is up to date when exec returns; Cancel goes to reject
// and writes nothing.
void CPreferencesDlg::accept() {
    if (!m_fields->Save(m_answers)) return;
    ApplyAnswers(m_config, m_answers);
    QDialog::accept();
}

void ShowPreferences(QWidget* parent, Ref<Config> config) {
    CPreferencesDlg dialog(parent, config);
    dialog.exec();
}

// ---- startup wizard ----

namespace {

class TextPage : public QWizardPage {
public:
    TextPage(unsigned titleId, unsigned textId, int controlId) {
        setTitle(ToQString(LoadResourceString(titleId)));
        auto* text = new QLabel(ToQString(LoadResourceString(textId)), this);
        text->setObjectName(QString::number(controlId));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(text, 1);
    }
};

}  // namespace

// This class stands outside the unnamed namespace because CStartupWizard names it as a friend at
// global scope. Through that friendship it fills the wizard's m_fields and m_answers.
class NetworkPage : public QWizardPage {
public:
    explicit NetworkPage(CStartupWizard* wizard) : m_wizard(wizard) {
        setTitle(ToQString(LoadResourceString(IDS_NETWORK_PAGE)));
        auto* intro = new QLabel(ToQString(LoadResourceString(IDS_NETWORK_TEXT)), this);
        intro->setObjectName("1147");
        wizard->m_fields = std::make_unique<NetworkFields>(this, intro, "Use System proxy settings",
                                             "&Proxy Server Address :", "&Proxy Server Port :",
                                             "Check for news every :");
    }
    // QWizard calls this when the page is entered by Next, so the fields show the wizard's current
    // answers.
    void initializePage() override { m_wizard->m_fields->Load(m_wizard->m_answers); }
    // Returning false keeps the wizard on this page.
    bool validatePage() override { return m_wizard->m_fields->Save(m_wizard->m_answers); }
    // Back to this page shows what was entered, not the start values.
    void cleanupPage() override {}

private:
    CStartupWizard* m_wizard;
};

CStartupWizard::CStartupWizard(QWidget* parent) : QWizard(parent) {
    setObjectName("StartupWizard");
    setWindowTitle(ToQString(LoadResourceString(IDS_STARTUP_WIZARD)));
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    setOption(QWizard::NoBackButtonOnLastPage, true);
    setPixmap(QWizard::LogoPixmap, QIcon(":/icons/IDI_COMPANY.svg").pixmap(48, 48));
    // The wizard takes ownership of the pages. With no nextId override, Next goes to the next
    // higher page id, so the order of the enum values 0, 1, 2 is the order of the pages.
    setPage(WelcomePageId, new TextPage(IDS_WELCOME_PAGE, IDS_WELCOME_TEXT, 1148));
    setPage(NetworkPageId, new NetworkPage(this));
    setPage(FinishedPageId, new TextPage(IDS_FINISHED_PAGE, IDS_FINISHED_TEXT, 261));
    setStartId(WelcomePageId);
    resize(600, 460);
}

// Each call makes a separate Config. The answers are final only once the network page has been
// validated; before that this uses their start values.
Ref<Config> CStartupWizard::GetConfig() const {
    Ref<Config> config = new Config();
    config->SetProxyConfig(ProxyFromAnswers(m_answers));
    config->NewsUpdateFreq = m_answers.newsInterval;
    return config;
}
