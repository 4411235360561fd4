// Definition storage: a Definition as its document text and back, a
// Daemon's Definition loaded from a file, a buffer or the registry, written to
// the registry, and the service's key opened for the runner.
//
// A service's definition lives in HKEY_LOCAL_MACHINE under
// "SYSTEM\CurrentControlSet\Services\<name>\Parameters": a runner service
// keeps its document in "Configuration" (REG_BINARY, UTF-8 text and one
// terminating zero byte); any other service keeps only its start parameters
// in "SvcStartupParameters" (REG_SZ). The stored document never holds the
// logon password: the service manager keeps that in its own secrets, and the
// runner has no use for it.

#include <memory>

#include "Framework/Debug.h"
#include "Framework/FileSystem.h"
#include "Framework/System/Win32/Registry.h"
#include "model/Definition.h"
#include "platform/textconv.h"

namespace Sprocklet {

namespace {

const wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services\\";

TString<wchar_t> ParametersKeyPath(const TString<wchar_t>& name) {
    return TString<wchar_t>(kServicesKey) + name + L"\\Parameters";
}

// Closes a registry key when it goes out of scope.
struct KeyCloser {
    HKEY key = nullptr;
    ~KeyCloser() {
        if (key) RegCloseKey(key);
    }
};

// Empties the logon password of a definition's settings for the life of the
// object, putting it back afterwards.
class PasswordHidden {
public:
    explicit PasswordHidden(const Ref<Definition>& definition) {
        Ref<Settings> settings = definition ? definition->GetSettings() : Ref<Settings>();
        m_account = settings ? settings->GetStartAccount() : Ref<UserAccount>();
        if (m_account) {
            m_password = m_account->Password;
            m_account->Password = TString<wchar_t>();
        }
    }
    ~PasswordHidden() {
        if (m_account) m_account->Password = m_password;
    }
    PasswordHidden(const PasswordHidden&) = delete;
    PasswordHidden& operator=(const PasswordHidden&) = delete;

private:
    Ref<UserAccount> m_account;
    TString<wchar_t> m_password;
};

}  // namespace

// --- document text ------------------------------------------------------------

TString<char> Definition::ToXML() {
    Ref<Service> service = new Service();
    service->SetSettings(m_settings);
    service->SetPrograms(m_programs);
    service->SetAdvanced(m_advanced);
    return SerializableObject::SaveToString(service.Get());
}

bool Definition::LoadFrom(Ref<Buffer<unsigned char>> buffer) {
    if (!buffer) return false;
    Ref<Service> service = new Service();
    if (!SerializableObject::LoadFromBuffer(buffer->GetData(), buffer->GetCount(), service)) return false;
    m_settings = service->GetSettings();
    m_programs = service->GetPrograms();
    m_advanced = service->GetAdvanced();
    // The temporary root goes away: the children now belong to this one.
    if (m_settings) m_settings->SetOwner(this);
    if (m_programs) m_programs->SetOwner(this);
    if (m_advanced) m_advanced->SetOwner(this);
    return true;
}

TString<char> Daemon::ToXML() { return m_definition ? m_definition->ToXML() : TString<char>(); }

// --- names --------------------------------------------------------------------

bool Daemon::IsValidServiceName(const TString<wchar_t>& name) {
    uint32_t length = name.GetLength();
    if (length == 0 || length > 256) return false;
    if (name == L"." || name == L"..") return false;
    const wchar_t* text = name.GetString();
    for (uint32_t i = 0; i < length; ++i) {
        wchar_t ch = text[i];
        if (ch == L'\\' || ch == L'/' || ch == L'"') return false;
        if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) return false;
    }
    return true;
}

// --- loading ------------------------------------------------------------------

bool Daemon::LoadFromSource(Ref<Object> source) {
    m_definition = Definition::Create(this);
    if (!source) return false;
    const char* kind = source->GetClassName();
    if (platform::text::CompareAsciiNoCase(kind, "File") == 0) {
        Ref<FileSystem::File> file = Ref<FileSystem::File>::CastFrom(source);
        if (!file) return false;
        Ref<Buffer<unsigned char>> data = file->ReadAll();
        if (!data || data->GetCount() == 0) return false;
        return m_definition->LoadFrom(data);
    }
    if (platform::text::CompareAsciiNoCase(kind, "Buffer") == 0) {
        Ref<Buffer<unsigned char>> data = Ref<Buffer<unsigned char>>::CastFrom(source);
        if (!data) return false;
        return m_definition->LoadFrom(data);
    }
    // "URL" and every other kind of source: not supported.
    return false;
}

