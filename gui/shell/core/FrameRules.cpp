/*
 * Holds the main frame's and its dialogs' rules as functions over plain values, so that they work
 * without a window. Dialog text passes through one strict number parser and then a range check.
 * Network answers are filled from a Config, validated, and stored back under the Config's lock.
 * The rest derives command states and builds texts from string resources and the version record.
 */
#include "gui/shell/core/FrameRules.h"

#include <cerrno>
#include <cstdlib>

#include "Framework/Version.h"
#include "gui/shell/core/Strings.h"

namespace {

// The text as a 64-bit signed decimal: optional blanks, an optional sign,
// digits, optional blanks; false for anything else or an overflow.
bool ParseInt64(const TString<wchar_t>& text, int64_t* value) {
    std::string narrow = text.ToUtf8().GetString();
    size_t begin = narrow.find_first_not_of(" \t");
    size_t end = narrow.find_last_not_of(" \t");
    if (begin == std::string::npos) return false;
    std::string digits = narrow.substr(begin, end - begin + 1);
    size_t at = (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
    // Refuses a lone sign, which the digit loop below would let through because it would have
    // nothing to check.
    if (at >= digits.size()) return false;
    for (size_t i = at; i < digits.size(); ++i)
        if (digits[i] < '0' || digits[i] > '9') return false;
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    long long parsed = strtoll(digits.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    *value = parsed;
    return true;
}

}  // namespace

// An area of 1920 x 1080 gives height 972 and width 1296, placed at offsets 312 and 54. On an area
// of 800 x 1000 the width of 1200 is cut to 800 while the height stays 900, so the 4/3 ratio is
// given up there.
QRect MainFrameGeometry(const QRect& available) {
    int height = available.height() * 9 / 10;
    int width = static_cast<int>(height * 4LL / 3);
    if (width > available.width()) width = available.width();
    return QRect(available.x() + (available.width() - width) / 2, available.y() + (available.height() - height) / 2,
                 width, height);
}

FieldResult ParseShortField(const TString<wchar_t>& text, int min, int max, int16_t* value) {
    int64_t wide = 0;
    if (!ParseInt64(text, &wide)) return FieldResult::NotANumber;
    int16_t narrowed = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(wide) & 0xFFFF));
    // The range applies to the narrowed value: 65616 becomes 80 and passes 0..32767. The output is
    // written only on Ok, so a refused text leaves the caller's value as it was.
    if (narrowed < min || narrowed > max) return FieldResult::OutOfRange;
    *value = narrowed;
    return FieldResult::Ok;
}

FieldResult ParseIntField(const TString<wchar_t>& text, int64_t min, int64_t max, int32_t* value) {
    int64_t wide = 0;
    if (!ParseInt64(text, &wide)) return FieldResult::NotANumber;
    // The bounds must themselves fit in 32 bits, or the cast below could change a value that
    // passed.
    if (wide < min || wide > max) return FieldResult::OutOfRange;
    *value = static_cast<int32_t>(wide);
    return FieldResult::Ok;
}

// Reports the first problem only, address before port, with the control it belongs to. An error
// returns before the interval is adjusted, so the answers are then unchanged.
ValidationError ValidateNetworkAnswers(NetworkAnswers& answers) {
    ValidationError error;
    if (!answers.useSystemSettings) {
        if (answers.proxyAddress.IsEmpty()) {
            error.textId = IDS_PROXY_SERVER_EMPTY;
            error.controlId = IDC_PROXY_ADDRESS;
            return error;
        }
        if (answers.proxyPort == 0) {
            error.textId = IDS_PROXY_PORT_ZERO;
            error.controlId = IDC_PROXY_PORT;
            return error;
        }
    }
    // An interval out of range is reset, not clamped: 1441 becomes 60, not 1440.
    if (answers.newsInterval < 60 || answers.newsInterval > 1440) answers.newsInterval = 60;
    return error;
}

Ref<ProxyConfig> ProxyFromAnswers(const NetworkAnswers& answers) {
    if (answers.useSystemSettings || answers.proxyAddress.IsEmpty() || answers.proxyPort == 0)
        return Ref<ProxyConfig>();
    Ref<ProxyConfig> proxy = new ProxyConfig();
    proxy->Server = answers.proxyAddress;
    proxy->Port = answers.proxyPort;
    return proxy;
}

