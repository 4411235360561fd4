// Local users, groups and PAM services that tests make on the host (as
// root), removed when the object goes and, should the test crash, by the
// next test that makes one: every name is "kvt<tag><pid>" (with "n<k>"
// after it for a second one of the same tag in the same process), and what
// bears the pid of a process that is gone is removed before anything new
// is made. useradd and its kind fail at once while another program holds
// the password files' lock, so each command is tried again for a while.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kvtest {

// How a user is made: kvtest::UserSpec().Admin().Password("...").
struct UserSpec {
    UserSpec& Admin() { admin = true; return *this; }
    UserSpec& Password(const std::string& text) { password = text; return *this; }
    UserSpec& Comment(const std::string& text) { comment = text; return *this; }
    UserSpec& Group(const std::string& name) { group = name; return *this; }
    UserSpec& Groups(const std::vector<std::string>& names) { groups = names; return *this; }
    UserSpec& Shell(const std::string& path) { shell = path; return *this; }

    bool admin = false;               // a member of the administrators' group ("sudo")
    std::string password;             // set with chpasswd; none when empty
    std::string comment;              // the account's comment (full name, room, ...)
    std::string group = "users";      // the primary group
    std::vector<std::string> groups;  // supplementary groups besides "sudo"
    std::string shell;                // the login shell; useradd's default when empty
};

// A local user for the object's life. tag: a few lowercase letters that say
// which test made it.
class TempUser {
public:
    explicit TempUser(const std::string& tag, UserSpec spec = {});
    ~TempUser();
    TempUser(const TempUser&) = delete;
    TempUser& operator=(const TempUser&) = delete;

    bool Ok() const { return ok; }

    std::string name;
    std::string password;
    uid_t uid = 0;
    gid_t gid = 0;
    bool ok = false;  // made, with its password
};

// A local administrator (in "sudo") with that password.
class TempAdmin : public TempUser {
public:
    TempAdmin(const std::string& tag, const std::string& password, const std::string& comment = "")
        : TempUser(tag, UserSpec().Admin().Password(password).Comment(comment)) {}
};

// A local group for the object's life.
class TempGroup {
public:
    explicit TempGroup(const std::string& tag);
    ~TempGroup();
    TempGroup(const TempGroup&) = delete;
    TempGroup& operator=(const TempGroup&) = delete;

    std::string name;
    gid_t gid = 0;
    bool ok = false;
};

// A private PAM service without the failure delay (pam_unix nodelay), named
// by KESTREVANE_PAM_SERVICE for the object's life.
class NoDelayPam {
public:
    NoDelayPam();
    ~NoDelayPam();
    NoDelayPam(const NoDelayPam&) = delete;
    NoDelayPam& operator=(const NoDelayPam&) = delete;

    std::string name;
};

// A fresh name "kvt<tag><pid>" no object of this process holds.
std::string TempName(const std::string& tag);

// Removes the users, groups and PAM services of tests whose process is
// gone. Runs once by itself before a process makes its first one.
void RemoveStaleUsers();

}  // namespace kvtest
