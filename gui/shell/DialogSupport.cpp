/*
 * Fills combo boxes, moves values between controls and variables, and names inputs for screen
 * readers. The exchange functions that take a save flag read the control when it is true and set
 * it when it is false; their result says whether the exchange worked, so a caller can stop at the
 * first failure. Item data is kept as an int beside each text, which lets a selection be found
 * again whatever order sorting gave the items.
 */
#include "gui/shell/DialogSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>

#include "gui/shell/WindowEx.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"

int FillComboFromTable(QComboBox* combo, const ComboEntry* table, int count, int selectedData, bool sorted) {
    for (int i = 0; i < count; ++i) {
        QString text = table[i].stringId ? ToQString(LoadResourceString(table[i].stringId))
                                         : QString::fromWCharArray(table[i].text ? table[i].text : L"");
        int at = combo->count();
        // Searches for the first item that sorts after the text; equal texts keep their table
        // order because the comparison also passes over them. With "Beta" already there, "alpha"
        // stops at 0 and goes in front.
        if (sorted) {
            at = 0;
            while (at < combo->count() && QString::compare(combo->itemText(at), text, Qt::CaseInsensitive) <= 0) ++at;
        }
        combo->insertItem(at, text, table[i].data);
    }
    // Inserting into an empty combo selects its first item: no selection is
    // meant until one is chosen.
    combo->setCurrentIndex(-1);
    if (selectedData != -1) {
        int index = combo->findData(selectedData);
        if (index >= 0) SetComboSelection(combo, index);
    }
    return count;
}

void SetComboSelection(QComboBox* combo, int index) { combo->setCurrentIndex(index); }

bool DdxComboItemData(QComboBox* combo, int& value, bool save) {
    if (save) {
        int index = combo->currentIndex();
        value = index < 0 ? -1 : combo->itemData(index).toInt();
        return true;
    }
    int index = combo->findData(value);
    if (index < 0) {
        // A value without an item clears the selection, so a later save gives -1 and not the item
        // chosen before.
        combo->setCurrentIndex(-1);
        return false;
    }
    combo->setCurrentIndex(index);
    return true;
}

bool DdxComboText(QComboBox* combo, TString<wchar_t>& value, bool save) {
    if (save) {
        int index = combo->currentIndex();
        if (index < 0) return false;
        value = FromQString(combo->itemText(index));
        return true;
    }
    int index = combo->findText(ToQString(value), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        combo->setCurrentIndex(index);
        return true;
    }
    // Reached only when no item has an empty text. Any other unmatched text fails below and,
    // unlike in DdxComboItemData, leaves the selection as it was.
    if (value.IsEmpty()) {
        combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
        return true;
    }
    return false;
}

bool DdxShortField(QLineEdit* edit, int16_t& value, int min, int max) {
    // Parsed into a local, so value keeps its old content unless the field is accepted.
    int16_t parsed = 0;
    switch (ParseShortField(FromQString(edit->text()), min, max, &parsed)) {
    case FieldResult::Ok:
        value = parsed;
        return true;
    case FieldResult::NotANumber:
        QApplication::beep();
        edit->setFocus();
        edit->selectAll();
        return false;
    case FieldResult::OutOfRange:
        return false;
    }
    return false;
}

QHBoxLayout* OkCancelRow(QDialog* dialog) {
    auto* ok = new QPushButton("OK", dialog);
    ok->setObjectName(QString::number(IDOK));
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", dialog);
    cancel->setObjectName(QString::number(IDCANCEL));
    // Otherwise Cancel would become the default button while it has the focus, and Enter would
    // press it.
    cancel->setAutoDefault(false);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    return buttons;
}

namespace {

// A label's text as a name: without its mnemonic '&' and the " :" after it.
QString NameOfLabel(const QString& text) {
    QString name = text;
    name.remove('&');
    name = name.trimmed();
    if (name.endsWith(':')) name.chop(1);
    // The second trim is for a space before the colon: "&Port :" is "Port " at this point.
    return name.trimmed();
}

}  // namespace

void NameInputsForScreenReaders(QWidget* window, const QString& fallback) {
    if (!window) return;
    // The labels' buddies, wherever the label stands.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        QWidget* buddy = label->buddy();
        if (!buddy || !buddy->accessibleName().isEmpty()) continue;
        bool list = qobject_cast<QAbstractItemView*>(buddy) != nullptr;
        // A label beside its input in the same parent is found by the
        // screen reader itself, except for a list.
        if (!list && buddy->parentWidget() == label->parentWidget()) continue;
        QString name = NameOfLabel(label->text());
        if (!name.isEmpty()) buddy->setAccessibleName(name);
    }
    // Lists without a label.
    auto lists = [](QWidget* in) {
        QList<QAbstractItemView*> found;
        // A view's header is an item view too; counted, it would make a lone list in a group box
        // look like two.
        for (QAbstractItemView* view : in->findChildren<QAbstractItemView*>())
            if (!view->inherits("QHeaderView")) found.push_back(view);
        return found;
    };
    for (QAbstractItemView* view : lists(window)) {
        if (!view->accessibleName().isEmpty()) continue;
        // A list inside another list's parts (a combo's popup) is not the window's.
        if (view->parentWidget() && view->parentWidget()->inherits("QComboBoxPrivateContainer")) continue;
        QString name;
        // A tab's page is a child of the stack inside the tab widget, so each ancestor is tested
        // for a stack as parent and a tab widget as grandparent. The climb ends at the innermost
        // tab that gives a name.
        for (QWidget* up = view; up && up != window && name.isEmpty(); up = up->parentWidget()) {
            QWidget* page = up->parentWidget();
            auto* stack = page ? qobject_cast<QStackedWidget*>(page) : nullptr;
            auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
            if (tabs && tabs->indexOf(up) >= 0) name = NameOfLabel(tabs->tabText(tabs->indexOf(up)));
        }
        if (name.isEmpty()) {
            if (auto* group = qobject_cast<QGroupBox*>(view->parentWidget())) {
                // With two lists in the box its title would name both alike, so they go on to the
                // fallback.
                if (lists(group).size() == 1) name = NameOfLabel(group->title());
            }
        }
        if (name.isEmpty()) name = fallback;
        if (!name.isEmpty()) view->setAccessibleName(name);
    }
}
