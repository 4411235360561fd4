// The update check: the version comparison as a table, and the whole
// command against the maker's site served by Python's http.server.
#include "gui/shell/core/UpdateCheck.h"
#include "tests/gui/core/GuiTestSupport.h"

using guitest::AppHome;
using guitest::RecordingOpener;
using guitest::ScriptedPrompter;
using guitest::Text;
using guitest::Wide;

// Parses the site's answer, a version and a download address parted by a comma, compares it with
// the program's own version, and runs the whole command on top of that. ParseVersionAnswer() comes
// first, and its result is compared by IsNewerVersion() only when it is valid. The command test
// fetches from a local site, while a scripted prompter answers the boxes and a recording opener
// notes the pages.
TEST(UpdateCheck, AnswersAreComparedAsTheVersionNumbers) {
    AppVersion own;
    own.major = 2;
    own.minor = 3;
    own.build = 100;
    struct Row {
        const char* body;
        bool valid;
        bool newer;
    } rows[] = {
        {"2.3.101,http://example.org/get", true, true},
        {"2.3.100,http://example.org/get", true, false},
        {"2.3.99,http://example.org/get", true, false},
        {"1.5.0,http://example.org/get", true, false},
        {"2.4.0,http://example.org/get", true, true},   // the minor part outweighs any build
        {"3.0.0,x", true, true},
        {"2.3.100.77,x", true, false},                    // a fourth part is ignored
        {"2.3.70000,x", true, true},                      // all 32 bits of the answer's build
        {"2.3.x,x", true, false},                         // not a number: 0
        {" 2.3.101 , http://example.org/get ", true, true},
        {"2.3.101", false, false},                        // one field
        {"2.3,http://example.org/get", false, false},     // two parts
        {"", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        VersionAnswer answer = ParseVersionAnswer(row.body);
        ASSERT_EQ(answer.valid, row.valid);
        if (row.valid) {
            EXPECT_EQ(IsNewerVersion(answer, own), row.newer);
        }
    }
    // Spaces around both fields are removed, so the address can be opened as it stands.
    VersionAnswer parsed = ParseVersionAnswer(" 2.3.101 , http://example.org/get ");
    EXPECT_EQ(Text(parsed.downloadUrl), "http://example.org/get");
    // The own build counts with its 16 bits.
    own.build = 0x10005;
    // 0x10005 is 65541, but its low 16 bits are 5, so build 6 is newer. Compared with all its
    // bits, the own build would win.
    EXPECT_TRUE(IsNewerVersion(ParseVersionAnswer("2.3.6,x"), own));
}

TEST(UpdateCheck, TheRequestCarriesTheOwnVersion) {
    AppVersion own;
    own.major = 2;
    own.minor = 3;
    own.build = 100;
    own.specialBuild = L"RC 1";
    // The special build follows as a fourth part, and its space is escaped as %20 to keep the
    // query valid.
    EXPECT_EQ(Text(BuildVersionCheckUrl(L"http://site", own)),
              "http://site/services/checkVersion.php?product=sprocklet&current=2.3.100.RC%201");
    AppVersion mine = ReadOwnVersion();
    EXPECT_EQ(mine.major, 1u) << "the version record of the program";
    EXPECT_EQ(Text(mine.specialBuild), "Linux");
}

TEST(UpdateCheck, TheCommandShowsTheRightBoxAndOpensTheRightPage) {
    guitest::WebSite site;
    struct Row {
        const char* file;  // the version page's body, null for none (404)
        int answer;
        const char* text;
        const char* opened;  // "" for nothing
    } rows[] = {
        {"9.0.3,http://downloads.example/kv-9.0.3", IDYES,
         "Version 9.0 build 3 is available.\n\nWould you like to go to the download page?",
         "http://downloads.example/kv-9.0.3"},
        {"9.0.3,http://downloads.example/kv-9.0.3", IDNO,
         "Version 9.0 build 3 is available.\n\nWould you like to go to the download page?", ""},
        {"9.0.3,file:///etc/passwd", IDYES,
         "Version 9.0 build 3 is available.\n\nWould you like to go to the download page?", ""},
        {"1.0.0,http://downloads.example/", IDOK, "You appear to be running the latest version.", ""},
        {nullptr, IDYES,
         "There was an error checking the version, would you like to go to the download page instead?", "/downloads/"},
        {"", IDNO, "There was an error checking the version, would you like to go to the download page instead?", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file ? row.file : "(404)");
        AppHome home;
        // Must be set before the command runs, or it would ask the address from the default
        // settings instead of the local site.
        Config::Get()->WebSite = Wide(site.Url());
        // The site is shared by all rows, so the page of the row before has to go. A null row then
        // gets a 404 and an empty row a page without content; both lead to the same error box.
        std::remove((site.root / "services/checkVersion.php").c_str());
        if (row.file) site.Put("services/checkVersion.php", row.file);
        // The prompter and the opener must exist before RunUpdateCheck(), and the answer must be
        // queued by then too.
        ScriptedPrompter prompter;
        RecordingOpener opener;
        prompter.answers.push_back(row.answer);
        RunUpdateCheck();
        ASSERT_GE(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].text, row.text);
        EXPECT_EQ(prompter.boxes[0].caption, "Update Check");
        // An empty text stands for no page opened. The file: address ends that way even though the
        // answer is yes.
        std::string opened = opener.opened.empty() ? "" : opener.opened[0];
        // The table cannot hold the local site's full address, so this path marks the row whose
        // address is built from the running site.
        if (std::string(row.opened) == "/downloads/")
            EXPECT_EQ(opened, site.Url("/downloads/"));
        else
            EXPECT_EQ(opened, row.opened);
    }
}
