// Connection records, the connection list and the settings file: their XML
// forms, the defaults of a first start, and what happens to damaged files.
#include <dirent.h>

#include "gui/shell/core/Config.h"
#include "gui/shell/core/SettingsFiles.h"
#include "platform/security.h"
#include "platform/textconv.h"
#include "tests/gui/core/GuiTestSupport.h"
#include "tests/xmlrpc/RpcTestSupport.h"

using guitest::AppHome;
using guitest::Exists;
using guitest::ReadFile;
using guitest::Text;
using guitest::WriteFile;

namespace {

// Checks connection records and settings by comparing exact XML text, file contents and folder
// listings. The record tests stay in memory: XML text is parsed by rpctest::Doc, loaded into a
// ServerConnection and written out again by Saved(). The settings tests create an AppHome first,
// put prepared files into its data folder where a case needs them, and only then call
// Config::Get(), because that call reads the files and writes defaults for missing or damaged
// ones. Messages about damaged files gather in SettingsFiles until TakeReports() fetches them.
std::string Saved(SerializableObject* object) { return rpctest::Xml(object); }

// The parsed document is gone when this returns, so the record has to keep its own values. A
// failed Load marks the test as failed but does not stop it; the caller still gets a record.
Ref<ServerConnection> LoadConnection(const std::string& xml) {
    rpctest::Doc doc(xml);
    Ref<ServerConnection> c = new ServerConnection();
    EXPECT_TRUE(c->Load(doc.Root()));
    return c;
}

// Leaves out names that begin with a dot, among them the entries for the folder itself and its
// parent. A folder that cannot be opened gives an empty list, just like an empty one.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order, and the tests compare with a list in alphabetical order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(ServerConnectionXml, ANewRecordSavesItsDefaults) {
    Ref<ServerConnection> c = new ServerConnection();
    // The whole text is compared, so the order of the elements and the empty ones count too; a new
    // field in the record changes this expectation.
    EXPECT_EQ(Saved(c.Get()),
              "<ServerConnection><Name></Name><Platform></Platform><Protocol>HTTPS</Protocol><Address></Address>"
              "<Port>1020</Port><MAC></MAC><Description></Description><Username></Username>"
              "<LogonType>KERBEROS</LogonType></ServerConnection>");
}

TEST(ServerConnectionXml, LogonTypeTextsReadAndWrite) {
    struct Row {
        const char* element;  // the LogonType part of the element, or "" for none
        int32_t loaded;
    } rows[] = {
        {"", 2},  // missing: manual, although a new record is automatic
        {"<LogonType>KERBEROS</LogonType>", 3},
        {"<LogonType>kerberos</LogonType>", 3},
        {"<LogonType>KeRbErOs</LogonType>", 3},
        {"<LogonType>LOCAL</LogonType>", 1},
        {"<LogonType>local</LogonType>", 1},
        {"<LogonType>NTLM</LogonType>", 2},
        {"<LogonType>3</LogonType>", 2},
        {"<LogonType></LogonType>", 2},
    };
    // Reading ignores case, and a text that is neither KERBEROS nor LOCAL gives 2. The digit 3 is
    // such a text: it loads as 2, not as type 3.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.element);
        Ref<ServerConnection> c =
            LoadConnection(std::string("<ServerConnection><Address>h</Address>") + row.element + "</ServerConnection>");
        EXPECT_EQ(c->GetLogonType(), row.loaded);
    }
    struct Out {
        int32_t type;
        const char* text;
    } outs[] = {{1, "LOCAL"}, {2, "NTLM"}, {3, "KERBEROS"}, {0, "NTLM"}, {-1, "NTLM"}};
    // Writing falls back to NTLM for numbers outside 1 to 3, so they do not survive a round trip:
    // -1 is saved as NTLM and would load as 2.
    for (const Out& out : outs) {
        Ref<ServerConnection> c = new ServerConnection();
        c->SetLogonType(out.type);
        EXPECT_NE(Saved(c.Get()).find(std::string("<LogonType>") + out.text + "</LogonType>"), std::string::npos)
            << out.type;
    }
}

