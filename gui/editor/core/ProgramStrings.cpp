/*
 * Supplies the texts for the string ids used by the program, process and pop-up rule pages. One
 * table pairs each id with its text, and a registrar object at namespace scope receives that table
 * during static initialization, so no function here has to be called.
 */
#include "gui/editor/core/ProgramStrings.h"

#include "gui/shell/core/Strings.h"

using namespace program_strings;

namespace {

// The priority, program type, window state and group texts also stand as literals in the choice
// tables of process_rules, so a change of wording has to be made in both places.
const StringRow kRows[] = {
    {IDS_VARIABLE_DELETE_CONFIRM, L"Are you sure you want to delete the selected variables(s)?"},
    {IDS_VARIABLE_EMPTY_NAME, L"Empty Variable names are not allowed"},
    {IDS_POPUP_NEEDS_TITLE_OR_CONTENT, L"Please enter a Title or Content"},
    {IDS_POPUP_EMPTY_RESPONSE, L"Empty Responses are not allowed"},
    {IDS_ALL_FILES, L"All Files"},
    {IDS_EXECUTABLE_FILES, L"Programs"},
    {IDS_CONFIRM_DELETE_CAPTION, L"Confirm Delete"},
    {IDS_PROGRAM_DELETE_CONFIRM, L"Are you sure you want to delete the selected program(s)?"},
    {IDS_POPUP_DELETE_CONFIRM, L"Are you sure you want to delete the selected popup rule(s)?"},
    {IDS_CONFIRM_CLONE_CAPTION, L"Confirm Clone"},
    {IDS_PROGRAM_CLONE_CONFIRM, L"Are you sure you want to clone the selected programs(s)?"},
    {IDS_PRIORITY_IDLE, L"Idle"},
    {IDS_PRIORITY_BELOW_NORMAL, L"Below Normal"},
    {IDS_PRIORITY_NORMAL, L"Normal"},
    {IDS_PRIORITY_ABOVE_NORMAL, L"Above Normal"},
    {IDS_PRIORITY_HIGH, L"High"},
    {IDS_PRIORITY_REALTIME, L"Realtime"},
    {IDS_WINDOWED_APPLICATION, L"X11 or Background Application"},
    {IDS_CONSOLE_APPLICATION, L"Console Application"},
    {IDS_SHOW_VISIBLE, L"Normal"},
    {IDS_SHOW_HIDDEN, L"Hidden"},
    {IDS_SHOW_MINIMIZED, L"Minimized"},
    {IDS_SHOW_FORCE_MINIMIZED, L"Force Minimized"},
    {IDS_SHOW_MAXIMIZED, L"Maximized"},
    {IDS_GROUP_GLOBAL, L"GLOBAL"},
    {IDS_GROUP_LOCAL, L"LOCAL"},
    {IDS_COLUMN_CONTENT, L"Content"},
    {IDS_COLUMN_MODIFIED, L"Modified"},
    {IDS_COLUMN_NAME, L"Name"},
    {IDS_COLUMN_PATH, L"Path"},
    {IDS_COLUMN_RESPONSE, L"Response"},
    {IDS_COLUMN_SIZE, L"Size"},
    {IDS_COLUMN_TITLE, L"Title"},
    {IDS_COLUMN_TYPE, L"Type"},
    {IDS_COLUMN_VALUE, L"Value"},
};

// Defined after kRows because objects in one file are initialized in order; the table has static
// storage, so it stays valid for the whole run.
StringTableRegistrar kRegistrar(kRows);

}  // namespace
