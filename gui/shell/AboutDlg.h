// The About box: a banner across its top, the text of the program's version
// record (description, copyright, product version and release word, build
// number) and the maker's logo, which opens the product page.
//
// The controls are placed by hand and anchored: when the dialog grows to
// the banner's width and by the banner's height, the frame and the text
// widen and move down, OK keeps its place at the lower right, the logo at
// the lower left.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QImage>

#include "gui/shell/WindowEx.h"

class CAboutDlg : public QDialog, public CWindowEx {
public:
    enum Control { IDC_GROUP = 1137, IDC_TEXT = 1134, IDC_COMPANY = 1135 };
    // The client size before the banner is added.
    static constexpr int kBaseWidth = 346;
    static constexpr int kBaseHeight = 196;

    explicit CAboutDlg(QWidget* parent);

    const QImage& Banner() const { return m_banner; }
    // The logo was clicked: opens the product page of the version record.
    void OnCompanyClick();

    // Shows the dialog modally over the owner.
    static void Show(QWidget* owner);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage m_banner;
};
