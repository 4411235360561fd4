// What tests leave on the host (users, groups, PAM services, folders in
// /tmp) carries the pid of the test process that owns it in its name, so
// that a later run can tell what a crashed run left behind: a thing whose
// owner is no longer alive belongs to nobody and is removed. Things of
// tests that run at the same time are never touched.
#pragma once

#include <sys/types.h>

#include <string>

namespace kvtest {

// The owner's pid in a name "<prefix><letters><pid>[n<number>]..." (the
// letters say which test made it); 0 when the name is not of that form.
// With letters false, the pid follows the prefix at once.
pid_t OwnerOf(const std::string& name, const std::string& prefix, bool letters = true);

// True while a process of that pid exists.
bool OwnerAlive(pid_t pid);

}  // namespace kvtest
