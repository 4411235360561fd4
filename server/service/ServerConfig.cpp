// The central server's configuration file "Kestrevane.cfg": loaded at the
// start of every pass of the main loop and completed with the defaults: a
// binding on port 1020 (TLS with the server's own certificate, which a TLS
// binding of the file without a certificate gets too), the web content
// folder and every app module of the "apps" folder.
#include <filesystem>
#include <vector>

#include "Framework/Debug.h"
#include "Framework/FileSystem.h"
#include "remote/ConfigTypes.h"
#include "server/service/ServerFiles.h"

namespace Kestrevane {

namespace {

constexpr uint32_t kDefaultPort = 1020;

bool Exists(const TString<wchar_t>& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(path.ToUtf8().GetString()), error);
}

// The "*.app" files in folder and below it, in the order of the listings,
// each folder's own files before those of its sub-folders; symbolic links to
// folders are not followed.
void FindModules(const std::filesystem::path& folder, std::vector<std::filesystem::path>& found) {
    std::error_code error;
    std::vector<std::filesystem::path> subfolders;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::filesystem::directory_entry& entry = *it;
        std::error_code kind;
        if (entry.is_symlink(kind)) {
            if (entry.is_regular_file(kind) && strcasecmp(entry.path().extension().c_str(), ".app") == 0)
                found.push_back(entry.path());
            continue;
        }
        if (entry.is_directory(kind))
            subfolders.push_back(entry.path());
        else if (entry.is_regular_file(kind) && strcasecmp(entry.path().extension().c_str(), ".app") == 0)
            found.push_back(entry.path());
    }
    for (const std::filesystem::path& sub : subfolders) FindModules(sub, found);
}

TString<wchar_t> Wide(const std::string& text) { return TString<char>(text.c_str()).ToWide(); }

// The server's own certificate, made when it is not there; one that exists
// is never replaced.
void MakeOwnCertificate(const TString<wchar_t>& certificate) {
    if (Exists(certificate)) return;
    TString<wchar_t> reason;
    if (ServerFiles::CreateSelfSignedCertificate(certificate, &reason))
        Debug::Print(L"Created the certificate '%ls'", certificate.GetString());
    else
        Debug::Print(L"Cannot create the certificate '%ls': %ls", certificate.GetString(), reason.GetString());
}

// The TLS bindings of a file that has bindings (written by hand, or by a
// client): one without a certificate gets the server's own, and the own one
// is made on the first start when an enabled binding uses it, as for the
// default binding. A certificate of another name is the administrator's to
// provide: when it is missing the binding cannot listen, and the log says
// which file it lacks. Returns whether a binding changed.
bool CompleteSecureBindings(const TString<wchar_t>& folder, Ref<Config> config) {
    TString<wchar_t> own = folder + ServerFiles::kCertificateFile;
    bool changed = false;
    bool ownUsed = false;
    Ref<ObjArray<Ref<Binding>>> bindings = config->GetBindings();
    for (uint32_t i = 0; i < bindings->GetCount(); ++i) {
        Ref<SecureSocket> secure = Ref<SecureSocket>::CastFrom((*bindings)[i]);
        if (!secure || !secure->Enabled) continue;
        if (secure->Certificate.IsEmpty()) {
            secure->Certificate = own.ToUtf8();
            changed = true;
        }
        if (ServerFiles::IsOwnCertificate(folder, secure->Certificate))
            ownUsed = true;
        else if (!Exists(secure->Certificate.ToWide()))
            Debug::PrintA("The certificate '%s' of the binding on port %u does not exist (the server makes only its own, "
                          "'%s'): that binding cannot listen",
                          secure->Certificate.GetString(), static_cast<unsigned>(secure->Port),
                          own.ToUtf8().GetString());
    }
    if (ownUsed) MakeOwnCertificate(own);
    return changed;
}

}  // namespace

Ref<Config> Config::Load(const TString<wchar_t>& folder) {
    TString<wchar_t> file = folder + ServerFiles::kConfigFile;
    bool changed = false;

    Ref<Config> config;
    if (Exists(file)) {
        Ref<Config> loaded = new Config();
        Ref<SerializableObject> result = SerializableObject::LoadFromFile(file.GetString(), loaded);
        if (result && result->IsKindOf("Config")) config = loaded;
        // The file may hold key passwords: it is the owner's alone.
        ServerFiles::MakePrivate(file);
    }
    if (!config) {
        config = new Config();
        changed = true;
    }
    config->SetFile(new FileSystem::File(file.GetString()));

    TString<wchar_t> certificate = folder + ServerFiles::kCertificateFile;
    if (config->GetBindings()->GetCount() == 0) {
        MakeOwnCertificate(certificate);
        if (Exists(certificate)) {
            Ref<SecureSocket> binding = new SecureSocket();
            binding->Address = "*";
            binding->Port = kDefaultPort;
            binding->Certificate = certificate.ToUtf8();
            config->AddBinding(Ref<Binding>(binding.Get()));
        } else {
            Ref<Socket> binding = new Socket();
            binding->Address = "*";
            binding->Port = kDefaultPort;
            config->AddBinding(Ref<Binding>(binding.Get()));
        }
        changed = true;
    } else if (CompleteSecureBindings(folder, config)) {
        changed = true;
    }

    TString<wchar_t> www = folder + L"resources/www";
    if (Exists(www)) {
        bool found = false;
        Ref<ObjArray<Ref<VirtualObject>>> objects = config->GetVirtualObjects();
        for (uint32_t i = 0; i < objects->GetCount() && !found; ++i) {
            Ref<VirtualObject> object = (*objects)[i];
            found = object && Object::NameEquals(object->GetClassName(), "VirtualPath") && object->Path == L"/";
        }
        if (!found) {
            Ref<VirtualPath> path = new VirtualPath();
            path->Path = L"/";
            path->ResourcePath = www;
            config->AddVirtualObject(Ref<VirtualObject>(path.Get()));
            changed = true;
        }
    }

    TString<wchar_t> apps = folder + ServerFiles::kAppsFolder;
    if (Exists(apps)) {
        std::vector<std::filesystem::path> modules;
        FindModules(std::filesystem::path(apps.ToUtf8().GetString()), modules);
        for (const std::filesystem::path& module : modules) {
            TString<wchar_t> key = Wide(module.stem().string()) + L"/";
            bool found = false;
            Ref<ObjArray<Ref<VirtualObject>>> objects = config->GetVirtualObjects();
            for (uint32_t i = 0; i < objects->GetCount() && !found; ++i) {
                Ref<VirtualObject> object = (*objects)[i];
                found = object && Object::NameEquals(object->GetClassName(), "VirtualApp") && object->Path == key;
            }
            if (found) continue;
            Ref<VirtualApp> app = new VirtualApp();
            app->Path = key;
            app->ResourcePath = apps + L"resources/www";
            app->ModulePath = Wide(module.string());
            config->AddVirtualObject(Ref<VirtualObject>(app.Get()));
            changed = true;
        }
    }

    if (changed && !ServerFiles::WritePrivateFile(file, SerializableObject::SaveToString(config.Get())))
        Debug::Print(L"Cannot write the configuration '%ls', running with it all the same", file.GetString());
    return config;
}

}  // namespace Kestrevane
