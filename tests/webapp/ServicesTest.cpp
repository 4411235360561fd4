// The web plug-in's own rules without a server: the module's one export and
// its app objects (loaded from build/bin/apps/services.app as the server
// loads it), the page folder for an agent, the search of a file confined to
// the resource folder (the traversal table), and the split of Basic
// credentials.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/Files.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempRoot.h"
#include "webapp/Services.h"

namespace {

const std::string kModule = std::string(KV_BIN_DIR) + "/apps/services.app";

class LoadedModule {
public:
    LoadedModule() : m_handle(dlopen(kModule.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (m_handle) loader = reinterpret_cast<Net::HTTP::AppLoaderProc>(dlsym(m_handle, "AppLoader"));
    }
    ~LoadedModule() {
        if (m_handle) dlclose(m_handle);
    }
    Net::HTTP::AppLoaderProc loader = nullptr;

private:
    void* m_handle;
};

// What a server offers the module: a folder and no call handler; counted,
// so a test sees that the module takes no reference.
class FakeHost : public Object, public Net::HTTP::AppHost {
    KV_DECLARE_CLASS(FakeHost, Object)
public:
    TString<wchar_t> GetResourceFolder() const override { return L"/nowhere"; }
    Ref<Net::XMLRPC::CallHandler> GetCallHandler() const override { return Ref<Net::XMLRPC::CallHandler>(); }
};

}  // namespace

TEST(ServicesModule, ExportsOnlyAppLoader) {
    RunResult nm = RunProgram("/usr/bin/nm", {"-D", "--defined-only", kModule}, ::testing::TempDir() + "/nm");
    ASSERT_EQ(nm.code, 0) << nm.err;
    std::set<std::string> names;
    std::istringstream lines(nm.out);
    for (std::string line; std::getline(lines, line);) {
        std::string name = line.substr(line.rfind(' ') + 1);
        if (name.rfind("_", 0) == 0 && name != "AppLoader") continue;  // the linker's own markers
        names.insert(name);
    }
    EXPECT_EQ(names, std::set<std::string>{"AppLoader"}) << nm.out;
}

TEST(ServicesModule, AppLoaderGivesOneNewServicesObjectPerCall) {
    LoadedModule module;
    ASSERT_TRUE(module.loader) << dlerror();

    // No host: a Services object without a host.
    Object* made = nullptr;
    ASSERT_TRUE(module.loader(L"index.html", nullptr, &made));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetRefCount(), 1);
    EXPECT_STREQ(made->GetClassName(), "Services");
    for (const char* kind : {"services", "SERVICES", "VirtualApp", "virtualapp", "Object", "OBJECT"})
        EXPECT_TRUE(made->IsKindOf(kind)) << kind;
    for (const char* kind : {"App", "Handler", "Servic"}) EXPECT_FALSE(made->IsKindOf(kind)) << kind;

    // A second call gives another object; one release destroys each.
    Object* second = nullptr;
    ASSERT_TRUE(module.loader(L"", nullptr, &second));
    EXPECT_NE(second, made);
    EXPECT_EQ(made->Release(), 0);
    EXPECT_EQ(second->Release(), 0);

    // The host is kept as given, through its interface; a Services made here
    // shows what it kept.
    FakeHost host;
    EXPECT_EQ(Services(&host).GetHost(), &host);
    EXPECT_EQ(Services(nullptr).GetHost(), nullptr);
    // The host is not counted.
    Object* withHost = nullptr;
    ASSERT_TRUE(module.loader(L"x", &host, &withHost));
    EXPECT_EQ(host.GetRefCount(), 0);
    withHost->Release();
    EXPECT_EQ(host.GetRefCount(), 0);
}

