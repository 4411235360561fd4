// The central server's configuration file and its own files: the defaults
// written on an empty folder (a TLS binding with a certificate the server
// makes, 0600), what a file already holds and what it lacks, the web folder
// and the app modules found below "apps", the certificate the runners trust,
// and the module check.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ServerSupport.h"
#include "remote/ConfigTypes.h"
#include "server/service/ServerFiles.h"
#include "tests/support/TempRoot.h"

using namespace server_test;

namespace {

class ServerConfigTest : public ::testing::Test {
protected:
    std::string Folder() const { return root.Path() + "/"; }
    std::string ConfigFile() const { return Folder() + "Kestrevane.cfg"; }
    Ref<Kestrevane::Config> Load() { return Kestrevane::Config::Load(Wide(Folder())); }

    TempRoot root;
};

}  // namespace

TEST_F(ServerConfigTest, EmptyFolderGetsATlsBindingWithItsOwnCertificate) {
    Ref<Kestrevane::Config> config = Load();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->AccountTimeout, 21600u);
    ASSERT_EQ(config->GetBindings()->GetCount(), 1u);
    Ref<Kestrevane::SecureSocket> binding = Ref<Kestrevane::SecureSocket>::CastFrom(config->GetBinding(0));
    ASSERT_TRUE(binding);
    EXPECT_EQ(std::string(binding->Address.GetString()), "*");
    EXPECT_EQ(binding->Port, 1020u);
    EXPECT_TRUE(binding->Enabled);
    EXPECT_EQ(std::string(binding->Certificate.GetString()), Folder() + "ssl.pem");
    EXPECT_TRUE(binding->Password.IsEmpty());
    EXPECT_EQ(config->GetVirtualObjects()->GetCount(), 0u);
    ASSERT_TRUE(config->GetFile());
    EXPECT_EQ(Narrow(config->GetFile()->GetFullPath()), ConfigFile());

    // Both files hold secrets: the owner's alone.
    EXPECT_EQ(Mode(ConfigFile()), 0600u);
    EXPECT_EQ(Mode(Folder() + "ssl.pem"), 0600u);
    std::string text = ReadFile(ConfigFile());
    EXPECT_NE(text.find("<SecureSocket>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Port>1020</Port>"), std::string::npos) << text;

    // A certificate for this computer's names, with its key beside it.
    std::string x509 = server_test::Run("/usr/bin/openssl", {"x509", "-noout", "-text", "-in", Folder() + "ssl.pem"},
                                        Folder() + "x509")
                           .out;
    EXPECT_NE(x509.find("IP Address:127.0.0.1"), std::string::npos) << x509;
    EXPECT_NE(x509.find("DNS:localhost"), std::string::npos) << x509;
    std::string key = server_test::Run("/usr/bin/openssl", {"pkey", "-noout", "-text", "-in", Folder() + "ssl.pem"},
                                       Folder() + "pkey")
                          .out;
    EXPECT_NE(key.find("Private-Key"), std::string::npos) << key;

    // Loading again changes nothing: no second certificate, the same file.
    std::string certificate = ReadFile(Folder() + "ssl.pem");
    auto written = std::filesystem::last_write_time(ConfigFile());
    Ref<Kestrevane::Config> again = Load();
    EXPECT_EQ(ReadFile(Folder() + "ssl.pem"), certificate);
    EXPECT_EQ(std::filesystem::last_write_time(ConfigFile()), written);
    EXPECT_EQ(again->GetBindings()->GetCount(), 1u);
}