TEST(ServerConnectionXml, AttributesLoadLikeElementsAndRoundTrip) {
    // Description is given as an element because an XML parser turns a raw line break inside an
    // attribute into a space; as element text the two lines stay apart.
    Ref<ServerConnection> c = LoadConnection(
        "<ServerConnection Name=\"Lab\" Protocol=\"HTTP\" Address=\"10.0.0.9\" Port=\"8080\" MAC=\"00-1A-2B-3C-4D-5E\" "
        "Username=\"bob\" LogonType=\"LOCAL\"><Description>two\nlines</Description></ServerConnection>");
    EXPECT_EQ(Text(c->Name), "Lab");
    EXPECT_EQ(Text(c->Protocol), "HTTP");
    EXPECT_EQ(c->Port, 8080);
    EXPECT_EQ(Text(c->GetMAC()), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(Text(c->GetUsername()), "bob");
    EXPECT_EQ(c->GetLogonType(), 1);
    EXPECT_EQ(Text(c->Description), "two\nlines");
    // The input used attributes while saving writes elements, so the saved form is compared with a
    // second saved form, not with the input.
    Ref<ServerConnection> again = LoadConnection(Saved(c.Get()));
    EXPECT_EQ(Saved(again.Get()), Saved(c.Get()));
}

TEST(ServerConnectionXml, EndpointUrlKeepsTheProtocolAsWritten) {
    Ref<ServerConnection> c = new ServerConnection();
    c->Protocol = L"HTTP";
    c->Address = L"server.lan";
    c->Port = 8080;
    // The protocol is neither put in lower case nor checked here. The second record sets only its
    // address and takes HTTPS and port 1020 from the defaults.
    EXPECT_EQ(Text(c->GetEndpointUrl()), "HTTP://server.lan:8080/xmlrpc/kestrevane/");
    Ref<ServerConnection> d = new ServerConnection();
    d->Address = L"10.1.2.3";
    EXPECT_EQ(Text(d->GetEndpointUrl()), "HTTPS://10.1.2.3:1020/xmlrpc/kestrevane/");
}

TEST(Settings, AFirstStartWritesBothFilesWithTheLocalMachine) {
    AppHome home;
    Ref<Config> config = Config::Get();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->NewsUpdateFreq, 60);
    EXPECT_FALSE(config->GetProxyConfig());
    // Without a proxy there is no ProxyConfig element at all, not an empty one.
    EXPECT_EQ(ReadFile(home.Data("KestrevaneUI.xml")),
              "<?xml version=\"1.0\" ?><Config><NewsUpdateFreq>60</NewsUpdateFreq></Config>");
    std::string connections = ReadFile(home.Data("Connections.xml"));
    std::string name = platform::text::ToUtf8(platform::LocalComputerName());
    // Inside the list a record is written as Connection, while a record saved alone is a
    // ServerConnection element.
    EXPECT_EQ(connections, "<?xml version=\"1.0\" ?><ServerConnections><Connection><Name>" + name +
                               "</Name><Platform>WINDOWS</Platform><Protocol>HTTPS</Protocol>"
                               "<Address>127.0.0.1</Address><Port>1020</Port><MAC></MAC>"
                               "<Description>Local Machine</Description><Username></Username>"
                               "<LogonType>KERBEROS</LogonType></Connection></ServerConnections>");
    EXPECT_EQ(FilesIn(home.Data()), (std::vector<std::string>{"Connections.xml", "KestrevaneUI.xml"}))
        << "no temporary file is left behind";
    // Missing files are an ordinary first start, not damage, so there is nothing to report.
    EXPECT_EQ(SettingsFiles::TakeReports().GetCount(), 0u);
}

