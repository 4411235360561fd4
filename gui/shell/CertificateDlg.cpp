/*
 * Shows the facts of a certificate and turns the user's choice into a bool. The constructor builds
 * the whole dialog from the values passed in: a warning with the server and the reason, a form of
 * selectable values, and two buttons wired to accept and reject. Show runs it modally and reports
 * true for acceptance alone, so every other way of closing counts as a refusal.
 */
#include "gui/shell/CertificateDlg.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"

CCertificateDlg::CCertificateDlg(QWidget* parent, const TString<wchar_t>& server, const TString<wchar_t>& why,
                                 const Net::CertificateFacts& facts)
    : QDialog(parent), CWindowEx(this, false) {
    setObjectName(QString::number(IDS_CERTIFICATE));
    setWindowTitle(ToQString(LoadResourceString(IDS_CERTIFICATE)));
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    auto* text = new QLabel(ToQString(FormatResourceString(IDS_CERTIFICATE_UNTRUSTED, server.GetString(), why.GetString())),
                            this);
    text->setObjectName(QString::number(IDC_CERT_TEXT));
    text->setWordWrap(true);
    auto* top = new QHBoxLayout();
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(text, 1);

    auto* form = new QFormLayout();
    // Adds one labelled row and returns its value label, so that a caller can adjust it further,
    // as the fingerprint row does. The text can be selected with the mouse for copying.
    auto field = [&](int id, const char* label, const QString& value) {
        auto* shown = new QLabel(value, this);
        shown->setObjectName(QString::number(id));
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        shown->setWordWrap(true);
        form->addRow(label, shown);
        return shown;
    };
    field(IDC_CERT_SERVER, "Server:", ToQString(server));
    field(IDC_CERT_SUBJECT, "Subject:", QString::fromUtf8(facts.subject.GetString()));
    field(IDC_CERT_ISSUER, "Issuer:", QString::fromUtf8(facts.issuer.GetString()));
    field(IDC_CERT_VALID_FROM, "Valid from:", QString::fromUtf8(facts.notBefore.GetString()));
    field(IDC_CERT_VALID_UNTIL, "Valid until:", QString::fromUtf8(facts.notAfter.GetString()));
    // The fingerprint in two lines of 16 pairs, in a fixed-width font, so it
    // can be compared pair by pair.
    QString sha256 = QString::fromUtf8(facts.sha256.GetString());
    // Sixteen pairs of two digits, each with its separator, take 16 * 3 = 48 characters. A shorter
    // text stays on one line.
    if (sha256.size() > 48) sha256 = sha256.left(48) + "\n" + sha256.mid(48);
    QLabel* fingerprint = field(IDC_CERT_SHA256, "SHA-256 fingerprint:", sha256);
    // Wrapping is turned off again so that the inserted line break alone decides where the lines
    // split.
    fingerprint->setWordWrap(false);
    fingerprint->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    auto* trust = new QPushButton("&Trust this certificate", this);
    trust->setObjectName(QString::number(IDC_TRUST));
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName(QString::number(IDCANCEL));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // one of them. Both flags are cleared on both buttons to prevent that.
    for (QPushButton* button : {trust, cancel}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(trust, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(trust);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(6);
    layout->addLayout(form);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    // The focus starts on Cancel, so a stray press of the space bar refuses the certificate.
    cancel->setFocus();
}

bool CCertificateDlg::Show(QWidget* owner, const TString<wchar_t>& server, const TString<wchar_t>& why,
                           const Net::CertificateFacts& facts) {
    CCertificateDlg dialog(owner, server, why, facts);
    return dialog.exec() == QDialog::Accepted;
}
