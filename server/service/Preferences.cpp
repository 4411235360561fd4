// Each user's preferences on the central server: the session's copy, its file
// "Users/<Id>/Preferences.xml" beside the server's program, and the remote
// methods that read and replace them.
#include "Framework/Serializable.h"
#include "server/service/ActiveUserAccount.h"
#include "server/service/AgentService.h"
#include "server/service/ServerFiles.h"

namespace {

constexpr const wchar_t* kUsersFolder = L"Users/";
constexpr const wchar_t* kPreferencesFile = L"Preferences.xml";
// Far longer than any identifier the logon makes ("S-1-22-1-<uid>").
constexpr uint32_t kMaxIdLength = 184;

// "S-" followed by numbers joined by single '-': nothing in it can climb out
// of the Users folder or name another file.
bool IsSecurityIdText(const TString<wchar_t>& id) {
    const wchar_t* text = id.GetString();
    uint32_t length = id.GetLength();
    if (length < 3 || length > kMaxIdLength || text[0] != L'S' || text[1] != L'-') return false;
    bool digit = false;
    for (uint32_t i = 2; i < length; ++i) {
        if (text[i] >= L'0' && text[i] <= L'9') {
            digit = true;
        } else if (text[i] == L'-' && digit) {
            digit = false;
        } else {
            return false;
        }
    }
    return digit;
}

}  // namespace

// --- the session's preferences ------------------------------------------------------------------

TString<wchar_t> ActiveUserAccount::UserFolder(const TString<wchar_t>& programFolder, const TString<wchar_t>& id) {
    if (id.IsEmpty()) return programFolder + kUsersFolder;
    if (!IsSecurityIdText(id)) return TString<wchar_t>();
    return programFolder + kUsersFolder + id + L"/";
}

Ref<Kestrevane::UserPreferences> ActiveUserAccount::DefaultPreferences() { return new Kestrevane::UserPreferences(); }

void ActiveUserAccount::OpenPreferences(const TString<wchar_t>& programFolder, const TString<wchar_t>& id) {
    TString<wchar_t> folder = UserFolder(programFolder, id);
    if (folder.IsEmpty()) {
        m_preferences.Set(DefaultPreferences());
        return;
    }
    m_folder = new FileSystem::Path(folder.GetString());
    m_folder->Create();
    m_file = new FileSystem::File((folder + kPreferencesFile).GetString());
    if (m_file->Exists()) {
        Ref<Kestrevane::UserPreferences> loaded = new Kestrevane::UserPreferences();
        Ref<SerializableObject> result = SerializableObject::LoadFromFile(m_file->GetFullPath().GetString(), loaded);
        if (result && result->IsKindOf("UserPreferences")) m_preferences.Set(loaded);
        return;
    }
    SetPreferences(DefaultPreferences());
}

Ref<Kestrevane::UserPreferences> ActiveUserAccount::GetPreferences() { return m_preferences.Get(); }

bool ActiveUserAccount::SetPreferences(Ref<Kestrevane::UserPreferences> preferences) {
    if (!preferences) return false;
    // One write at a time, so the file ends with the preferences held last.
    MutexLock lock(m_preferences);
    m_preferences.Value() = preferences;
    // The user's own file: readable by the server's owner alone.
    if (m_file)
        ServerFiles::WritePrivateFile(m_file->GetFullPath(), SerializableObject::SaveToString(preferences.Get(), false));
    return true;
}

// --- the remote methods -----------------------------------------------------------------------------

Ref<Kestrevane::UserPreferences> AgentService::GetPreferences(Call call, Reply /*reply*/) {
    Ref<ActiveUserAccount> session = Authenticate(call, true);
    Ref<Kestrevane::UserPreferences> preferences = session ? session->GetPreferences() : Ref<Kestrevane::UserPreferences>();
    // A session whose file did not load shows the defaults until the user
    // stores new preferences.
    return preferences ? preferences : ActiveUserAccount::DefaultPreferences();
}

bool AgentService::UpdatePreferences(Call call, Reply /*reply*/, Ref<Kestrevane::UserPreferences> preferences) {
    Ref<ActiveUserAccount> session = Authenticate(call, true);
    if (!session || !preferences) return false;
    // A session made for one Basic call reads only a file that exists; what
    // it stores goes to the user's file all the same, or the answer "true"
    // would promise preferences that are gone with the call.
    if (!session->GetPreferences() && !session->GetPreferencesFile())
        session->OpenPreferences(m_programFolder, session->GetUserId());
    return session->SetPreferences(preferences);
}
