// ActiveUserAccount: one logged-on user's session of the central server,
// kept in the service object's session table under its session key. The
// session check of every protected remote method (AgentService::Authenticate)
// hands it out; a logon makes it (AgentService::LogonUser).
//
// The logon time and the account are set once in the constructor. The last
// access is written by concurrent calls of the same session and read by the
// update thread's expiry, so it has a lock of its own.
//
// Preferences: each user's live in "Users/<Id>/Preferences.xml" beside the
// server's program, read once when the session opens them and rewritten by
// every SetPreferences. Sessions of one user each hold their own copy; the
// last write wins in the file.
//
// Threads: any number of connection threads may use one session at once; the
// preferences reference and its file are guarded by the session's own lock,
// the folder and file names are set once by OpenPreferences, before the
// session is shared.
#pragma once

#include <mutex>

#include "Framework/FileSystem.h"
#include "Framework/Mutex.h"
#include "Framework/Object.h"
#include "Framework/Time.h"
#include "remote/ConfigTypes.h"
#include "remote/SystemTypes.h"

class ActiveUserAccount : public Object {
    KV_DECLARE_CLASS(ActiveUserAccount, Object)
public:
    // A session of nobody in particular (tests that let every call in).
    ActiveUserAccount();
    // The session of the account that just logged on; logon time and last
    // access are now (UTC).
    explicit ActiveUserAccount(Ref<Kestrevane::UserAccount> account);
    ~ActiveUserAccount() override;

    // Last access = now (UTC); the cookie check calls it.
    void Touch();
    CDateTime GetLastAccess() const;
    // REQUIRES: only the owner of the session table calls it (tests and
    // expiry checks set an old time).
    void SetLastAccess(const CDateTime& when);
    CDateTime GetLogonTime() const { return m_logonTime; }
    // The logged-on account; empty for a session of nobody.
    Ref<Kestrevane::UserAccount> GetAccount() const { return m_account; }
    // The account's security identifier ("S-1-22-1-<uid>", or the
    // well-known identifier); empty for a session of nobody. Checked before
    // it names anything (a folder, a file).
    TString<wchar_t> GetUserId() const { return m_account ? m_account->Id : TString<wchar_t>(); }

    // --- preferences -------------------------------------------------------------
    // The folder of a user's preferences: programFolder (ending with '/'),
    // then "Users/<id>/"; "Users/" itself for an empty id. An id that is not a
    // security identifier in its text form ("S-" and numbers joined by '-',
    // at most 184 characters) never becomes a folder name: the result is
    // empty.
    static TString<wchar_t> UserFolder(const TString<wchar_t>& programFolder, const TString<wchar_t>& id);

    // Fills the preferences of a new session: creates the user's folder with
    // its parents, then loads its "Preferences.xml"; when the file does not
    // exist, stores the defaults in it (SetPreferences). A file that does not
    // load as a "UserPreferences" document leaves the session without
    // preferences and is not touched. An id refused by UserFolder gives the
    // session the defaults in memory only. Nothing is reported: a folder or
    // file that cannot be made leaves the preferences in memory.
    void OpenPreferences(const TString<wchar_t>& programFolder, const TString<wchar_t>& id);

    // The session's preferences; empty when its file did not load.
    Ref<Kestrevane::UserPreferences> GetPreferences();
    // Replaces the session's preferences and rewrites its file (a failed
    // write is not reported); false, with nothing changed, for an empty
    // argument.
    bool SetPreferences(Ref<Kestrevane::UserPreferences> preferences);

    // Set by OpenPreferences: the user's folder and preferences file; empty
    // before it and for a refused id.
    Ref<FileSystem::Path> GetFolder() const { return m_folder; }
    Ref<FileSystem::File> GetPreferencesFile() const { return m_file; }

    // The preferences a new user starts with.
    static Ref<Kestrevane::UserPreferences> DefaultPreferences();

private:
    const CDateTime m_logonTime;                   // set once in the constructor
    const Ref<Kestrevane::UserAccount> m_account;  // set once in the constructor
    mutable PlainMutex m_accessLock;
    CDateTime m_lastAccess GUARDED_BY(m_accessLock);
    Mutex<Ref<Kestrevane::UserPreferences>, 1> m_preferences;  // guards the value and writes of m_file
    Ref<FileSystem::Path> m_folder;                             // set once by OpenPreferences
    Ref<FileSystem::File> m_file;                               // set once by OpenPreferences
};