TEST(ServicesPages, TheFolderFollowsTheAgent) {
    const std::string desktop = "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36";
    const std::string android = "Mozilla/5.0 (Linux; Android 13) Chrome/120.0 Mobile Safari/537.36";
    const std::string ipad = "Mozilla/5.0 (iPad; CPU OS 16_0) Mobile/15E148";
    struct Row {
        std::string directory, file, agent, expected;
    } rows[] = {
        {"", "index.html", desktop, "en-us/"},
        {"", "index.html", android, "en-us/mobile/"},
        {"", "index.html", "a mobile phone", "en-us/"},  // the marker's case counts
        {"", "style.css", android, "en-us/"},             // only the page moves
        {"en-us/", "index.html", android, "en-us/mobile/"},
        {"en-us/Mobile/", "index.html", android, "en-us/Mobile/"},
        {"en-us/MOBILE/", "index.html", android, "en-us/MOBILE/"},
        {"de/", "index.html", ipad, "de/mobile/"},
        {"en-us/mobile/%VENDOR%/", "theme.css", ipad, "en-us/mobile/apple/"},
        {"en-us/mobile/%VENDOR%/", "theme.css", "iPhone", "en-us/mobile/apple/"},
        {"en-us/mobile/%VENDOR%/", "theme.css", "iPod touch", "en-us/mobile/apple/"},
        {"en-us/mobile/%VENDOR%/", "theme.css", "ipad", "en-us/mobile/jqt/"},
        {"en-us/mobile/%VENDOR%/", "theme.css", android, "en-us/mobile/jqt/"},
        {"en-us/mobile/%VENDOR%/", "theme.css", "", "en-us/mobile/jqt/"},
        {"%VENDOR%/x/%VENDOR%/", "a.css", "", "jqt/x/jqt/"},
        // Only the exact placeholder is replaced, though any case is noticed.
        {"en-us/%vendor%/", "a.css", "iPad", "en-us/%vendor%/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.directory + " " + row.file + " [" + row.agent + "]");
        EXPECT_EQ(WebApp::PageDirectory(row.directory, row.file, row.agent), row.expected);
    }
}

TEST(ServicesPages, FilesAreFoundOnlyInsideTheFolder) {
    TempRoot root;
    const std::string www = root / "apps/resources/www";
    std::filesystem::create_directories(www + "/en-us/a b");
    std::filesystem::create_directories(www + "/en-us/dir.html");
    WriteFile(www + "/index.html", "root");
    WriteFile(www + "/en-us/index.html", "page");
    WriteFile(www + "/en-us/a b/x.css", "blank");
    WriteFile(root / "apps/resources/secret.txt", "SECRET");
    WriteFile(root / "apps/secret.txt", "SECRET");
    WriteFile(root / "secret.txt", "SECRET");
    std::filesystem::create_symlink(root / "secret.txt", www + "/en-us/link.txt");
    std::filesystem::create_directory_symlink(root.Path(), www + "/en-us/up");
    std::filesystem::create_symlink("index.html", www + "/en-us/inside.html");

    struct Row {
        std::string directory, file, expected;
        bool outside;
    } rows[] = {
        {"", "index.html", "/index.html", false},
        {"en-us/", "index.html", "/en-us/index.html", false},
        {"en-us/", "inside.html", "/en-us/index.html", false},  // a link that stays inside
        {"en-us//", "index.html", "/en-us/index.html", false},
        {"en-us/a+b/", "x.css", "/en-us/a b/x.css", false},      // '+' is a blank
        {"en-us/a%20b/", "x.css", "/en-us/a b/x.css", false},
        {"en-us/%61%20b/", "x.css", "/en-us/a b/x.css", false},
        {"en-us/", "INDEX.HTML", "", false},   // the exact name
        {"en-us/", "*.html", "", false},
        {"en-us/", "index.htm?", "", false},
        {"en-us/", "dir.html", "", false},     // a folder is no file
        {"en-us/", "..", "", false},
        {"en-us/", "../index.html", "", false},
        {"en-us/", "link.txt", "", false},     // a link out of the folder
        {"en-us/up/", "secret.txt", "", false},
        {"nowhere/", "index.html", "", false},
        // What leads out, before or after the decoding, is refused.
        {"../", "secret.txt", "", true},
        {"../../", "secret.txt", "", true},
        {"%2e%2e/", "secret.txt", "", true},
        {"%2E%2e/%2e%2E/", "secret.txt", "", true},
        {"..%2f..%2f", "secret.txt", "", true},
        {"%2e%2e%2f%2e%2e%2f", "secret.txt", "", true},
        {"en-us/../../", "secret.txt", "", true},
        {"en-us/%2e%2e/%2e%2e/%2e%2e/", "secret.txt", "", true},
        {"./", "index.html", "", true},
        {"%2e/", "index.html", "", true},
        {"/", "secret.txt", "", true},
        {"%2f", "secret.txt", "", true},
        {"%2fetc/", "passwd", "", true},
        {"..\\", "secret.txt", "", true},
        {"%5c..%5c", "secret.txt", "", true},
        {"..%5c..%5c", "secret.txt", "", true},
        {"en-us/%0a/", "index.html", "", true},
        {"en-us/%01../", "index.html", "", true},
        // A third escape stays a name: nothing outside, just not there.
        {"%252e%252e/", "secret.txt", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.directory + " " + row.file);
        bool outside = false;
        std::string found = WebApp::FindResource(www, row.directory, row.file, &outside);
        std::string expected = row.expected.empty() ? "" : std::filesystem::canonical(www).string() + row.expected;
        if (row.file == "inside.html") expected = std::filesystem::canonical(www).string() + "/en-us/index.html";
        EXPECT_EQ(found, expected);
        EXPECT_EQ(outside, row.outside);
        if (!found.empty()) {
            EXPECT_NE(ReadFile(found), "SECRET");
        }
    }
}

TEST(ServicesLogon, BasicCredentialsSplitAtTheFirstColon) {
    struct Row {
        std::string authorization;
        bool ok;
        std::string user, password;
    } rows[] = {
        {"Basic dXNlcjpwYXNz", true, "user", "pass"},                   // user:pass
        {"basic dXNlcjpwYXNz", true, "user", "pass"},
        {"BASIC dXNlcjpwYXNz", true, "user", "pass"},
        {"Basic dXNlcjpwOmE6c3M=", true, "user", "p:a:ss"},            // user:p:a:ss
        {"Basic OnB3", true, "", "pw"},                                 // :pw
        {"Basic dXNlcjo=", true, "user", ""},                           // user:
        {"Basic w7xzZXI6cMOkc3M=", true, "\xc3\xbcser", "p\xc3\xa4ss"},  // UTF-8
        {"Basic dXNlcg==", false, "", ""},                              // no ':'
        {"Bearer dXNlcjpwYXNz", false, "", ""},
        {"Basicdxnlcjpwyxnz", false, "", ""},
        {"", false, "", ""},
        {"Basic ", false, "", ""},    // nothing to decode (the sanitizer build checks what is wiped)
        {"Basic ==", false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.authorization);
        std::string user, password;
        EXPECT_EQ(WebApp::SplitBasic(row.authorization, user, password), row.ok);
        if (row.ok) {
            EXPECT_EQ(user, row.user);
            EXPECT_EQ(password, row.password);
        }
    }
}
