// The desktop's libraries (Xlib with its XTest and X-Resource extensions,
// and the accessibility bus's client with GLib) are loaded when first
// called, not when a program starts: most programs of the layer (the
// service manager, a runner whose programs have no windows or pop-up
// rules, the tools) never touch a display, and linking these libraries
// would load them, and the bus libraries behind them, into every process.
// The registry's database (SQLite) and the log-on check (PAM, with its
// audit and capability libraries, and the password hashing library)
// likewise: a client of the service manager (`scmd list`) or a runner that
// never opens a key or logs a user on does not load them. The Kerberos
// libraries (GSSAPI with krb5) of the Negotiate package likewise: the
// central server maps them only when a client first logs on with a ticket,
// and they are some 0.6 MB of its resident memory otherwise.
//
// Here are the functions the layer calls (see lazylibs.h). When a library
// cannot be loaded, the call fails as it would without a display or a bus
// (a null display, an error result).
#include "platform/lazylibs.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <atspi/atspi.h>
#include <crypt.h>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <krb5.h>
#include <security/pam_appl.h>
#include <sqlite3.h>

#include "platform/threadsafety.h"

namespace {

constexpr const char* kX11 = "libX11.so.6";
constexpr const char* kXtst = "libXtst.so.6";
constexpr const char* kXRes = "libXRes.so.1";
constexpr const char* kAtspi = "libatspi.so.0";
constexpr const char* kGObject = "libgobject-2.0.so.0";
constexpr const char* kGLib = "libglib-2.0.so.0";
constexpr const char* kSqlite = "libsqlite3.so.0";
constexpr const char* kPam = "libpam.so.0";
constexpr const char* kCrypt = "libcrypt.so.1";
constexpr const char* kGssapi = "libgssapi_krb5.so.2";
constexpr const char* kKrb5 = "libkrb5.so.3";

}  // namespace

void* platform::LazyLibrary(const char* soname) {
    // Handles by name; a handful of libraries, each looked up once per
    // function, so a short list does.
    static PlainMutex lock;
    static struct {
        const char* name;
        void* handle;
    } opened[16] GUARDED_BY(lock);
    PlainLock guard(lock);
    for (auto& entry : opened) {
        if (entry.name && strcmp(entry.name, soname) == 0) return entry.handle;
        if (!entry.name) {
            entry.name = soname;
            entry.handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
            return entry.handle;
        }
    }
    return nullptr;
}

KV_LAZY(kX11, Status, XInitThreads, (void), (), 0)
KV_LAZY(kX11, XErrorHandler, XSetErrorHandler, (XErrorHandler h), (h), nullptr)
KV_LAZY(kX11, Display*, XOpenDisplay, (_Xconst char* name), (name), nullptr)
KV_LAZY(kX11, int, XCloseDisplay, (Display * d), (d), 0)
KV_LAZY(kX11, int, XFree, (void* data), (data), 0)
KV_LAZY(kX11, int, XSync, (Display * d, Bool discard), (d, discard), 0)
KV_LAZY(kX11, Atom, XInternAtom, (Display * d, _Xconst char* name, Bool onlyIfExists), (d, name, onlyIfExists), None)
KV_LAZY(kX11, Status, XGetWindowAttributes, (Display * d, Window w, XWindowAttributes* a), (d, w, a), 0)
KV_LAZY(kX11, Status, XQueryTree,
        (Display * d, Window w, Window* root, Window* parent, Window** children, unsigned int* count),
        (d, w, root, parent, children, count), 0)
KV_LAZY(kX11, int, XGetWindowProperty,
        (Display * d, Window w, Atom property, long offset, long length, Bool del, Atom type, Atom* actualType,
         int* actualFormat, unsigned long* items, unsigned long* after, unsigned char** value),
        (d, w, property, offset, length, del, type, actualType, actualFormat, items, after, value), BadImplementation)
KV_LAZY(kX11, int, XSetInputFocus, (Display * d, Window w, int revertTo, Time t), (d, w, revertTo, t), 0)
KV_LAZY(kX11, Status, XSendEvent, (Display * d, Window w, Bool propagate, long mask, XEvent* e),
        (d, w, propagate, mask, e), 0)
