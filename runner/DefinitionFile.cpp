// Definition files and the service manager's facts for the runner's command
// line: see DefinitionFile.h.
#include "runner/DefinitionFile.h"

#include "Framework/System/Win32/Service.h"
#include "Framework/XmlWellFormed.h"

namespace RunnerDefinitions {

bool ReadFile(const TString<wchar_t>& path, std::string& bytes, std::string& reason, bool& tooLarge) {
    return Sprocklet::DefinitionCheck::ReadFile(path.ToUtf8().GetString(), bytes, reason, tooLarge);
}

// Goes from read to check to load and stops at the first step that fails, so the fields tell how
// far it came: check means something only when read is true, and loaded is true only after a check
// without errors.
CheckedFile LoadCheckedFile(Ref<Sprocklet::Daemon> daemon, const TString<wchar_t>& path) {
    using Sprocklet::DefinitionCheck;
    CheckedFile file;
    std::string bytes;
    file.read = ReadFile(path, bytes, file.reason, file.tooLarge);
    if (!file.read) return file;
    file.check = DefinitionCheck::Run(bytes.data(), bytes.size(), DefinitionCheck::Root::Service, true,
                                      XmlTextSource::kBytes, true);
    // What was checked: the document decoded from the file's encoding.
    file.loaded = !file.check.HasErrors() && LoadCheckedText(daemon, file.check.Text());
    return file;
}

// Both conditions are needed: the source must load, and the daemon must hold a definition
// afterwards.
bool LoadCheckedText(Ref<Sprocklet::Daemon> daemon, const std::string& text) {
    return daemon->LoadFromSource(new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()),
                                                            static_cast<uint32_t>(text.size()))) &&
           daemon->GetDefinition();
}

// A document that cannot be read as XML is no failure here; the fault is dropped and the bytes go
// back unchanged.
std::string LenientText(const std::string& bytes) {
    std::string text;
    XmlFault fault;
    return XmlReadDocument(bytes.data(), bytes.size(), XmlTextSource::kBytes, text, fault) ? text : bytes;
}

// Needs a service manager that can be opened for listing; when it cannot, the answer is empty,
// just as when nobody holds the name.
TString<wchar_t> DisplayNameHolder(const TString<wchar_t>& displayName, const TString<wchar_t>& self) {
    CServiceManager manager;
    if (displayName.IsEmpty() || !manager.Open(nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE))
        return TString<wchar_t>();
    TStrings<wchar_t> names = manager.EnumServices(nullptr, SERVICE_TYPE_ALL, SERVICE_STATE_ALL);
    for (uint32_t i = 0; i < names.GetCount(); ++i) {
        // The service itself is left out, or an update that keeps its display name would name the
        // service as its own rival.
        if (names[i].CompareNoCase(self.GetString()) == 0) continue;
        // The plain name is compared first, which needs no opened service. One that cannot be
        // opened for its configuration is passed over, and the search goes on.
        if (names[i].CompareNoCase(displayName.GetString()) == 0) return names[i];
        Ref<CService> service = manager.OpenService(names[i].GetString(), SERVICE_QUERY_CONFIG, SERVICE_QUERY_CONFIG);
        if (service && service->GetDisplayName().CompareNoCase(displayName.GetString()) == 0) return names[i];
    }
    return TString<wchar_t>();
}

ServiceState StateOf(const TString<wchar_t>& name) {
    CServiceManager manager;
    if (!manager.Open(nullptr, SC_MANAGER_CONNECT)) return ServiceState::Unknown;
    Ref<CService> service = manager.OpenService(name.GetString(), SERVICE_QUERY_STATUS, SERVICE_QUERY_STATUS);
    // The error is read straight after the failed open, before another call can replace it. Only
    // "does not exist" proves the service missing; a denied access, for example, gives Unknown.
    if (!service) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? ServiceState::Missing : ServiceState::Unknown;
    Ref<PtrBuffer<SERVICE_STATUS_PROCESS>> status = service->QueryStatus();
    if (!status || !status->Get()) return ServiceState::Unknown;
    DWORD state = status->Get()->dwCurrentState;
    // Every state but the two stop states counts as Running, so a paused service does too.
    return state == SERVICE_STOPPED || state == SERVICE_STOP_PENDING ? ServiceState::Stopped : ServiceState::Running;
}

std::string ShellWord(const TString<wchar_t>& name) {
    std::string text = name.ToUtf8().GetString();
    // An empty name starts as not plain and comes out as '', since without the quotes the word
    // would vanish from the command line.
    bool plain = !text.empty();
    for (char c : text)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '-');
    if (plain) return text;
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting opened again: it's becomes 'it'\''s'. Bytes of characters beyond ASCII
    // are not plain either and are copied one by one inside the quotes.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace RunnerDefinitions
