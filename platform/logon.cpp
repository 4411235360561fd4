// Password logon through PAM.
#include <crypt.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <shadow.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/security.h"
#include "platform/textconv.h"
#include "platform/userdb.h"

namespace {

// What one logon hands PAM's callbacks: the UTF-8 password, and the delay
// that PAM asks for after a failure (microseconds; 0 when none).
struct Exchange {
    const std::string* password;
    unsigned delayUs = 0;
};

// Answers PAM's prompts: the password for hidden prompts, the user name for
// visible ones. appdata is the logon's Exchange.
int Converse(int count, const struct pam_message** messages, struct pam_response** responses, void* appdata) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    auto* replies = static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!replies) return PAM_BUF_ERR;
    const std::string* password = static_cast<const Exchange*>(appdata)->password;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF:
                replies[i].resp = strdup(password->c_str());
                break;
            case PAM_PROMPT_ECHO_ON:
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO:
                break;
            default:
                for (int k = 0; k < i; ++k) {
                    if (replies[k].resp) {
                        explicit_bzero(replies[k].resp, strlen(replies[k].resp));
                        free(replies[k].resp);
                    }
                }
                free(replies);
                return PAM_CONV_ERR;
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

DWORD PamToWin32(int rc) {
    switch (rc) {
        case PAM_ACCT_EXPIRED: return ERROR_ACCOUNT_EXPIRED;
        case PAM_NEW_AUTHTOK_REQD:
        case PAM_AUTHTOK_EXPIRED: return ERROR_PASSWORD_MUST_CHANGE;
        case PAM_PERM_DENIED:
        case PAM_MAXTRIES: return ERROR_ACCOUNT_LOCKED_OUT;
        default: return ERROR_LOGON_FAILURE;
    }
}

// The hash setting (method, cost and salt: the stored hash up to its last
// '$') of the first account that has a password, read once; empty when
// none can be read (not root, or no account with a password).
std::string SampleHashSetting() {
    std::string setting;
    std::vector<char> buffer(16384);
    struct spwd entry;
    struct spwd* found = nullptr;
    setspent();
    while (getspent_r(&entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        const char* hash = found->sp_pwdp;
        const char* last = hash ? strrchr(hash, '$') : nullptr;
        if (hash && hash[0] == '$' && last && last > hash + 2) {
            setting.assign(hash, last);
            break;
        }
    }
    endspent();
    explicit_bzero(buffer.data(), buffer.size());
    return setting;
}

// PAM calls this instead of sleeping its delay after a failure; the logon
// sleeps it itself once it has evened out the time (see LogonUserW).
void KeepDelay(int, unsigned delayUs, void* appdata) {
    if (appdata) static_cast<Exchange*>(appdata)->delayUs = delayUs;
}

// Hashes the password as an account's is hashed (or with the library's
// default method when no account's can be read) and drops the result.
void HashLikeAnAccount(const std::string& password) {
    static std::once_flag once;
    static std::string setting;
    std::call_once(once, [] {
        setting = SampleHashSetting();
        if (setting.empty()) {
            char made[CRYPT_GENSALT_OUTPUT_SIZE];
            if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, made, sizeof made)) setting = made;
        }
    });
    if (setting.empty()) return;
    auto data = std::make_unique<crypt_data>();
    crypt_rn(password.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
    explicit_bzero(data.get(), sizeof(crypt_data));
}

// How long PAM took, without its delay, for the recent wrong passwords of
// known users (microseconds, a running average; 0 before the first).
std::atomic<int64_t> g_wrongPasswordUs{0};
// An unknown user's answer is held back by at most this much.
constexpr int64_t kMostEvenedOutUs = 3000000;

bool UserExists(const std::string& user) {
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    return getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found;
}

}  // namespace

