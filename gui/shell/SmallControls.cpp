/*
 * Builds popup menus whose commands come back as numeric ids, shows a wait cursor for the length
 * of a scope and draws a label cut to its width. Appending to a menu makes the QMenu if there is
 * none, and the id stored in the action is read back once exec returns it. For the label,
 * ShownText is the one source: painting draws it, and comparing it with the full text decides the
 * tooltip and description, refreshed by SetText and by each resize.
 */
#include "gui/shell/SmallControls.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <algorithm>

CMenuEx::~CMenuEx() {
    // Sub-menus need their own deletion: addMenu in AppendSubMenu gives m_menu no ownership, so
    // each sub-menu object deletes its own QMenu.
    m_subMenus.RemoveAll();
    delete m_menu;
    m_menu = nullptr;
}

QMenu* CMenuEx::CreatePopupMenu() {
    delete m_menu;
    m_menu = new QMenu();
    return m_menu;
}

QAction* CMenuEx::AppendItem(unsigned id, const QString& text, bool checked, bool enabled) {
    if (!m_menu) CreatePopupMenu();
    QAction* action = m_menu->addAction(text);
    action->setData(id);
    if (checked) {
        action->setCheckable(true);
        action->setChecked(true);
    }
    action->setEnabled(enabled);
    return action;
}

void CMenuEx::AppendSeparator() {
    if (!m_menu) CreatePopupMenu();
    m_menu->addSeparator();
}

CMenuEx* CMenuEx::AppendSubMenu(const QString& text) {
    if (!m_menu) CreatePopupMenu();
    CMenuEx* sub = CreateEmpty();
    m_subMenus.Add(sub);
    QMenu* menu = sub->CreatePopupMenu();
    menu->setTitle(text);
    m_menu->addMenu(menu);
    return sub;
}

unsigned CMenuEx::TrackPopupMenu(const QPoint& globalPosition) {
    if (!m_menu) return 0;
    return CommandOf(m_menu->exec(globalPosition));
}

unsigned CMenuEx::CommandOf(const QAction* action) {
    if (!action) return 0;
    bool ok = false;
    // An action without data, such as a separator, fails the conversion and gives 0, so an item
    // appended with id 0 would look like no choice.
    unsigned id = action->data().toUInt(&ok);
    return ok ? id : 0;
}

CCursorEx::CCursorEx() { QApplication::setOverrideCursor(Qt::WaitCursor); }

CCursorEx::~CCursorEx() { QApplication::restoreOverrideCursor(); }

CElidedLabel::CElidedLabel(QWidget* parent) : QLabel(parent) {
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
}

void CElidedLabel::SetText(const QString& text) {
    if (text == this->text()) return;
    setText(text);
    UpdateWhole();
}

QRect CElidedLabel::TextArea() const { return contentsRect().adjusted(margin(), margin(), -margin(), -margin()); }

QString CElidedLabel::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(TextArea().width(), 0));
}

QSize CElidedLabel::minimumSizeHint() const {
    // The room of an ellipsis: the rest of the line goes to what is beside it.
    QSize least = QLabel::minimumSizeHint();
    int margins = contentsMargins().left() + contentsMargins().right() + 2 * margin();
    least.setWidth(fontMetrics().horizontalAdvance(QString(QChar(0x2026))) + margins);
    return least;
}

QSize CElidedLabel::sizeHint() const {
    QSize size = QLabel::sizeHint();
    size.setWidth(std::max(size.width(), minimumSizeHint().width()));
    return size;
}

void CElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    // Draws the cut text here instead of calling QLabel::paintEvent, which would paint the full
    // text without an ellipsis.
    style()->drawItemText(&painter, TextArea(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), ShownText(), foregroundRole());
}

void CElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    UpdateWhole();
}

void CElidedLabel::UpdateWhole() {
    QString whole = IsElided() ? text() : QString();
    // Comparing first avoids needless change events while a resize leaves the state as it was.
    if (toolTip() != whole) setToolTip(whole);
    if (accessibleDescription() != whole) setAccessibleDescription(whole);
}
