// The service page's rules without a widget: the start modes it offers, the
// load-order groups, which controls are enabled, and the validation of the
// name, display name and executable.
#pragma once

#include <vector>

#include "Framework/String.h"
#include "gui/shell/core/FrameRules.h"

// The page's control ids.
enum ServicePageControl {
    IDD_SERVICE_PAGE = 106,
    IDC_SERVICE_NAME = 1009,
    IDC_SERVICE_DISPLAY_NAME = 1012,
    IDC_SERVICE_DESCRIPTION = 1019,
    IDC_SERVICE_ALLOW_PAUSE = 1027,
    IDC_SERVICE_PARAMETERS = 1031,
    IDC_SERVICE_EXECUTABLE = 1032,
    IDC_SERVICE_ALLOW_STOP = 1036,
    IDC_SERVICE_DESKTOP = 1037,
    IDC_SERVICE_START_MODE = 1053,
    IDC_SERVICE_LOAD_GROUP = 1056,
};

// The page's texts (registered with the string table).
enum ServiceStringId : unsigned {
    IDS_SERVICE_NAME_EMPTY = 2003,
    IDS_SERVICE_NAME_SLASH = 2004,
    IDS_SERVICE_NAME_LONG = 2005,
    IDS_SERVICE_DISPLAY_EMPTY = 2006,
    IDS_SERVICE_EXECUTABLE_EMPTY = 2007,
    IDS_START_BOOT = 2093,
    IDS_START_AUTOMATIC = 2094,
    IDS_START_DELAYED = 2095,
    IDS_START_MANUAL = 2096,
    IDS_START_DISABLED = 2097,
};

// The longest service name, in characters.
constexpr size_t kMaxServiceName = 256;

struct StartModeChoice {
    TString<wchar_t> text;
    int32_t value;
};
// The start modes offered, in order: the table for the server's system
// version (a version of 6.0 or more, read as a leading decimal number,
// offers "Automatic (Delayed)"; no version gives the table without it),
// with "Boot" only for a driver. "System" is never offered.
std::vector<StartModeChoice> StartModeChoices(const wchar_t* version, bool driver);

// The load-order group list: an empty entry (no group) first, then the
// server's groups in the order given.
std::vector<TString<wchar_t>> LoadOrderGroupChoices(const std::vector<TString<wchar_t>>& groups);

// Which controls the page enables: Parameters only for a service that is not
// a runner service, Allow Pause and Allow Stop only for a runner service; the
// name can be typed only while it is empty.
struct ServiceControlStates {
    bool parametersEnabled;
    bool pauseEnabled;
    bool stopEnabled;
    bool nameReadOnly;
};
ServiceControlStates ServiceStates(bool runner, const TString<wchar_t>& name);

// The fields the rules judge, in the order the rules run: a name (not
// empty, no '\' and no '/', at most 256 characters), a display name and an
// executable (not empty). The first broken rule's text and control; textId 0
// when every rule holds.
struct ServiceFields {
    TString<wchar_t> name;
    TString<wchar_t> displayName;
    TString<wchar_t> executable;
};
ValidationError ValidateServiceFields(const ServiceFields& fields);