BOOL LogonUserW(LPCWSTR userName, LPCWSTR domain, LPCWSTR password, DWORD, DWORD, HANDLE* token) {
    uint64_t waitUs = 0;
    BOOL ok = platform::LogonUserLeavingWait(userName, domain, password, token, &waitUs);
    DWORD error = GetLastError();
    if (waitUs) std::this_thread::sleep_for(std::chrono::microseconds(waitUs));
    SetLastError(error);
    return ok;
}

BOOL platform::LogonUserLeavingWait(LPCWSTR userName, LPCWSTR domain, LPCWSTR password, HANDLE* token,
                                    uint64_t* waitUs) {
    uint64_t ignored = 0;
    if (!waitUs) waitUs = &ignored;
    *waitUs = 0;
    if (!token) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *token = nullptr;
    if (!userName || !*userName) {
        SetLastError(ERROR_LOGON_FAILURE);
        return FALSE;
    }
    // Only local accounts exist: no domain, ".", or this computer's name.
    if (domain && *domain && std::wstring(domain) != L"." &&
        !platform::text::EqualNoCase(domain, platform::LocalComputerName())) {
        SetLastError(ERROR_LOGON_FAILURE);
        return FALSE;
    }
    std::string user = platform::text::ToUtf8(userName);
    std::string secret = platform::text::ToUtf8(password ? password : L"");
    const char* service = getenv("KESTREVANE_PAM_SERVICE");
    if (!service || !*service || strchr(service, '/')) service = "kestrevane";

    // A wrong password costs PAM the hashing of it; an unknown user costs
    // it nothing, so the time of the answer would tell who exists. An
    // unknown user's answer waits until it has taken as long as the recent
    // wrong passwords of known users took (without PAM's delay, which both
    // get after it); before the first of those, its password is hashed as
    // an account's is.
    auto started = std::chrono::steady_clock::now();
    bool known = UserExists(user);
    if (!known && g_wrongPasswordUs.load(std::memory_order_relaxed) == 0) HashLikeAnAccount(secret);

    // A handle of its own for every call: logons run side by side, and
    // PAM's delay after a failure holds only the caller that failed.
    Exchange exchange{&secret};
    struct pam_conv conv = {Converse, &exchange};
    pam_handle_t* pamh = nullptr;
    int rc = pam_start(service, user.c_str(), &conv, &pamh);
    if (rc == PAM_SUCCESS) pam_set_item(pamh, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&KeepDelay));
    if (rc == PAM_SUCCESS) rc = pam_authenticate(pamh, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc != PAM_SUCCESS) {
        auto spent = std::chrono::steady_clock::now() - started;
        int64_t spentUs = std::chrono::duration_cast<std::chrono::microseconds>(spent).count();
        if (known && rc == PAM_AUTH_ERR) {
            int64_t was = g_wrongPasswordUs.load(std::memory_order_relaxed);
            g_wrongPasswordUs.store(was ? (3 * was + spentUs) / 4 : spentUs, std::memory_order_relaxed);
        } else if (!known) {
            int64_t target = std::min(g_wrongPasswordUs.load(std::memory_order_relaxed), kMostEvenedOutUs);
            if (target > spentUs) *waitUs += static_cast<uint64_t>(target - spentUs);
        }
        *waitUs += exchange.delayUs;
    }
    if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(pamh, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    std::string account = user;
    if (rc == PAM_SUCCESS) {
        const void* item = nullptr;
        if (pam_get_item(pamh, PAM_USER, &item) == PAM_SUCCESS && item) account = static_cast<const char*>(item);
    }
    if (pamh) pam_end(pamh, rc);
    explicit_bzero(secret.data(), secret.size());
    if (rc != PAM_SUCCESS) {
        SetLastError(PamToWin32(rc));
        return FALSE;
    }
    auto pw = platform::userdb::UserByName(account.c_str());
    if (!pw) {
        SetLastError(ERROR_LOGON_FAILURE);
        return FALSE;
    }
    *token = static_cast<platform::HandleObject*>(new platform::TokenObject(pw->pw_uid, pw->pw_gid));
    return TRUE;
}
