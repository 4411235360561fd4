/*
 * Lays out the About box at a base size, enlarges it to make room for the banner image and then
 * locks the result. The anchors let the resize handler move and widen the controls, while painting
 * puts the banner into the strip gained at the top. The text is filled in last, and the logo
 * button passes the product page address to OpenWebAddress.
 */
#include "gui/shell/AboutDlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "gui/shell/Icons.h"
#include "gui/shell/core/FrameRules.h"
#include "gui/shell/core/Prompter.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), CWindowEx(this, false) {
    setObjectName("100");
    setWindowTitle("About Sprocklet");
    setFixedSize(kBaseWidth, kBaseHeight);
    // setFixedSize has pinned both the minimum and the maximum, so both are loosened here;
    // otherwise the later resize to the banner's size would be clamped to the base size.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(kBaseWidth, kBaseHeight);

    auto* group = new QGroupBox(this);
    group->setObjectName(QString::number(IDC_GROUP));
    group->setGeometry(7, 3, 331, 158);
    auto* text = new QLabel("<TEXT>", this);
    text->setObjectName(QString::number(IDC_TEXT));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setWordWrap(true);
    text->setGeometry(24, 19, 296, 127);
    auto* company = new QPushButton(this);
    company->setObjectName(QString::number(IDC_COMPANY));
    company->setFlat(true);
    company->setIcon(AppIcon("IDI_COMPANY"));
    company->setIconSize(QSize(32, 32));
    company->setCursor(Qt::PointingHandCursor);
    company->setToolTip(ToQString(GetProductPageUrl()));
    company->setGeometry(5, 160, 36, 36);
    auto* ok = new QPushButton("&OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    ok->setGeometry(252, 167, 87, 24);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(company, &QPushButton::clicked, this, [this] { OnCompanyClick(); });

    // The anchors are added while the controls still stand at their base coordinates, before the
    // banner changes the dialog's size.
    AddAnchor(IDC_GROUP, Anchor::Bottom | Anchor::Left | Anchor::Right);
    AddAnchor(IDC_TEXT, Anchor::Bottom | Anchor::Left | Anchor::Right);
    AddAnchor(1, Anchor::Bottom | Anchor::Right);
    AddAnchor(IDC_COMPANY, Anchor::Bottom | Anchor::Left);

    // The banner sets the width and adds its height above the controls.
    m_banner = QImage(AppIconPath("IDI_BANNER"));
    // A banner of 400 by 60 gives a dialog of 400 by 196 + 60 = 256. Without a banner the base
    // size stays.
    if (!m_banner.isNull()) resize(m_banner.width(), kBaseHeight + m_banner.height());
    setFixedSize(size());
    text->setText(ToQString(BuildAboutText()));
}

void CAboutDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    ResizeAnchored();
}

void CAboutDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    if (m_banner.isNull()) return;
    QPainter painter(this);
    painter.drawImage(0, 0, m_banner);
}

void CAboutDlg::OnCompanyClick() { OpenWebAddress(GetProductPageUrl()); }

void CAboutDlg::Show(QWidget* owner) {
    CAboutDlg dialog(owner);
    dialog.exec();
}
