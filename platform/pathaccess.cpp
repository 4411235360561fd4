// Whether a service's account can use a path: see pathaccess.h.
#include "platform/pathaccess.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/errors.h"
#include "platform/security.h"
#include "platform/spawn.h"
#include "platform/userdb.h"

namespace platform {

namespace {

// The search path the service manager starts every service with, where a
// program named without '/' is looked up.
const char kServiceSearchPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The defaults, uid 0 and gid 0, already describe root, which lets IdentityOf succeed for a root
// account without filling anything in.
struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// The user a service of that account runs as, with its groups.
bool IdentityOf(const std::wstring& account, Identity* identity) {
    uid_t uid = 0;
    if (!UidOfServiceAccount(account, &uid)) return false;
    // Root needs no lookup: the identity keeps its zeros, and Check and CheckWay decide uid 0
    // before they look at groups.
    if (uid == 0) return true;
    auto user = userdb::UserByUid(uid);
    if (!user) return false;
    identity->uid = user->pw_uid;
    identity->gid = user->pw_gid;
    identity->groups = GroupsOfUser(user->pw_name, user->pw_gid);
    return true;
}

// Uses the effective ids, since those are what the kernel goes by when this process opens files or
// enters folders.
Identity OwnIdentity() {
    Identity identity;
    identity.uid = geteuid();
    identity.gid = getegid();
    // The first call, with size 0, only returns the number of groups. The second may return fewer
    // or fail, so the list is cut to what was really filled in.
    int count = getgroups(0, nullptr);
    if (count > 0) {
        identity.groups.resize(static_cast<size_t>(count));
        count = getgroups(count, identity.groups.data());
        identity.groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
    }
    identity.groups.push_back(identity.gid);
    return identity;
}

// With size 0 getxattr returns the length of the value without copying it. A path without the
// attribute, or a file system that does not support it, gives -1 and counts as having no list.
bool HasAccessList(const std::string& path) {
    return getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
}

// Whether the permission bits grant the identity one of the bits of mask
// (for the owner: mask; shifted for the group and the others).
bool Granted(const struct stat& st, const Identity& who, mode_t ownerBits) {
    // The first class that matches decides alone, as in the kernel: an owner refused by mode 0077
    // is not helped by the bits of the group or the others. For S_IXUSR (0100) the group test uses
    // 0010 and the last one 0001.
    if (st.st_uid == who.uid) return (st.st_mode & ownerBits) != 0;
    bool member = st.st_gid == who.gid ||
                  std::find(who.groups.begin(), who.groups.end(), st.st_gid) != who.groups.end();
    if (member) return (st.st_mode & (ownerBits >> 3)) != 0;
    return (st.st_mode & (ownerBits >> 6)) != 0;
}

PathAccess Outcome(PathAccess::Outcome outcome, const std::string& where) {
    PathAccess access;
    access.outcome = outcome;
    access.where = where;
    return access;
}

// Every folder on the way to path (not path itself), from the top: each
// must exist and let the identity enter. kFine when they all do.
PathAccess CheckWay(const std::string& path, const Identity& who) {
    // Starting the search at 1 skips the leading slash: "/srv/app/run" checks "/srv" and then
    // "/srv/app". The last part has no slash after it and is left to Check.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        struct stat st;
        if (stat(folder.c_str(), &st) != 0)
            return Outcome(errno == ENOENT || errno == ENOTDIR ? PathAccess::kMissing : PathAccess::kUnknown, folder);
        if (!S_ISDIR(st.st_mode)) return Outcome(PathAccess::kMissing, folder);
        // Root passes without a look at the bits, but only after the folder was found to exist and
        // to be a folder.
        if (who.uid == 0) continue;
        // Must come before Granted: with an access control list the group bits hold the list's
        // mask, not the rights of the owning group.
        if (HasAccessList(folder)) return Outcome(PathAccess::kUnknown, folder);
        if (!Granted(st, who, S_IXUSR)) return Outcome(PathAccess::kNoEntry, folder);
    }
    return Outcome(PathAccess::kFine, path);
}

PathAccess Check(std::string path, PathUse use, const Identity& who) {
    // Only a bare program name is looked up. A relative path such as "bin/tool" contains a slash,
    // skips this step and ends as kUnknown below.
    if (use == PathUse::kRun && !path.empty() && path.find('/') == std::string::npos) {
        DWORD error = 0;
        std::string found = FindProgram(path, kServiceSearchPath, &error);
        if (found.empty()) return Outcome(error == ERROR_FILE_NOT_FOUND ? PathAccess::kMissing : PathAccess::kUnknown, path);
        path = found;
    }
    if (path.empty() || path[0] != '/') return Outcome(PathAccess::kUnknown, path);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Trailing slashes are gone by now; otherwise "/srv/data/" would have its last folder checked
    // here as part of the way. A plain "/" is kept and has no way to check.
    PathAccess way = CheckWay(path, who);
    if (way.outcome != PathAccess::kFine) return way;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return Outcome(errno == ENOENT ? PathAccess::kMissing : PathAccess::kUnknown, path);
    bool folder = S_ISDIR(st.st_mode);
    if (use == PathUse::kEnter) {
        if (!folder) return Outcome(PathAccess::kWrongKind, path);
        if (who.uid == 0) return Outcome(PathAccess::kFine, path);
        if (HasAccessList(path)) return Outcome(PathAccess::kUnknown, path);
        return Outcome(Granted(st, who, S_IXUSR) ? PathAccess::kFine : PathAccess::kNoEntry, path);
    }
    if (folder) return Outcome(PathAccess::kWrongKind, path);
    if (!S_ISREG(st.st_mode)) return Outcome(PathAccess::kUnknown, path);
    // For root one execute bit in any class is enough: 0601 can be run, 0644 cannot.
    if (who.uid == 0) return Outcome((st.st_mode & 0111) ? PathAccess::kFine : PathAccess::kNotExecutable, path);
    if (HasAccessList(path)) return Outcome(PathAccess::kUnknown, path);
    return Outcome(Granted(st, who, S_IXUSR) ? PathAccess::kFine : PathAccess::kNotExecutable, path);
}

}  // namespace

PathAccess CheckPathAccess(const std::string& path, PathUse use, const std::wstring& account) {
    Identity who;
    if (!IdentityOf(account, &who)) return Outcome(PathAccess::kUnknown, path);
    return Check(path, use, who);
}

PathAccess CheckPathAccessHere(const std::string& path, PathUse use) { return Check(path, use, OwnIdentity()); }

}  // namespace platform
