// The LDAP directory of the account lookups: see Directory.h.
#include "server/service/Directory.h"

#include <ldap.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/security.h"

namespace Directory {

namespace {

// The two filter shapes SearchText takes apart. The first repeats one term three times between
// these pieces; its fixed parts come to 18 + 5 + 12 + 2 = 37 characters.
const std::string kDesktopPrefix = "(|(sAMAccountName=";
const std::string kDesktopSn = ")(sn=";
const std::string kDesktopGivenName = ")(givenName=";
const std::string kDesktopEnd = "))";
const std::string kSingleAccountPrefix = "(sAMAccountName=";
const std::string kSingleAccountEnd = ")";
const char* const kPersons = "(|(objectClass=person)(objectClass=posixAccount))";

// The position must not lie beyond the end of the text, or compare throws; callers check the size
// first.
bool Follows(const std::string& text, size_t at, const std::string& what) {
    return text.compare(at, what.size(), what) == 0;
}

// The values of an attribute joined by ','; objectSid values as SID texts.
TString<wchar_t> Values(LDAP* ld, LDAPMessage* entry, const char* attribute) {
    // Null means the entry lacks the attribute; callers see the same empty text as for an empty
    // value.
    struct berval** values = ldap_get_values_len(ld, entry, attribute);
    if (!values) return TString<wchar_t>();
    TString<wchar_t> joined;
    for (int i = 0; values[i]; ++i) {
        TString<wchar_t> one;
        if (strcasecmp(attribute, "objectSid") == 0) {
            std::vector<BYTE> sid(values[i]->bv_val, values[i]->bv_val + values[i]->bv_len);
            LPWSTR text = nullptr;
            // The size comes first because a SID's header takes 8 bytes and the calls after it
            // read that header. The length must then match exactly, so a cut or overlong value
            // gives an empty text instead of a SID.
            if (sid.size() >= 8 && IsValidSid(sid.data()) && GetLengthSid(sid.data()) == sid.size() &&
                ConvertSidToStringSidW(sid.data(), &text) && text) {
                one = text;
                LocalFree(text);
            }
        } else {
            std::string utf8(values[i]->bv_val, values[i]->bv_len);
            one = FromUtf8(utf8.c_str());
        }
        if (i > 0) joined += L",";
        joined += one;
    }
    ldap_value_free_len(values);
    return joined;
}

// Releases the handle on each way out of Search, including the early returns; null until
// ldap_initialize fills it.
struct Connection {
    ~Connection() {
        if (ld) ldap_unbind_ext_s(ld, nullptr, nullptr);
    }
    LDAP* ld = nullptr;
};

}  // namespace

// Gets back what was typed from a ready-made filter, leaving any escapes and a closing '*' for
// ParseSearchValue. For "(|(sAMAccountName=ann)(sn=ann)(givenName=ann))" the 46 characters less 37
// fixed ones leave 9, so the term is 3 long.
TString<wchar_t> SearchText(const TString<wchar_t>& term) {
    std::string text = term.ToUtf8().GetString();
    size_t fixed = kDesktopPrefix.size() + kDesktopSn.size() + kDesktopGivenName.size() + kDesktopEnd.size();
    if (text.size() >= fixed && (text.size() - fixed) % 3 == 0 && Follows(text, 0, kDesktopPrefix)) {
        size_t n = (text.size() - fixed) / 3;
        std::string t = text.substr(kDesktopPrefix.size(), n);
        // The length only suggests where the term ends. Rebuilding the whole filter from it proves
        // that all three places hold the same term; otherwise the text is tried as the next shape.
        if (text == kDesktopPrefix + t + kDesktopSn + t + kDesktopGivenName + t + kDesktopEnd)
            return FromUtf8(t.c_str());
    }
    // The size check keeps prefix and end from overlapping. Parentheses inside the term are not
    // looked at here: they become plain characters when BuildFilter escapes them.
    if (text.size() >= kSingleAccountPrefix.size() + kSingleAccountEnd.size() &&
        Follows(text, 0, kSingleAccountPrefix) &&
        Follows(text, text.size() - kSingleAccountEnd.size(), kSingleAccountEnd))
        return FromUtf8(text.substr(kSingleAccountPrefix.size(),
                                    text.size() - kSingleAccountPrefix.size() - kSingleAccountEnd.size())
                            .c_str());
    return term;
}

// Turns the escaped form into raw bytes, so that BuildFilter can escape them exactly once:
// "a\2ab*" gives the value "a*b" with prefix set. A lone "*" is too short for a prefix and stays a
// character.
SearchValue ParseSearchValue(const std::string& text) {
    SearchValue parsed;
    size_t end = text.size();
    if (end >= 2 && text[end - 1] == '*') {
        // A '*' is no hexadecimal digit, so it never ends an escape.
        parsed.prefix = true;
        --end;
    }
    auto hex = [](char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (size_t i = 0; i < end; ++i) {
        // Both digits must lie before the end, so an incomplete escape such as "\2" is kept as
        // typed. The digit checks also keep stoi from throwing. Each escape yields one byte, so
        // "\c3\a9" joins into one UTF-8 character.
        if (text[i] == '\\' && i + 2 < end && hex(text[i + 1]) && hex(text[i + 2])) {
            parsed.value += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            parsed.value += text[i];
        }
    }
    return parsed;
}

// One pass over the input, so the backslashes it adds are not escaped again. The zero byte needs
// its escape because Search hands the filter over as a C string, which would end there.
std::string EscapeFilterValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '*': out += "\\2a"; break;
            case '(': out += "\\28"; break;
            case ')': out += "\\29"; break;
            case '\\': out += "\\5c"; break;
            case '\0': out += "\\00"; break;
            default: out += c;
        }
    }
    return out;
}

