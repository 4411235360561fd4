// The remote methods that describe the server's own computer (its system,
// drives, folders and files, hardware profiles and load-order groups) and
// those that shut it down, restart or suspend it. Each runs the session
// check first; the server text a client names is never used: the answer is
// always about this computer, and the power commands act on this computer.
#include <vector>

#include "Framework/FileSystem.h"
#include "Framework/System/Win32/HardwareProfile.h"
#include "Framework/System/Win32/Registry.h"
#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/power.h"
#include "server/service/AgentService.h"

namespace {

// The list of a directory search, each entry made into its remote form.
// The path is taken as it stands: a folder that cannot be listed (missing,
// unreadable, a file) gives an empty list.
template <class T>
IXmlRpcPrototypes::List<T> Describe(Ref<ObjArray<Ref<FileSystem::File>>> entries) {
    IXmlRpcPrototypes::List<T> result = new ObjArray<Ref<T>>();
    for (uint32_t i = 0; entries && i < entries->GetCount(); ++i) {
        Ref<FileSystem::File> entry = (*entries)[i];
        if (entry) result->Add(T::FromFile(entry));
    }
    return result;
}

// The fault of a failed system call: its code and the system's text for it.
[[noreturn]] void ThrowLastError() {
    DWORD code = GetLastError();
    throw Ref<Net::XMLRPC::Exception>(new Net::XMLRPC::Exception(static_cast<int32_t>(code), TString<wchar_t>(code, 0)));
}

}  // namespace

// --- the computer --------------------------------------------------------------------------------

Ref<Kestrevane::SystemInfo> AgentService::GetSystemInfo(Call call, Reply /*reply*/, TString<wchar_t> /*host*/) {
    Authenticate(call, true);
    return Kestrevane::SystemInfo::Collect();
}

IXmlRpcPrototypes::List<Kestrevane::HardwareProfile> AgentService::GetHardwareProfiles(Call call, Reply /*reply*/,
                                                                                       TString<wchar_t> /*host*/) {
    Authenticate(call, true);
    List<Kestrevane::HardwareProfile> result = new ObjArray<Ref<Kestrevane::HardwareProfile>>();
    Ref<ObjArray<Ref<::HardwareProfile>>> profiles = ::HardwareProfile::GetProfiles();
    for (uint32_t i = 0; i < profiles->GetCount(); ++i) {
        Ref<::HardwareProfile> profile = (*profiles)[i];
        if (!profile) continue;
        Ref<Kestrevane::HardwareProfile> entry = new Kestrevane::HardwareProfile();
        entry->Name = profile->GetFriendlyName();
        entry->Guid = profile->GetGuid();
        entry->Active = profile->IsCurrent();
        result->Add(entry);
    }
    return result;
}

TStrings<wchar_t> AgentService::GetLoadOrderGroups(Call call, Reply /*reply*/, TString<wchar_t> /*host*/) {
    Authenticate(call, true);
    Ref<CRegistry> key = new CRegistry();
    if (!key->Open(L"HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\ServiceGroupOrder", false, 0x2001F))
        return TStrings<wchar_t>();
    return key->GetMultiStringValue(L"List");
}

IXmlRpcPrototypes::List<Kestrevane::DriveInfo> AgentService::GetDrives(Call call, Reply /*reply*/,
                                                                       TString<wchar_t> /*host*/) {
    Authenticate(call, true);
    List<Kestrevane::DriveInfo> result = new ObjArray<Ref<Kestrevane::DriveInfo>>();
    // Asked again with a larger buffer while the list does not fit; only the
    // answer that fitted is read (a mount in between may change the size).
    std::vector<wchar_t> buffer(4);
    DWORD length = 0;
    for (;;) {
        length = GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) return result;
        if (length < buffer.size()) break;
        buffer.assign(buffer.size() * 2 > length ? buffer.size() * 2 : length + 1, 0);
    }
    for (const wchar_t* root = buffer.data(); *root && root < buffer.data() + length; root += wcslen(root) + 1)
        result->Add(Kestrevane::DriveInfo::FromRoot(root));
    return result;
}

IXmlRpcPrototypes::List<Kestrevane::DirectoryInfo> AgentService::GetDirectories(Call call, Reply /*reply*/,
                                                                                TString<wchar_t> /*host*/,
                                                                                TString<wchar_t> path) {
    Authenticate(call, true);
    if (path.IsEmpty()) return new ObjArray<Ref<Kestrevane::DirectoryInfo>>();
    Ref<FileSystem::Path> folder = new FileSystem::Path(path.GetString());
    return Describe<Kestrevane::DirectoryInfo>(folder->FindEntries(L"*", false));
}

IXmlRpcPrototypes::List<Kestrevane::FileInfo> AgentService::GetFiles(Call call, Reply /*reply*/,
                                                                     TString<wchar_t> /*host*/, TString<wchar_t> path) {
    Authenticate(call, true);
    if (path.IsEmpty()) return new ObjArray<Ref<Kestrevane::FileInfo>>();
    Ref<FileSystem::Path> folder = new FileSystem::Path(path.GetString());
    return Describe<Kestrevane::FileInfo>(folder->FindFiles(L"*.*", false));
}

// --- power ---------------------------------------------------------------------------------------

void AgentService::Shutdown(Call call, Reply /*reply*/, TString<wchar_t> /*host*/, TString<wchar_t> message,
                            int timeout, bool force) {
    Authenticate(call, true);
    // A negative time-out arrives as a number past the largest one allowed
    // and is refused, never taken as "at once".
    if (!InitiateSystemShutdownExW(nullptr, message.GetString(), static_cast<DWORD>(timeout), force, FALSE,
                                   SHTDN_REASON_FLAG_PLANNED))
        ThrowLastError();
}

void AgentService::Restart(Call call, Reply /*reply*/, TString<wchar_t> /*host*/, TString<wchar_t> message,
                           int timeout, bool force) {
    Authenticate(call, true);
    if (!InitiateSystemShutdownExW(nullptr, message.GetString(), static_cast<DWORD>(timeout), force, TRUE,
                                   SHTDN_REASON_FLAG_PLANNED))
        ThrowLastError();
}

void AgentService::Sleep(Call call, Reply /*reply*/, TString<wchar_t> /*host*/, bool hibernate) {
    Authenticate(call, true);
    if (!SetSuspendState(hibernate, TRUE, FALSE)) ThrowLastError();
}

void AgentService::Wake(Call call, Reply /*reply*/, TString<wchar_t> /*host*/) { Authenticate(call, true); }