KV_LAZY(kX11, int, XAddHost, (Display * d, XHostAddress* host), (d, host), 0)
KV_LAZY(kX11, int, XRemoveHost, (Display * d, XHostAddress* host), (d, host), 0)
KV_LAZY(kX11, XHostAddress*, XListHosts, (Display * d, int* count, Bool* state), (d, count, state), nullptr)
KV_LAZY(kX11, int, XRaiseWindow, (Display * d, Window w), (d, w), 0)
KV_LAZY(kX11, int, XDestroyWindow, (Display * d, Window w), (d, w), 0)
KV_LAZY(kX11, Atom*, XListProperties, (Display * d, Window w, int* count), (d, w, count), nullptr)
KV_LAZY(kX11, KeyCode, XKeysymToKeycode, (Display * d, KeySym k), (d, k), 0)
KV_LAZY(kX11, Status, XGetWMProtocols, (Display * d, Window w, Atom** protocols, int* count),
        (d, w, protocols, count), 0)
KV_LAZY(kX11, Status, XGetTransientForHint, (Display * d, Window w, Window* owner), (d, w, owner), 0)
KV_LAZY(kX11, Status, XGetClassHint, (Display * d, Window w, XClassHint* hint), (d, w, hint), 0)
KV_LAZY(kX11, Status, XFetchName, (Display * d, Window w, char** name), (d, w, name), 0)

KV_LAZY(kXtst, Bool, XTestQueryExtension, (Display * d, int* event, int* error, int* major, int* minor),
        (d, event, error, major, minor), False)
KV_LAZY(kXtst, int, XTestFakeKeyEvent, (Display * d, unsigned int key, Bool press, unsigned long delay),
        (d, key, press, delay), 0)

KV_LAZY(kXRes, Bool, XResQueryExtension, (Display * d, int* event, int* error), (d, event, error), False)
KV_LAZY(kXRes, Status, XResQueryClientIds,
        (Display * d, long count, XResClientIdSpec* specs, long* idCount, XResClientIdValue** ids),
        (d, count, specs, idCount, ids), 0)
KV_LAZY(kXRes, XResClientIdType, XResGetClientIdType, (XResClientIdValue * value), (value), XRES_CLIENT_ID_NR)
KV_LAZY(kXRes, pid_t, XResGetClientPid, (XResClientIdValue * value), (value), -1)
KV_LAZY_VOID(kXRes, XResClientIdsDestroy, (long count, XResClientIdValue* ids), (count, ids))
KV_LAZY(kXRes, Status, XResQueryClientResources, (Display * d, XID client, int* count, XResType** types),
        (d, client, count, types), 0)

KV_LAZY(kAtspi, int, atspi_init, (void), (), -1)
KV_LAZY_VOID(kAtspi, atspi_set_timeout, (gint value, gint startup), (value, startup))
KV_LAZY(kAtspi, AtspiAccessible*, atspi_get_desktop, (gint i), (i), nullptr)
KV_LAZY(kAtspi, gchar*, atspi_accessible_get_name, (AtspiAccessible * o, GError** e), (o, e), nullptr)
KV_LAZY(kAtspi, gint, atspi_accessible_get_child_count, (AtspiAccessible * o, GError** e), (o, e), -1)
KV_LAZY(kAtspi, AtspiAccessible*, atspi_accessible_get_child_at_index, (AtspiAccessible * o, gint i, GError** e),
        (o, i, e), nullptr)
KV_LAZY(kAtspi, AtspiRole, atspi_accessible_get_role, (AtspiAccessible * o, GError** e), (o, e),
        ATSPI_ROLE_INVALID)
KV_LAZY(kAtspi, AtspiAction*, atspi_accessible_get_action_iface, (AtspiAccessible * o), (o), nullptr)
KV_LAZY(kAtspi, guint, atspi_accessible_get_process_id, (AtspiAccessible * o, GError** e), (o, e), 0)
KV_LAZY(kAtspi, gboolean, atspi_action_do_action, (AtspiAction * o, gint i, GError** e), (o, i, e), FALSE)

KV_LAZY_VOID(kGObject, g_object_unref, (gpointer object), (object))
KV_LAZY_VOID(kGLib, g_free, (gpointer memory), (memory))