// An empty proxy reference in the Config means the system settings; address and port then keep
// their empty defaults.
NetworkAnswers AnswersFromConfig(Ref<Config> config) {
    NetworkAnswers answers;
    Ref<ProxyConfig> proxy = config->GetProxyConfig();
    answers.useSystemSettings = !proxy;
    if (proxy) {
        answers.proxyAddress = proxy->Server;
        answers.proxyPort = static_cast<int16_t>(proxy->Port);
    }
    answers.newsInterval = static_cast<int16_t>(config->GetNewsUpdateFreq());
    return answers;
}

// Stores the answers as they are, so ValidateNetworkAnswers has to run first.
void ApplyAnswers(Ref<Config> config, const NetworkAnswers& answers) {
    // Held to the end, so others who take this lock see the new proxy and the new interval
    // together.
    MutexLock lock(config->GetLock());
    if (answers.useSystemSettings) {
        config->SetProxyConfig(Ref<ProxyConfig>());
    } else {
        // A new object replaces the old one, so code still holding the earlier proxy does not see
        // its fields change midway.
        Ref<ProxyConfig> proxy = new ProxyConfig();
        proxy->Server = answers.proxyAddress;
        proxy->Port = answers.proxyPort;
        config->SetProxyConfig(proxy);
    }
    config->NewsUpdateFreq = answers.newsInterval;
}

CommandStates ComputeCommandStates(bool proxy, bool loggedOn, bool local) {
    CommandStates s;
    s.edit = s.remove = proxy;
    s.restore = proxy && !loggedOn;
    s.close = proxy && loggedOn;
    // The services here run without a desktop session of their own: there
    // is nothing to switch to (the command stays, disabled, saying so).
    s.session0 = false;
    // Waking needs no logon, unlike the other power commands, because a sleeping computer cannot
    // hold one. For a logged-on local connection only edit, remove and close are enabled.
    s.wake = proxy && !local;
    s.sleep = s.restart = s.shutdown = proxy && loggedOn && !local;
    return s;
}

TString<wchar_t> CommandToolTip(unsigned commandId) {
    TString<wchar_t> text = LoadResourceString(commandId);
    int at = text.FindChar(L'\n');
    if (at >= 0) text = text.Left(at);
    if (text.GetLength() > 79) text = text.Left(79);
    return text;
}

// The first resource text is itself an argument of the second, so a change to the argument list
// must be matched in the IDS_CONFIRM_DELETE_WHICH string.
TString<wchar_t> DeleteConnectionQuestion(const TString<wchar_t>& name, const TString<wchar_t>& address, int32_t port) {
    TString<wchar_t> first = LoadResourceString(IDS_CONFIRM_DELETE);
    return FormatResourceString(IDS_CONFIRM_DELETE_WHICH, first.GetString(), name.GetString(), address.GetString(),
                                static_cast<int>(port));
}

TString<wchar_t> BuildAboutText() {
    CFileVersionInfo info;
    info.LoadModule(nullptr);
    const VS_FIXEDFILEINFO& fixed = info.GetFixedInfo();
    TString<wchar_t> text;
    // Each version DWORD packs two 16-bit parts: 0x00050002 prints as 5.2. The build number is the
    // high half of the low DWORD, the third part of the four-part file version.
    text.Format(L"%ls\n\n%ls\n\nProduct Version : %d.%d %ls\nBuild Number : %d\n\n",
                info.GetString(L"FileDescription").GetString(), info.GetString(L"LegalCopyright").GetString(),
                static_cast<int>(fixed.dwProductVersionMS >> 16), static_cast<int>(fixed.dwProductVersionMS & 0xFFFF),
                info.GetString(L"SpecialBuild").GetString(), static_cast<int>(fixed.dwFileVersionLS >> 16));
    return text;
}

TString<wchar_t> GetProductPageUrl() {
    CFileVersionInfo info;
    info.LoadModule(nullptr);
    return info.GetString(L"Comments");
}

TString<char> BuildUserAgentText(const AppVersion& version) {
    TString<char> text;
    // With special build "Beta" and version 5.2.100 the text is "KVUI 64 Beta/5.2.100"; an empty
    // special build leaves the blank directly before the slash.
    text.Format("KVUI 64 %s/%d.%d.%d", version.specialBuild.ToUtf8().GetString(), static_cast<int>(version.major),
                static_cast<int>(version.minor), static_cast<int>(version.build));
    return text;
}