std::string BuildFilter(const std::string& text, bool prefix) {
    if (text.empty()) return kPersons;
    // The '*' is added after the escaping; before it, it would turn into "\2a" and match a literal
    // star. "ann" with prefix gives "(uid=ann*)" and the like.
    std::string value = EscapeFilterValue(text) + (prefix ? "*" : "");
    return std::string("(&") + kPersons + "(|(uid=" + value + ")(sn=" + value + ")(givenName=" + value + ")))";
}

// Joins the dc parts of the base and ignores the others: "ou=people, dc=example,dc=org" gives
// "EXAMPLE.ORG". A base without dc parts gives an empty domain.
TString<wchar_t> DomainOfBase(const std::string& base) {
    std::string domain;
    size_t at = 0;
    while (at < base.size()) {
        size_t comma = base.find(',', at);
        std::string part = base.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        size_t start = part.find_first_not_of(' ');
        part = start == std::string::npos ? std::string() : part.substr(start);
        if (part.size() > 3 && strncasecmp(part.c_str(), "dc=", 3) == 0) {
            if (!domain.empty()) domain += '.';
            domain += part.substr(3);
        }
        // Needed before the step below: npos + 1 wraps to 0 and would start the loop over.
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    for (char& c : domain) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return FromUtf8(domain.c_str());
}

// Returns false when no directory is configured or any step fails, and then leaves result as it
// was; true with nothing added means that no entry matched.
bool Search(const TString<wchar_t>& term, ObjArray<Ref<Kestrevane::UserAccount>>& result) {
    // The defaults of ldap.conf and the environment name the directory.
    char* uri = nullptr;
    if (ldap_get_option(nullptr, LDAP_OPT_URI, &uri) != LDAP_OPT_SUCCESS || !uri || !*uri) {
        if (uri) ldap_memfree(uri);
        return false;
    }
    Connection connection;
    int rc = ldap_initialize(&connection.ld, uri);
    ldap_memfree(uri);
    if (rc != LDAP_SUCCESS || !connection.ld) return false;
    LDAP* ld = connection.ld;
    int version = LDAP_VERSION3;
    struct timeval deadline = {kDeadlineSeconds, 0};
    // Set before the bind, which is the first call to contact the server: ldap_initialize only
    // prepares the handle. Paged results need protocol version 3.
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &deadline);
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &deadline);
    ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);

    char* baseText = nullptr;
    ldap_get_option(ld, LDAP_OPT_DEFBASE, &baseText);
    std::string base = baseText ? baseText : "";
    if (baseText) ldap_memfree(baseText);

    struct berval anonymous = {0, nullptr};
    if (ldap_sasl_bind_s(ld, "", LDAP_SASL_SIMPLE, &anonymous, nullptr, nullptr, nullptr) != LDAP_SUCCESS)
        return false;

    // The order matters: unwrap the filter, undo its escapes, then build a new one.
    // "(sAMAccountName=an*)" becomes "an*", then "an" with prefix, then a search of uid, sn and
    // givenName for "an*".
    SearchValue search = ParseSearchValue(SearchText(term).ToUtf8().GetString());
    std::string filter = BuildFilter(search.value, search.prefix);
    const char* attributes[] = {"cn", "uid", "displayName", "description", "objectSid", "uidNumber", nullptr};
    TString<wchar_t> domain = DomainOfBase(base);
    ObjArray<Ref<Kestrevane::UserAccount>> found;
    // The whole search, all pages, within a few steps' deadlines.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4 * kDeadlineSeconds);
    struct berval* cookie = nullptr;
    bool ok = true;
    do {
        // Checked before each page, so a page already asked for is bounded by its own deadline
        // instead.
        if (std::chrono::steady_clock::now() > end) {
            ok = false;
            break;
        }
        LDAPControl* page = nullptr;
        // A null cookie asks for the first page. The 0 marks the control as not critical: a server
        // without paging may ignore it and send everything at once, which ends the loop for want
        // of a cookie.
        if (ldap_create_page_control(ld, kPageSize, cookie, 0, &page) != LDAP_SUCCESS) {
            ok = false;
            break;
        }
        LDAPControl* controls[] = {page, nullptr};
        LDAPMessage* answer = nullptr;
        rc = ldap_search_ext_s(ld, base.empty() ? nullptr : base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(),
                               const_cast<char**>(attributes), 0, controls, nullptr, &deadline, LDAP_NO_LIMIT, &answer);
        ldap_control_free(page);
        // The request has used this cookie. Clearing it lets the loop go on only if this answer
        // brings a new one.
        if (cookie) {
            ber_bvfree(cookie);
            cookie = nullptr;
        }
        if (rc != LDAP_SUCCESS) {
            if (answer) ldap_msgfree(answer);
            ok = false;
            break;
        }
        for (LDAPMessage* entry = ldap_first_entry(ld, answer); entry; entry = ldap_next_entry(ld, entry)) {
            Ref<Kestrevane::UserAccount> account = new Kestrevane::UserAccount();
            account->Id = Values(ld, entry, "objectSid");
            // Without a usable objectSid the Id is made from the Unix number: 1000 gives
            // "S-1-22-1-1000". An entry with neither is still listed, with an empty Id.
            if (account->Id.IsEmpty()) {
                TString<wchar_t> number = Values(ld, entry, "uidNumber");
                if (!number.IsEmpty() && number.IsNumber()) account->Id = TString<wchar_t>(L"S-1-22-1-") + number;
            }
            account->Name = Values(ld, entry, "uid");
            account->FullName = Values(ld, entry, "displayName");
            account->Comment = Values(ld, entry, "description");
            account->Domain = domain;
            account->Flags = 0;
            found.Add(account);
        }
        LDAPControl** returned = nullptr;
        int code = LDAP_SUCCESS;
        // The last argument frees the answer, so the entries have to be read before this call.
        if (ldap_parse_result(ld, answer, &code, nullptr, nullptr, nullptr, &returned, 1) != LDAP_SUCCESS) ok = false;
        if (returned) {
            LDAPControl* paged = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned, nullptr);
            ber_int_t estimate = 0;
            struct berval next = {0, nullptr};
            // An empty cookie marks the last page. A filled one is duplicated because its buffer
            // is freed just below.
            if (paged && ldap_parse_pageresponse_control(ld, paged, &estimate, &next) == LDAP_SUCCESS &&
                next.bv_len > 0)
                cookie = ber_bvdup(&next);
            if (next.bv_val) ldap_memfree(next.bv_val);
            ldap_controls_free(returned);
        }
    } while (ok && cookie);
    // Still set when the loop stopped between pages, for instance at the deadline.
    if (cookie) ber_bvfree(cookie);
    if (!ok) return false;
    // Handed over only once every page has arrived, so a caller gets no partial list.
    for (uint32_t i = 0; i < found.GetCount(); ++i) result.Add(found[i]);
    return true;
}

}  // namespace Directory
