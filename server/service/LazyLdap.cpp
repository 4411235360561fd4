// The LDAP client library (libldap, with liblber) is loaded when the
// server first searches the directory, not when it starts: loading it
// brings in its TLS and SASL libraries and their dependencies (some
// 2.5 MB of resident memory), which a server that never looks an account
// up in a directory does not need.
//
// Here are the functions the directory search calls (see
// platform/lazylibs.h). When the library cannot be loaded, no directory is
// configured: reading the directory's address fails, and so does every
// other call.
#include "platform/lazylibs.h"

#include <lber.h>
#include <ldap.h>

namespace {
constexpr const char* kLdap = "libldap-2.5.so.0";  // liblber is loaded by it and searched through it
}  // namespace

KV_LAZY(kLdap, int, ldap_get_option, (LDAP * ld, int option, void* out), (ld, option, out), LDAP_OPT_ERROR)
KV_LAZY(kLdap, int, ldap_set_option, (LDAP * ld, int option, const void* in), (ld, option, in), LDAP_OPT_ERROR)
KV_LAZY(kLdap, int, ldap_initialize, (LDAP * *ld, const char* uri), (ld, uri), LDAP_OTHER)
KV_LAZY(kLdap, int, ldap_unbind_ext_s, (LDAP * ld, LDAPControl** server, LDAPControl** client), (ld, server, client),
        LDAP_OTHER)
KV_LAZY(kLdap, int, ldap_sasl_bind_s,
        (LDAP * ld, const char* dn, const char* mechanism, struct berval* cred, LDAPControl** server,
         LDAPControl** client, struct berval** serverCred),
        (ld, dn, mechanism, cred, server, client, serverCred), LDAP_OTHER)
KV_LAZY(kLdap, int, ldap_search_ext_s,
        (LDAP * ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly,
         LDAPControl** server, LDAPControl** client, struct timeval* timeout, int sizelimit, LDAPMessage** res),
        (ld, base, scope, filter, attrs, attrsonly, server, client, timeout, sizelimit, res), LDAP_OTHER)
KV_LAZY(kLdap, int, ldap_parse_result,
        (LDAP * ld, LDAPMessage* res, int* code, char** matched, char** message, char*** referrals,
         LDAPControl*** server, int freeit),
        (ld, res, code, matched, message, referrals, server, freeit), LDAP_OTHER)
KV_LAZY(kLdap, LDAPMessage*, ldap_first_entry, (LDAP * ld, LDAPMessage* chain), (ld, chain), nullptr)
KV_LAZY(kLdap, LDAPMessage*, ldap_next_entry, (LDAP * ld, LDAPMessage* entry), (ld, entry), nullptr)
KV_LAZY(kLdap, struct berval**, ldap_get_values_len, (LDAP * ld, LDAPMessage* entry, const char* target),
        (ld, entry, target), nullptr)
KV_LAZY(kLdap, int, ldap_create_page_control,
        (LDAP * ld, ber_int_t size, struct berval* cookie, int critical, LDAPControl** control),
        (ld, size, cookie, critical, control), LDAP_OTHER)
KV_LAZY(kLdap, int, ldap_parse_pageresponse_control,
        (LDAP * ld, LDAPControl* control, ber_int_t* count, struct berval* cookie), (ld, control, count, cookie),
        LDAP_OTHER)
KV_LAZY(kLdap, LDAPControl*, ldap_control_find, (const char* oid, LDAPControl** controls, LDAPControl*** next),
        (oid, controls, next), nullptr)
KV_LAZY(kLdap, int, ldap_msgfree, (LDAPMessage * message), (message), 0)
KV_LAZY(kLdap, struct berval*, ber_bvdup, (struct berval * value), (value), nullptr)
KV_LAZY_VOID(kLdap, ldap_value_free_len, (struct berval * *values), (values))
KV_LAZY_VOID(kLdap, ldap_memfree, (void* memory), (memory))
KV_LAZY_VOID(kLdap, ldap_control_free, (LDAPControl * control), (control))
KV_LAZY_VOID(kLdap, ldap_controls_free, (LDAPControl * *controls), (controls))
KV_LAZY_VOID(kLdap, ber_bvfree, (struct berval * value), (value))