// SQLite is the one library a program may let go again
// (platform::ReleaseDatabaseLibraryWhenUnused): a runner reads its
// definition from the registry at start and seldom or never again, and the
// library is over 1 MB of its mapped memory. It stays loaded while any
// connection opened here is open; every other call comes with a
// connection, or a statement or backup of one, so none can find it gone.
// Resolved functions are kept until the library goes, then looked up again
// from the next load.
namespace {

enum SqliteFunction {
    kClose, kExec, kBusyTimeout, kErrcode, kChanges, kLastInsertRowid, kPrepare, kFinalize, kStep,
    kBindInt64, kBindText, kBindBlob, kColumnInt64, kColumnText, kColumnBlob, kColumnBytes, kBackupInit,
    kBackupStep, kBackupFinish, kReset, kSqliteFunctions
};

struct SqliteLibrary {
    PlainMutex lock;
    void* handle GUARDED_BY(lock) = nullptr;
    size_t connections GUARDED_BY(lock) = 0;  // open connections
    bool transient GUARDED_BY(lock) = false;  // unloaded whenever no connection is open
    std::atomic<void*> functions[kSqliteFunctions] = {};
};

SqliteLibrary& Sqlite() {
    static SqliteLibrary library;
    return library;
}

// Loads the library if it is not; false when it cannot be loaded.
bool LoadSqliteLocked(SqliteLibrary& library) REQUIRES(library.lock) {
    if (!library.handle) library.handle = dlopen(kSqlite, RTLD_NOW | RTLD_LOCAL);
    return library.handle != nullptr;
}

template <class F>
F SqliteResolve(SqliteFunction which, const char* name) {
    SqliteLibrary& library = Sqlite();
    void* fn = library.functions[which].load(std::memory_order_acquire);
    if (!fn) {
        PlainLock guard(library.lock);
        if (LoadSqliteLocked(library)) fn = dlsym(library.handle, name);
        library.functions[which].store(fn, std::memory_order_release);
    }
    return reinterpret_cast<F>(fn);
}

#define KV_SQLITE(which, ret, name, params, args, fail)                               \
    extern "C" ret(name) params {                                                    \
        const auto fn = SqliteResolve<ret(*) params>(which, #name);                  \
        if (!fn) return fail;                                                        \
        return fn args;                                                              \
    }

// Unloads the library when it is loaded, unused and may go.
void UnloadSqliteLocked(SqliteLibrary& library) REQUIRES(library.lock) {
    if (!library.transient || library.connections > 0 || !library.handle) return;
    // What the library set up for itself (its memory and mutex subsystems)
    // goes with it.
    if (auto shutdown = reinterpret_cast<int (*)()>(dlsym(library.handle, "sqlite3_shutdown"))) shutdown();
    for (auto& fn : library.functions) fn.store(nullptr, std::memory_order_release);
    dlclose(library.handle);
    library.handle = nullptr;
}

}  // namespace

void platform::ReleaseDatabaseLibraryWhenUnused() {
    SqliteLibrary& library = Sqlite();
    PlainLock guard(library.lock);
    library.transient = true;
    UnloadSqliteLocked(library);
}

// A database that cannot be opened because the library is missing fails
// as a file that cannot be opened would, with no handle to close.
extern "C" int sqlite3_open_v2(const char* name, sqlite3** db, int flags, const char* vfs) {
    SqliteLibrary& library = Sqlite();
    int (*fn)(const char*, sqlite3**, int, const char*) = nullptr;
    {
        // Counted before the call, so the library cannot be let go under it.
        PlainLock guard(library.lock);
        if (LoadSqliteLocked(library)) {
            fn = reinterpret_cast<decltype(fn)>(dlsym(library.handle, "sqlite3_open_v2"));
            if (fn) ++library.connections;
        }
    }
    if (!fn) {
        if (db) *db = nullptr;
        return SQLITE_CANTOPEN;
    }
    int rc = fn(name, db, flags, vfs);
    // A failed open still hands out a connection to close, except when the
    // library could not even allocate one.
    if (!db || !*db) {
        PlainLock guard(library.lock);
        --library.connections;
        UnloadSqliteLocked(library);
    }
    return rc;
}
extern "C" int sqlite3_close(sqlite3* db) {
    if (!db) return SQLITE_OK;  // as the library answers, without loading it
    const auto fn = SqliteResolve<int (*)(sqlite3*)>(kClose, "sqlite3_close");
    if (!fn) return SQLITE_OK;
    int rc = fn(db);
    // A connection with statements left open stays open (SQLITE_BUSY).
    if (rc == SQLITE_OK) {
        SqliteLibrary& library = Sqlite();
        PlainLock guard(library.lock);
        if (library.connections > 0) --library.connections;
        UnloadSqliteLocked(library);
    }
    return rc;
}
KV_SQLITE(kExec, int, sqlite3_exec,
          (sqlite3 * db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg, char** error),
          (db, sql, callback, arg, error), SQLITE_ERROR)
KV_SQLITE(kBusyTimeout, int, sqlite3_busy_timeout, (sqlite3 * db, int ms), (db, ms), SQLITE_ERROR)
KV_SQLITE(kErrcode, int, sqlite3_errcode, (sqlite3 * db), (db), SQLITE_ERROR)
KV_SQLITE(kChanges, int, sqlite3_changes, (sqlite3 * db), (db), 0)
KV_SQLITE(kLastInsertRowid, sqlite3_int64, sqlite3_last_insert_rowid, (sqlite3 * db), (db), 0)
KV_SQLITE(kPrepare, int, sqlite3_prepare_v2,
          (sqlite3 * db, const char* sql, int bytes, sqlite3_stmt** stmt, const char** tail),
          (db, sql, bytes, stmt, tail), SQLITE_ERROR)
extern "C" int sqlite3_finalize(sqlite3_stmt* stmt) {
    if (!stmt) return SQLITE_OK;  // as the library answers, without loading it
    const auto fn = SqliteResolve<int (*)(sqlite3_stmt*)>(kFinalize, "sqlite3_finalize");
    return fn ? fn(stmt) : SQLITE_OK;
}
KV_SQLITE(kStep, int, sqlite3_step, (sqlite3_stmt * stmt), (stmt), SQLITE_ERROR)
KV_SQLITE(kReset, int, sqlite3_reset, (sqlite3_stmt * stmt), (stmt), SQLITE_ERROR)
KV_SQLITE(kBindInt64, int, sqlite3_bind_int64, (sqlite3_stmt * stmt, int i, sqlite3_int64 v), (stmt, i, v),
          SQLITE_ERROR)
KV_SQLITE(kBindText, int, sqlite3_bind_text, (sqlite3_stmt * stmt, int i, const char* v, int n, void (*d)(void*)),
          (stmt, i, v, n, d), SQLITE_ERROR)
KV_SQLITE(kBindBlob, int, sqlite3_bind_blob, (sqlite3_stmt * stmt, int i, const void* v, int n, void (*d)(void*)),
          (stmt, i, v, n, d), SQLITE_ERROR)
KV_SQLITE(kColumnInt64, sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * stmt, int col), (stmt, col), 0)
KV_SQLITE(kColumnText, const unsigned char*, sqlite3_column_text, (sqlite3_stmt * stmt, int col), (stmt, col),
          nullptr)
