// The account lookups of the central server: "GetUserAccounts", the listing
// of this computer's accounts and the directory search that falls back to
// it.
#include "Framework/Debug.h"
#include "platform/security.h"
#include "server/service/Accounts.h"
#include "server/service/AgentService.h"
#include "server/service/Directory.h"

namespace {

// A built-in entry of a well-known identifier: Name "DOMAIN\account",
// FullName the account; the name parts empty when the lookup fails.
Ref<Kestrevane::UserAccount> WellKnown(const wchar_t* sidText) {
    Ref<Kestrevane::UserAccount> account = new Kestrevane::UserAccount();
    account->Id = sidText;
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(sidText, &sid)) return account;
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        account->Name = TString<wchar_t>::Formatted(L"%ls\\%ls", domain, name);
        account->FullName = name;
    }
    LocalFree(sid);
    return account;
}

}  // namespace

IXmlRpcPrototypes::List<Kestrevane::UserAccount> AgentService::GetUserAccounts(Call call, Reply /*reply*/,
                                                                               TString<wchar_t> /*host*/,
                                                                               TString<wchar_t> filter, int index) {
    Authenticate(call, true);
    if (filter == L"OS_BUILTIN") {
        List<Kestrevane::UserAccount> result = new ObjArray<Ref<Kestrevane::UserAccount>>();
        Ref<Kestrevane::UserAccount> system = new Kestrevane::UserAccount();
        system->Name = L"LocalSystem";
        system->FullName = L"LocalSystem";
        result->Add(system);
        result->Add(WellKnown(L"S-1-5-19"));
        result->Add(WellKnown(L"S-1-5-20"));
        List<Kestrevane::UserAccount> local = ListNetAccounts(0, true);
        for (uint32_t i = 0; i < local->GetCount(); ++i) result->Add((*local)[i]);
        return result;
    }
    return SearchDirectoryAccounts(filter, index);
}

IXmlRpcPrototypes::List<Kestrevane::UserAccount> AgentService::ListNetAccounts(int start, bool /*local*/) {
    // There is no domain controller to ask: the list is always this
    // computer's.
    List<Kestrevane::UserAccount> result = new ObjArray<Ref<Kestrevane::UserAccount>>();
    Accounts::ListLocal(start < 0 ? 0 : start, Accounts::kBatch, *result);
    return result;
}

IXmlRpcPrototypes::List<Kestrevane::UserAccount> AgentService::SearchDirectoryAccounts(const TString<wchar_t>& filter,
                                                                                       int start) {
    List<Kestrevane::UserAccount> result = new ObjArray<Ref<Kestrevane::UserAccount>>();
    if (Directory::Search(filter, *result)) return result;
    return ListNetAccounts(start, false);
}
