// Password logon through PAM.
#include <pwd.h>
#include <security/pam_appl.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/security.h"
#include "platform/textconv.h"
#include "platform/userdb.h"

namespace {

// Answers PAM's prompts: the password for hidden prompts, the user name for
// visible ones. appdata is the UTF-8 password.
int Converse(int count, const struct pam_message** messages, struct pam_response** responses, void* appdata) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    auto* replies = static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!replies) return PAM_BUF_ERR;
    const auto* password = static_cast<const std::string*>(appdata);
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

}  // namespace

BOOL LogonUserW(LPCWSTR userName, LPCWSTR domain, LPCWSTR password, DWORD, DWORD, HANDLE* token) {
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

    struct pam_conv conv = {Converse, &secret};
    pam_handle_t* pamh = nullptr;
    int rc = pam_start(service, user.c_str(), &conv, &pamh);
    if (rc == PAM_SUCCESS) rc = pam_authenticate(pamh, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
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