TEST(Settings, NewsIntervalIsBroughtIntoRangeAndAProxyNeedsItsElement) {
    struct Row {
        const char* body;
        int32_t freq;
        bool proxy;
        const char* server;
        int32_t port;
    } rows[] = {
        {"<NewsUpdateFreq>30</NewsUpdateFreq>", 60, false, "", 0},
        {"<NewsUpdateFreq>5000</NewsUpdateFreq>", 1440, false, "", 0},
        {"<NewsUpdateFreq>90</NewsUpdateFreq>", 90, false, "", 0},
        {"", 60, false, "", 0},
        {"<ProxyConfig Server=\"10.9.9.9\" Port=\"3128\"/>", 60, true, "10.9.9.9", 3128},
        {"<ProxyConfig Server=\"10.9.9.9\"/>", 60, true, "10.9.9.9", 0},
    };
    // The interval is held between 60 and 1440: 30 becomes 60, 5000 becomes 1440, 90 stays, and a
    // missing element gives 60. Each row needs a new AppHome so that Config::Get() reads the file
    // just written and not the settings of the row before.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        AppHome home;
        // The folder is made by hand because the file must be there before the first
        // Config::Get().
        nettest::Run({"/bin/mkdir", "-p", home.Data()});
        WriteFile(home.Data("KestrevaneUI.xml"), std::string("<?xml version=\"1.0\"?><Config>") + row.body + "</Config>");
        Ref<Config> config = Config::Get();
        EXPECT_EQ(config->NewsUpdateFreq, row.freq);
        // This has to stop the test on a mismatch, since the block below follows the proxy
        // pointer.
        ASSERT_EQ(static_cast<bool>(config->GetProxyConfig()), row.proxy);
        if (row.proxy) {
            EXPECT_EQ(Text(config->GetProxyConfig()->Server), row.server);
            EXPECT_EQ(config->GetProxyConfig()->Port, row.port);
            // A server without a port loads with port 0 and yields no proxy address, although the
            // proxy object exists.
            EXPECT_EQ(static_cast<bool>(config->GetProxyConfig()->GetProxyAddress()), row.port != 0);
        }
        ASSERT_TRUE(SaveSettings(config));
        std::string saved = ReadFile(home.Data("KestrevaneUI.xml"));
        // Saving neither invents a ProxyConfig element nor drops one that has no port.
        EXPECT_EQ(saved.find("ProxyConfig") != std::string::npos, row.proxy) << saved;
    }
}

TEST(Settings, ADamagedSettingsFileIsKeptAsBadAndReported) {
    // Three kinds of damage: text cut off inside a tag, well-formed XML with the wrong root
    // element, and an empty file.
    for (const char* damaged : {"<?xml version=\"1.0\"?><Config><NewsUpdate", "<?xml version=\"1.0\"?><Settings/>", ""}) {
        SCOPED_TRACE(damaged);
        AppHome home;
        nettest::Run({"/bin/mkdir", "-p", home.Data()});
        WriteFile(home.Data("KestrevaneUI.xml"), damaged);
        Ref<Config> config = Config::Get();
        EXPECT_EQ(config->NewsUpdateFreq, 60);
        EXPECT_EQ(ReadFile(home.Data("KestrevaneUI.xml.bad")), damaged);
        EXPECT_NE(ReadFile(home.Data("KestrevaneUI.xml")).find("<NewsUpdateFreq>60</NewsUpdateFreq>"),
                  std::string::npos);
        TStrings<wchar_t> reports = SettingsFiles::TakeReports();
        // Exactly one report per round also means that none is left over from the round before.
        ASSERT_EQ(reports.GetCount(), 1u);
        EXPECT_NE(Text(reports[0]).find("KestrevaneUI.xml.bad"), std::string::npos);
    }
}

