/*
 * Gives the service page its decisions as plain functions that take values and return values, with
 * no state kept between calls. The texts they refer to by id come from one table, registered while
 * the program's static objects are built. Validation stops at the first broken rule and returns it
 * with the control it concerns.
 */
#include "gui/editor/core/ServiceRules.h"

#include "gui/shell/core/Strings.h"
#include "model/Settings.h"

namespace {

const StringRow kRows[] = {
    {IDD_SERVICE_PAGE, L"Service"},
    {IDS_SERVICE_NAME_EMPTY, L"You need to specify a unique service name."},
    {IDS_SERVICE_NAME_SLASH, L"The service name cannot contain forward or back slashes."},
    {IDS_SERVICE_NAME_LONG, L"The service name cannot be greater than 256 characters long."},
    {IDS_SERVICE_DISPLAY_EMPTY, L"You need to specify a display name."},
    {IDS_SERVICE_EXECUTABLE_EMPTY, L"You need to specify a service executable."},
    {IDS_START_BOOT, L"Boot"},
    {IDS_START_AUTOMATIC, L"Automatic"},
    {IDS_START_DELAYED, L"Automatic (Delayed)"},
    {IDS_START_MANUAL, L"Manual"},
    {IDS_START_DISABLED, L"Disabled"},
};
StringTableRegistrar kRegistrar(kRows);

}  // namespace

std::vector<StartModeChoice> StartModeChoices(const wchar_t* version, bool driver) {
    std::vector<StartModeChoice> choices;
    // The table carries no count: it ends at the entry that has neither a text nor a string id.
    for (const Sprocklet::StartModeEntry* entry = Sprocklet::Settings::GetStartModeTable(version); entry->text || entry->stringId;
         ++entry) {
        if (entry->value == Sprocklet::Settings::StartBoot && !driver) continue;
        if (entry->value == Sprocklet::Settings::StartSystem) continue;
        TString<wchar_t> text = entry->stringId ? LoadResourceString(entry->stringId) : TString<wchar_t>();
        // The entry's own text stands in when it has no string id or when the id loads as empty.
        if (text.IsEmpty() && entry->text) text = entry->text;
        choices.push_back({text, entry->value});
    }
    return choices;
}

std::vector<TString<wchar_t>> LoadOrderGroupChoices(const std::vector<TString<wchar_t>>& groups) {
    std::vector<TString<wchar_t>> choices{TString<wchar_t>(L"")};
    choices.insert(choices.end(), groups.begin(), groups.end());
    return choices;
}

ServiceControlStates ServiceStates(bool runner, const TString<wchar_t>& name) {
    // The values follow the field order of the struct: a non-runner service named "Web" gives
    // {true, false, false, true}.
    return {!runner, runner, runner, !name.IsEmpty()};
}

ValidationError ValidateServiceFields(const ServiceFields& fields) {
    if (fields.name.IsEmpty()) return {IDS_SERVICE_NAME_EMPTY, IDC_SERVICE_NAME};
    const wchar_t* name = fields.name.GetString();
    for (const wchar_t* p = name; *p; ++p)
        if (*p == L'\\' || *p == L'/') return {IDS_SERVICE_NAME_SLASH, IDC_SERVICE_NAME};
    // Exactly 256 characters pass and 257 fail. The slash test ran first, so an overlong name that
    // also holds a slash is reported for the slash.
    if (fields.name.GetLength() > kMaxServiceName) return {IDS_SERVICE_NAME_LONG, IDC_SERVICE_NAME};
    if (fields.displayName.IsEmpty()) return {IDS_SERVICE_DISPLAY_EMPTY, IDC_SERVICE_DISPLAY_NAME};
    if (fields.executable.IsEmpty()) return {IDS_SERVICE_EXECUTABLE_EMPTY, IDC_SERVICE_EXECUTABLE};
    return {};
}