KV_SQLITE(kColumnBlob, const void*, sqlite3_column_blob, (sqlite3_stmt * stmt, int col), (stmt, col), nullptr)
KV_SQLITE(kColumnBytes, int, sqlite3_column_bytes, (sqlite3_stmt * stmt, int col), (stmt, col), 0)
KV_SQLITE(kBackupInit, sqlite3_backup*, sqlite3_backup_init,
          (sqlite3 * to, const char* toName, sqlite3* from, const char* fromName), (to, toName, from, fromName),
          nullptr)
KV_SQLITE(kBackupStep, int, sqlite3_backup_step, (sqlite3_backup * b, int pages), (b, pages), SQLITE_ERROR)
extern "C" int sqlite3_backup_finish(sqlite3_backup* b) {
    if (!b) return SQLITE_OK;  // as the library answers, without loading it
    const auto fn = SqliteResolve<int (*)(sqlite3_backup*)>(kBackupFinish, "sqlite3_backup_finish");
    return fn ? fn(b) : SQLITE_OK;
}

// Without the library a log-on fails as a refused one would.
KV_LAZY(kPam, int, pam_start,
        (const char* service, const char* user, const struct pam_conv* conv, pam_handle_t** pamh),
        (service, user, conv, pamh), PAM_SYSTEM_ERR)
KV_LAZY(kPam, int, pam_authenticate, (pam_handle_t * pamh, int flags), (pamh, flags), PAM_AUTH_ERR)
KV_LAZY(kPam, int, pam_acct_mgmt, (pam_handle_t * pamh, int flags), (pamh, flags), PAM_AUTH_ERR)
KV_LAZY(kPam, int, pam_get_item, (const pam_handle_t* pamh, int type, const void** item), (pamh, type, item),
        PAM_SYSTEM_ERR)
KV_LAZY(kPam, int, pam_end, (pam_handle_t * pamh, int status), (pamh, status), PAM_SUCCESS)
KV_LAZY(kPam, int, pam_set_item, (pam_handle_t * pamh, int type, const void* item), (pamh, type, item),
        PAM_SYSTEM_ERR)
