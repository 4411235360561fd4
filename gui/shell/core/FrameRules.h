// The decisions of the main frame and its dialogs that need no window: the
// number fields of the dialogs (read strictly, kept in 16 bits), the network
// answers of the startup wizard and the preferences, the enabled state of the
// connection and computer commands, tool tips, the connection dialog's
// fields, and the About box's text.
#pragma once

#include <QRect>
#include <cstdint>

#include "gui/shell/core/AppVersion.h"
#include "gui/shell/core/Config.h"

// ---- the frame's place ----

// The main frame on the screen's free area: 90 % of its height, 4/3 of that
// as width (at most the area's width), centred.
QRect MainFrameGeometry(const QRect& available);

// ---- number fields ----

enum class FieldResult {
    Ok,
    NotANumber,  // beep and focus the field
    OutOfRange,  // silently refused
};

// A 16-bit signed field: the text is read as a 64-bit signed decimal
// (blanks around it allowed, nothing else), narrowed to its low 16 bits, and
// the narrowed value must lie in min..max. 70000 gives 4464; 40000 narrows
// to a negative value and is out of a 0..32767 range.
FieldResult ParseShortField(const TString<wchar_t>& text, int min, int max, int16_t* value);
// A 32-bit signed field read the same way (no narrowing below 32 bits).
FieldResult ParseIntField(const TString<wchar_t>& text, int64_t min, int64_t max, int32_t* value);

// ---- the network answers of the startup wizard and the preferences ----

struct NetworkAnswers {
    TString<wchar_t> proxyAddress;
    int16_t proxyPort = 0;
    bool useSystemSettings = true;  // "Use System proxy settings"
    int16_t newsInterval = 60;      // minutes
};

// The control ids of the fields.
enum NetworkControl {
    IDC_USE_SYSTEM_PROXY = 1025,
    IDC_PROXY_ADDRESS = 1140,
    IDC_PROXY_PORT = 1141,
    IDC_NEWS_INTERVAL = 1142,
    IDC_PROXY_GROUP = 1149,
};

struct ValidationError {
    unsigned textId = 0;  // 0: valid
    int controlId = 0;
};

// With a custom proxy, an empty address or a port of 0 is an error; then,
// whatever the proxy choice, a news interval outside 60..1440 becomes 60.
ValidationError ValidateNetworkAnswers(NetworkAnswers& answers);
// The proxy the answers choose: a custom proxy only when the system settings
// are not used and both address and port are given; else none.
Ref<ProxyConfig> ProxyFromAnswers(const NetworkAnswers& answers);
// The answers that show a Config (its proxy, its news interval).
NetworkAnswers AnswersFromConfig(Ref<Config> config);
// Stores the answers in the Config: its proxy (a new one, or none when the
// system settings are used) and its news interval.
void ApplyAnswers(Ref<Config> config, const NetworkAnswers& answers);

// ---- commands ----

struct CommandStates {
    bool restore = false, close = false, edit = false, remove = false;
    bool wake = false, sleep = false, restart = false, shutdown = false;
    bool session0 = false;
};

// proxy: the target item holds a connection; loggedOn, local (Address
// "127.0.0.1"): of that connection (true both without one). The services'
// desktop (session0) is never offered: services here have none of their own.
CommandStates ComputeCommandStates(bool proxy, bool loggedOn, bool local);

// The tool tip of a command: its string's text after the first line feed
// (the short name), else the whole text; at most 79 characters.
TString<wchar_t> CommandToolTip(unsigned commandId);
// The status-bar description: the text before the first line feed.
TString<wchar_t> CommandDescription(unsigned commandId);

// The question before a connection is deleted: its first line, then the
// connection's name with the server's address and port.
TString<wchar_t> DeleteConnectionQuestion(const TString<wchar_t>& name, const TString<wchar_t>& address, int32_t port);

// ---- the About box ----

// The about text from the version record: description, copyright, product
// version with the special build, build number.
TString<wchar_t> BuildAboutText();
// The product page address of the version record ("Comments").
TString<wchar_t> GetProductPageUrl();

// The User-Agent text of every HTTP request: "KVUI 64 <special>/M.m.b".
TString<char> BuildUserAgentText(const AppVersion& version);
