// The routines the application's dialogs share: combo boxes filled from
// tables and exchanged by item data or by text, number fields read strictly
// (a text that is no number beeps and takes the focus, a number out of range
// is refused silently).
//
// User-interface thread only.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>

#include "Framework/Serializable.h"
#include "gui/shell/core/FrameRules.h"

// One entry of a combo table: a string id (0: the text), a text, the data.
struct ComboEntry {
    unsigned stringId;
    const wchar_t* text;
    int data;
};

// Adds one item per entry (the string of the id when it is not 0, else the
// text) with its data; a sorted combo keeps its items in alphabetical order
// (ignoring case) whatever the table order. The item whose data equals
// selectedData (unless -1) is selected. Returns the number of entries.
int FillComboFromTable(QComboBox* combo, const ComboEntry* table, int count, int selectedData, bool sorted);
// Selects the item (-1: none).
void SetComboSelection(QComboBox* combo, int index);

// Gives the inputs of the window that a screen reader would find without a
// name one from what the window shows beside them: a list (whose own name
// is all a screen reader reads of it) and an input whose label stands in
// another layout box are named by the label that names them as its buddy;
// a list without one by its tab's text, or by the group box it is alone in,
// or else by fallback. Names set before are kept. Call once the controls
// are made.
void NameInputsForScreenReaders(QWidget* window, const QString& fallback);

// Data exchange of a combo by item data: save gives the selected item's
// data (-1 with none); load selects the first item with that data and fails
// when there is none.
bool DdxComboItemData(QComboBox* combo, int& value, bool save);
// By text: save gives the selected item's text and fails with none; load
// selects the first item of exactly that text; an empty text that matches
// nothing selects the first item; a text that matches nothing fails.
bool DdxComboText(QComboBox* combo, TString<wchar_t>& value, bool save);

// Saves a 16-bit number field (ParseShortField); a text that is no number
// beeps and puts the focus on the field; false when the value was not taken.
bool DdxShortField(QLineEdit* edit, int16_t& value, int min, int max);

// The row of a dialog's OK (the default button, IDOK) and Cancel (IDCANCEL)
// buttons at its right end, wired to accept and reject.
QHBoxLayout* OkCancelRow(QDialog* dialog);