TEST(Settings, ADamagedConnectionListIsKeptAsBadAndTheDefaultsUsed) {
    AppHome home;
    nettest::Run({"/bin/mkdir", "-p", home.Data()});
    std::string settings = "<?xml version=\"1.0\" ?><Config><NewsUpdateFreq>120</NewsUpdateFreq></Config>";
    WriteFile(home.Data("KestrevaneUI.xml"), settings);
    // Well-formed, but the root is Connections instead of ServerConnections, so the whole file
    // counts as damaged and its Lab entry is not taken over.
    std::string other = "<?xml version=\"1.0\"?><Connections><Connection><Name>Lab</Name></Connection></Connections>";
    WriteFile(home.Data("Connections.xml"), other);
    Ref<Config> config = Config::Get();
    ASSERT_EQ(config->GetConnections()->GetCount(), 1u);
    // The count alone proves little, as the damaged list also held one entry; the description
    // shows that this is the default one.
    EXPECT_EQ(Text((*config->GetConnections()->ItemAt(0))->Description), "Local Machine");
    EXPECT_EQ(ReadFile(home.Data("Connections.xml.bad")), other);
    EXPECT_EQ(ReadFile(home.Data("KestrevaneUI.xml")), settings) << "the settings file is not rewritten for it";
    EXPECT_EQ(SettingsFiles::TakeReports().GetCount(), 1u) << "reported once, although the list is read twice";
}

TEST(Settings, SavingAfterAddingAConnectionWritesItToTheList) {
    AppHome home;
    Ref<Config> config = Config::Get();
    Ref<ServerConnection> lab = new ServerConnection();
    lab->Name = L"Lab \u00e9";
    lab->Address = L"lab.example";
    lab->SetLogonType(2);
    lab->SetUsername(L"bob");
    // The new record goes behind the default local machine, which is why it is looked up at index
    // 1 after the files are read back.
    config->GetConnections()->Add(lab);
    config->WebSite = L"http://127.0.0.1:9/";
    ASSERT_TRUE(SaveSettings(config));

    // A new process reads both files back.
    Config::TEST_Reset();
    Ref<Config> again = Config::Get();
    ASSERT_EQ(again->GetConnections()->GetCount(), 2u);
    Ref<ServerConnection> read = *again->GetConnections()->ItemAt(1);
    EXPECT_EQ(Text(read->Name), "Lab \u00e9");
    EXPECT_EQ(read->GetLogonType(), 2);
    EXPECT_EQ(Text(read->GetUsername()), "bob");
    // The owner is not part of the XML, so loading must link each record to the list that now
    // holds it.
    EXPECT_EQ(read->GetOwner(), again->GetConnections().Get());
    // The address was set with a slash at its end; GetWebSiteUrl() returns it without.
    EXPECT_EQ(Text(GetWebSiteUrl()), "http://127.0.0.1:9");
    EXPECT_EQ(ReadFile(home.Data("Connections.xml")).find("Password"), std::string::npos);
}

TEST(Settings, AWriteThatFailsLeavesNoTemporaryFileAndTheTargetAsItWas) {
    AppHome home;
    // Puts a folder where the target file should go, with another folder inside it whose survival
    // can be checked afterwards.
    nettest::Run({"/bin/mkdir", "-p", home.Data("list/Connections.xml/inside")});
    Ref<ServerConnections> list = ServerConnections::CreateDefault();
    // The rename over a folder fails after the temporary file was written.
    EXPECT_FALSE(SettingsFiles::SaveDocument(guitest::Wide(home.Data("list/Connections.xml")), list.Get()));
    EXPECT_EQ(FilesIn(home.Data("list")), std::vector<std::string>{"Connections.xml"});
    EXPECT_TRUE(Exists(home.Data("list/Connections.xml/inside")));
    // No folder for the temporary file: nothing is written.
    EXPECT_FALSE(SettingsFiles::SaveDocument(guitest::Wide(home.Data("missing/Connections.xml")), list.Get()));

    // The same list is saved over a plain file and succeeds, so the failures above come from the
    // paths and not from the list.
    std::string target = home.Data("Connections.xml");
    WriteFile(target, "old");
    EXPECT_TRUE(SettingsFiles::SaveDocument(guitest::Wide(target), list.Get()));
    EXPECT_NE(ReadFile(target).find("<ServerConnections>"), std::string::npos);
}