TEST_F(ServerConfigTest, ExistingBindingsAndPathsStayAndTheMissingDefaultsAreAdded) {
    std::filesystem::create_directories(Folder() + "resources/www");
    std::filesystem::create_directories(Folder() + "apps/more");
    WriteFile(Folder() + "apps/services.app", "");
    WriteFile(Folder() + "apps/more/extra.app", "");
    WriteFile(Folder() + "apps/notes.txt", "");
    WriteFile(ConfigFile(),
              "<?xml "
              "version=\"1.0\"?><Config><AccountTimeout>60</"
              "AccountTimeout><Bindings><Socket>"
              "<Address>127.0.0.1</Address><Port>8080</"
              "Port><Enabled>false</Enabled></Socket></Bindings>"
              "<VirtualObjects><VirtualApp><Path>/services/</"
              "Path><ModulePath>x</ModulePath></VirtualApp>"
              "<VirtualApp><Path>extra/</Path><ModulePath>y</"
              "ModulePath></VirtualApp></VirtualObjects></Config>");
    chmod(ConfigFile().c_str(), 0644);

    Ref<Kestrevane::Config> config = Load();
    EXPECT_EQ(config->AccountTimeout, 60u);
    // A disabled binding is a binding: no default beside it, no certificate.
    ASSERT_EQ(config->GetBindings()->GetCount(), 1u);
    EXPECT_STREQ(config->GetBinding(0)->GetClassName(), "Socket");
    EXPECT_FALSE(std::filesystem::exists(Folder() + "ssl.pem"));

    std::vector<std::string> paths;
    Ref<ObjArray<Ref<Kestrevane::VirtualObject>>> objects = config->GetVirtualObjects();
    for (uint32_t i = 0; i < objects->GetCount(); ++i)
        paths.push_back(std::string((*objects)[i]->GetClassName()) + " " + Narrow((*objects)[i]->Path));
    // "/services/" is not the module's own path: its default comes beside it;
    // "extra/" is, so nothing is added for it.
    EXPECT_EQ(paths, (std::vector<std::string>{"VirtualApp /services/", "VirtualApp extra/", "VirtualPath /",
                                               "VirtualApp services/"}));
    Ref<Kestrevane::VirtualPath> www = Ref<Kestrevane::VirtualPath>::CastFrom((*objects)[2]);
    EXPECT_EQ(Narrow(www->ResourcePath), Folder() + "resources/www");
    Ref<Kestrevane::VirtualApp> app = Ref<Kestrevane::VirtualApp>::CastFrom((*objects)[3]);
    EXPECT_EQ(Narrow(app->ModulePath), Folder() + "apps/services.app");
    EXPECT_EQ(Narrow(app->ResourcePath), Folder() + "apps/resources/www");
    // Written back with the additions, and narrowed to its owner.
    EXPECT_NE(ReadFile(ConfigFile()).find("services.app"), std::string::npos);
    EXPECT_EQ(Mode(ConfigFile()), 0600u);
}

// A file written by hand with a TLS binding, before the server's first
// start: the binding that uses the server's own certificate (naming none,
// naming ssl.pem in any spelling, or the file ssl.pem links to) gets it made
// as the default binding does; a certificate that exists is kept, and one of
// another name is never made in its place.
TEST_F(ServerConfigTest, HandWrittenTlsBindingsGetTheServersOwnCertificate) {
    enum class Own { Missing, Exists, DanglingLink };
    struct Row {
        const char* what;
        std::string certificate;  // "" writes no <Certificate>; "@" stands for the row's folder
        bool enabled;
        Own own;
        bool made;                // a new certificate at ssl.pem (through the link)
        std::string after;        // the binding's certificate once loaded
    };
    const Row rows[] = {
        {"no certificate named", "", true, Own::Missing, true, "@ssl.pem"},
        {"ssl.pem named", "@ssl.pem", true, Own::Missing, true, "@ssl.pem"},
        {"ssl.pem named another way", "@apps/../ssl.pem", true, Own::Missing, true, "@apps/../ssl.pem"},
        {"the file ssl.pem links to named", "@etc/ssl.pem", true, Own::DanglingLink, true, "@etc/ssl.pem"},
        {"ssl.pem there already", "@ssl.pem", true, Own::Exists, false, "@ssl.pem"},
        {"another file, missing", "@other.pem", true, Own::Missing, false, "@other.pem"},
        {"a disabled binding", "", false, Own::Missing, false, ""},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string folder = Folder() + "row" + std::to_string(n++) + "/";
        auto at = [&folder](const std::string& text) { return text.empty() || text[0] != '@' ? text : folder + text.substr(1); };
        std::filesystem::create_directories(folder + "apps");
        std::filesystem::create_directories(folder + "etc");
        if (row.own == Own::Exists) WriteFile(folder + "ssl.pem", "the administrator's");
        if (row.own == Own::DanglingLink) std::filesystem::create_symlink(folder + "etc/ssl.pem", folder + "ssl.pem");
        std::string certificate = row.certificate.empty() ? "" : "<Certificate>" + at(row.certificate) + "</Certificate>";
        WriteFile(folder + "Kestrevane.cfg", "<Config><Bindings><SecureSocket>" + certificate +
                                                 "<Address>127.0.0.1</Address><Port>1021</Port><Enabled>" +
                                                 (row.enabled ? "true" : "false") + "</Enabled></SecureSocket></Bindings></Config>");

        Ref<Kestrevane::Config> config = Kestrevane::Config::Load(Wide(folder));
        ASSERT_EQ(config->GetBindings()->GetCount(), 1u);
        Ref<Kestrevane::SecureSocket> binding = Ref<Kestrevane::SecureSocket>::CastFrom(config->GetBinding(0));
        ASSERT_TRUE(binding);
        EXPECT_EQ(binding->Port, 1021u);
        EXPECT_EQ(std::string(binding->Certificate.GetString()), at(row.after));
        // What was loaded is what the file holds now.
        EXPECT_NE(ReadFile(folder + "Kestrevane.cfg").find("<Port>1021</Port>"), std::string::npos);
        if (!row.after.empty()) {
            EXPECT_NE(ReadFile(folder + "Kestrevane.cfg").find("<Certificate>" + at(row.after) + "</Certificate>"),
                      std::string::npos)
                << ReadFile(folder + "Kestrevane.cfg");
        }

        std::string own = ReadFile(folder + "ssl.pem");
        if (row.made) {
            EXPECT_NE(own.find("BEGIN CERTIFICATE"), std::string::npos) << own;
            EXPECT_NE(own.find("PRIVATE KEY"), std::string::npos);
            EXPECT_EQ(Mode(folder + "ssl.pem"), 0600u);
        } else {
            EXPECT_EQ(own, row.own == Own::Exists ? "the administrator's" : "");
        }
        if (row.own == Own::DanglingLink) {
            EXPECT_TRUE(std::filesystem::is_symlink(folder + "ssl.pem"));
        }
        EXPECT_FALSE(std::filesystem::exists(folder + "other.pem"));

        // A second start changes nothing: the certificate made stays.
        Kestrevane::Config::Load(Wide(folder));
        EXPECT_EQ(ReadFile(folder + "ssl.pem"), own);
    }
}

