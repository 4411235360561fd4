#include "gui/shell/DialogSupport.h"

#include <QApplication>
#include <QPushButton>

#include "gui/shell/WindowEx.h"
#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"

int FillComboFromTable(QComboBox* combo, const ComboEntry* table, int count, int selectedData, bool sorted) {
    for (int i = 0; i < count; ++i) {
        QString text = table[i].stringId ? ToQString(LoadResourceString(table[i].stringId))
                                         : QString::fromWCharArray(table[i].text ? table[i].text : L"");
        int at = combo->count();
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
    if (value.IsEmpty()) {
        combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
        return true;
    }
    return false;
}

bool DdxShortField(QLineEdit* edit, int16_t& value, int min, int max) {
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
    cancel->setAutoDefault(false);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    return buttons;
}