bool Daemon::LoadFromRegistry(const TString<wchar_t>& serviceName) {
    if (!IsValidServiceName(serviceName)) return false;
    KeyCloser key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ParametersKeyPath(serviceName).GetString(), 0, KEY_READ, &key.key) !=
        ERROR_SUCCESS) {
        key.key = nullptr;
        return false;
    }
    DWORD size = 0;
    if (RegQueryValueExW(key.key, L"Configuration", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return false;
    Ref<Buffer<unsigned char>> data = new Buffer<unsigned char>();
    data->Insert(nullptr, 0, size);
    DWORD read = size;
    LSTATUS status = RegQueryValueExW(key.key, L"Configuration", nullptr, nullptr, data->GetData(), &read);
    if (status != ERROR_SUCCESS) {
        Debug::Print(L"Could not read the registry data value.(%d)", static_cast<int>(status));
        return false;
    }
    // The value may have shrunk between the two reads.
    if (read < size) data->Remove(read, size - read);
    m_definition = Definition::Create(this);
    // A value that does not parse leaves an empty Definition; the value was
    // there, so the load itself succeeded.
    m_definition->LoadFrom(data);
    return true;
}

// --- saving -------------------------------------------------------------------

bool Daemon::SaveToRegistry() {
    Ref<Settings> settings = GetSettings();
    TString<wchar_t> name = settings ? settings->GetName() : TString<wchar_t>();
    TString<wchar_t> startParameters = settings ? settings->GetStartParameters() : TString<wchar_t>();
    if (!IsValidServiceName(name)) return false;
    TString<wchar_t> path = ParametersKeyPath(name);
    bool managed = IsManagedService();

    if (!managed && startParameters.IsEmpty()) {
        KeyCloser key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.GetString(), 0, KEY_WRITE, &key.key) == ERROR_SUCCESS)
            RegDeleteValueW(key.key, L"SvcStartupParameters");
        else
            key.key = nullptr;
        return true;
    }

    KeyCloser key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.GetString(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        nullptr, &key.key, nullptr) != ERROR_SUCCESS) {
        key.key = nullptr;
        Debug::Print(L"Could not create the configuration registry key.");
        return false;
    }

    if (managed) {
        TString<char> text;
        {
            PasswordHidden hidden(m_definition);
            text = ToXML();
        }
        // The text and its terminating zero byte.
        DWORD bytes = text.GetLength() + 1;
        if (RegSetValueExW(key.key, L"Configuration", 0, REG_BINARY,
                           reinterpret_cast<const BYTE*>(text.GetString()), bytes) != ERROR_SUCCESS) {
            Debug::Print(L"Could not set the configuration data.");
            return false;
        }
        return true;
    }

    DWORD bytes = static_cast<DWORD>((startParameters.GetLength() + 1) * sizeof(wchar_t));
    if (RegSetValueExW(key.key, L"SvcStartupParameters", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(startParameters.GetString()), bytes) != ERROR_SUCCESS) {
        Debug::Print(L"Could not set the startup parameter.");
        return false;
    }
    return true;
}

// --- the runner's key -----------------------------------------------------------

Ref<CRegistry> Daemon::OpenServiceKey() {
    Ref<Daemon> current = GetCurrent();
    TString<wchar_t> name = current ? current->GetName() : TString<wchar_t>();
    // Without a valid name the path would name the list of all services.
    if (!IsValidServiceName(name)) return Ref<CRegistry>();
    Ref<CRegistry> key = new CRegistry();
    TString<wchar_t> path = TString<wchar_t>(L"HKEY_LOCAL_MACHINE\\") + kServicesKey + name;
    if (!key->Open(path.GetString(), false, KEY_READ | KEY_WRITE)) return Ref<CRegistry>();
    return key;
}

}  // namespace Sprocklet