// Without the library no password is hashed (the hash is a null result).
KV_LAZY(kCrypt, char*, crypt_rn, (const char* phrase, const char* setting, void* data, int size),
        (phrase, setting, data, size), nullptr)
KV_LAZY(kCrypt, char*, crypt_gensalt_rn,
        (const char* prefix, unsigned long count, const char* rbytes, int nrbytes, char* output, int size),
        (prefix, count, rbytes, nrbytes, output, size), nullptr)

// Without the libraries the Negotiate package is missing: every GSSAPI call
// fails as one for an unsupported mechanism would, and the user has no
// Kerberos credentials cache.
KV_LAZY(kGssapi, OM_uint32, gss_init_sec_context,
        (OM_uint32 * minor, gss_cred_id_t cred, gss_ctx_id_t* ctx, gss_name_t target, gss_OID mech, OM_uint32 flags,
         OM_uint32 time, gss_channel_bindings_t bindings, gss_buffer_t in, gss_OID* actualMech, gss_buffer_t out,
         OM_uint32* retFlags, OM_uint32* timeRec),
        (minor, cred, ctx, target, mech, flags, time, bindings, in, actualMech, out, retFlags, timeRec),
        GSS_S_BAD_MECH)
KV_LAZY(kGssapi, OM_uint32, gss_accept_sec_context,
        (OM_uint32 * minor, gss_ctx_id_t* ctx, gss_cred_id_t cred, gss_buffer_t in, gss_channel_bindings_t bindings,
         gss_name_t* client, gss_OID* mech, gss_buffer_t out, OM_uint32* retFlags, OM_uint32* timeRec,
         gss_cred_id_t* delegated),
        (minor, ctx, cred, in, bindings, client, mech, out, retFlags, timeRec, delegated), GSS_S_BAD_MECH)
KV_LAZY(kGssapi, OM_uint32, gss_import_name, (OM_uint32 * minor, gss_buffer_t text, gss_OID type, gss_name_t* name),
        (minor, text, type, name), GSS_S_BAD_MECH)
KV_LAZY(kGssapi, OM_uint32, gss_localname,
        (OM_uint32 * minor, const gss_name_t name, gss_const_OID mech, gss_buffer_t local), (minor, name, mech, local),
        GSS_S_BAD_MECH)
KV_LAZY(kGssapi, OM_uint32, gss_release_buffer, (OM_uint32 * minor, gss_buffer_t buffer), (minor, buffer),
        GSS_S_BAD_MECH)
KV_LAZY(kGssapi, OM_uint32, gss_release_cred, (OM_uint32 * minor, gss_cred_id_t* cred), (minor, cred), GSS_S_BAD_MECH)
KV_LAZY(kGssapi, OM_uint32, gss_release_name, (OM_uint32 * minor, gss_name_t* name), (minor, name), GSS_S_BAD_MECH)
KV_LAZY(kGssapi, OM_uint32, gss_delete_sec_context, (OM_uint32 * minor, gss_ctx_id_t* ctx, gss_buffer_t token),
        (minor, ctx, token), GSS_S_BAD_MECH)

KV_LAZY(kKrb5, krb5_error_code, krb5_init_context, (krb5_context * context), (context), KRB5_CONFIG_CANTOPEN)
KV_LAZY_VOID(kKrb5, krb5_free_context, (krb5_context context), (context))
KV_LAZY(kKrb5, krb5_error_code, krb5_cc_default, (krb5_context context, krb5_ccache* cache), (context, cache),
        KRB5_FCC_NOFILE)
KV_LAZY(kKrb5, krb5_error_code, krb5_cc_get_principal,
        (krb5_context context, krb5_ccache cache, krb5_principal* principal), (context, cache, principal),
        KRB5_FCC_NOFILE)
KV_LAZY(kKrb5, krb5_error_code, krb5_cc_close, (krb5_context context, krb5_ccache cache), (context, cache),
        KRB5_FCC_NOFILE)
KV_LAZY(kKrb5, krb5_error_code, krb5_unparse_name, (krb5_context context, krb5_const_principal principal, char** name),
        (context, principal, name), KRB5_FCC_NOFILE)
KV_LAZY_VOID(kKrb5, krb5_free_unparsed_name, (krb5_context context, char* name), (context, name))
KV_LAZY_VOID(kKrb5, krb5_free_principal, (krb5_context context, krb5_principal principal), (context, principal))