TEST_F(ServerConfigTest, UnreadableFilesStartFromTheDefaults) {
    const char* texts[] = {"", "not xml at all", "<Configuration><AccountTimeout>5</AccountTimeout></Configuration>",
                           "<Config><Bindings>"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        WriteFile(ConfigFile(), text);
        Ref<Kestrevane::Config> config = Load();
        EXPECT_EQ(config->AccountTimeout, 21600u);
        EXPECT_EQ(config->GetBindings()->GetCount(), 1u);
        EXPECT_NE(ReadFile(ConfigFile()).find("<Config>"), std::string::npos);
    }
}

TEST_F(ServerConfigTest, RunnersTrustTheServersCertificateWithoutItsKey) {
    ASSERT_TRUE(ServerFiles::CreateSelfSignedCertificate(Wide(Folder() + "ssl.pem"), nullptr));
    // Without a runner configuration the file beside the programs; with one,
    // the file it names (relative to the folder).
    EXPECT_EQ(Narrow(ServerFiles::RunnerTrustFile(Wide(Folder()))), Folder() + "kestrevane.crt");
    WriteFile(Folder() + "Sprocklet.cfg",
              "<Config><ServerAddress>https://127.0.0.1:1020</ServerAddress>"
              "<TrustFile>certs/server.pem</TrustFile></Config>");
    std::filesystem::create_directories(Folder() + "certs");
    TString<wchar_t> trust = ServerFiles::RunnerTrustFile(Wide(Folder()));
    EXPECT_EQ(Narrow(trust), Folder() + "certs/server.pem");

    ASSERT_TRUE(ServerFiles::ExportCertificate(Wide(Folder() + "ssl.pem"), trust));
    std::string exported = ReadFile(Narrow(trust));
    EXPECT_NE(exported.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_EQ(exported.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(Mode(Narrow(trust)), 0644u);
    // The same certificate again leaves the file alone.
    auto written = std::filesystem::last_write_time(Narrow(trust));
    ASSERT_TRUE(ServerFiles::ExportCertificate(Wide(Folder() + "ssl.pem"), trust));
    EXPECT_EQ(std::filesystem::last_write_time(Narrow(trust)), written);
    EXPECT_FALSE(ServerFiles::ExportCertificate(Wide(Folder() + "missing.pem"), trust));
}

TEST_F(ServerConfigTest, AppModulesMustLieInTheAppsFolder) {
    std::filesystem::create_directories(Folder() + "apps/sub");
    std::filesystem::create_directories(Folder() + "elsewhere");
    std::filesystem::create_symlink(Folder() + "elsewhere", Folder() + "apps/link");
    struct Row {
        std::string path;
        bool inside;
    };
    const Row rows[] = {
        {Folder() + "apps/services.app", true},
        {Folder() + "apps/sub/x.app", true},
        {Folder() + "apps/../elsewhere/x.app", false},
        {Folder() + "apps/link/x.app", false},
        {Folder() + "apps", false},
        {Folder() + "apps/", false},
        {Folder() + "appsx/y.app", false},
        {"/usr/lib/x86_64-linux-gnu/libc.so.6", false},
        {"services.app", false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(ServerFiles::IsInAppsFolder(Wide(Folder()), Wide(row.path)), row.inside);
    }
}
