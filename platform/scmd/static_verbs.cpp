// The account and library look-ups of the static `scmd` verb program.
//
// The verbs only talk to the daemon over its socket: none looks up a user
// or a group or loads a library. The platform objects they link still name
// those calls on paths no verb takes (the daemon's log-on, the desktop's
// libraries). In a static program glibc would answer them by loading the
// machine's name-service modules, which must be of the very glibc version
// the program was linked with, or the look-up fails or misbehaves with no
// sign. The static link therefore binds them (--wrap, see CMakeLists.txt) to
// these, which find nothing and load nothing, and it is made with
// --fatal-warnings, so a verb that comes to reach another such call fails
// the build instead of depending on the modules at run time.
#include <dlfcn.h>
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <stddef.h>

extern "C" {

int __wrap_getpwnam_r(const char*, struct passwd*, char*, size_t, struct passwd** result) {
    *result = nullptr;
    return ENOSYS;
}

int __wrap_getpwuid_r(uid_t, struct passwd*, char*, size_t, struct passwd** result) {
    *result = nullptr;
    return ENOSYS;
}

int __wrap_getgrnam_r(const char*, struct group*, char*, size_t, struct group** result) {
    *result = nullptr;
    return ENOSYS;
}

int __wrap_getgrgid_r(gid_t, struct group*, char*, size_t, struct group** result) {
    *result = nullptr;
    return ENOSYS;
}

int __wrap_getgrouplist(const char*, gid_t, gid_t*, int* count) {
    *count = 0;
    return -1;
}

void __wrap_setspent() {}
void __wrap_endspent() {}

int __wrap_getspent_r(struct spwd*, char*, size_t, struct spwd** result) {
    *result = nullptr;
    return ENOENT;
}

void* __wrap_dlopen(const char*, int) { return nullptr; }

}  // extern "C"
