// The remote file explorer's rules as tables: item paths with either
// separator, finding a path's drive and folders, the size and mode rules,
// OK's result and the local-host test.
#include <gtest/gtest.h>

#include "gui/editor/core/ExplorerRules.h"
#include "tests/gui/core/GuiTestSupport.h"

using guitest::Text;
using guitest::Wide;

namespace {

// Table-driven checks pass narrow literals through the explorer rules as wide strings and compare
// what comes back as narrow text. Texts builds the wide lists that serve as path pieces, drive
// roots or file names, in the order given, since that order carries meaning in the calls. The
// tests share no state, so they can run in any order. EXPECT lets a table go on after a failed
// row, while ASSERT stops where later lines would read missing results.
std::vector<TString<wchar_t>> Texts(std::initializer_list<const char*> parts) {
    std::vector<TString<wchar_t>> out;
    for (const char* p : parts) out.push_back(Wide(p));
    return out;
}

}  // namespace

// The separator is added only where a piece does not already end in one, so the root "/" stays "/"
// and "/home/" with "alice" gives "/home/alice/" without a doubled slash.
TEST(ExplorerRules, ItemPathsJoinWithTheServersSeparatorAndEndInOne) {
    struct Case {
        std::vector<TString<wchar_t>> texts;
        wchar_t separator;
        const char* path;
    } cases[] = {
        {Texts({"/"}), L'/', "/"},
        {Texts({"/", "tmp"}), L'/', "/tmp/"},
        {Texts({"/", "tmp", "a b"}), L'/', "/tmp/a b/"},
        {Texts({"/home/", "alice"}), L'/', "/home/alice/"},
        {Texts({"C:\\"}), L'\\', "C:\\"},
        {Texts({"C:\\", "Program Files", "App"}), L'\\', "C:\\Program Files\\App\\"},
        // A backslash is part of a name on a '/' server, never a separator.
        {Texts({"/", "odd\\name"}), L'/', "/odd\\name/"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(explorer::ItemPath(c.texts, c.separator)), c.path);
    // The separator is read off the root's own text: "D:\" yields a backslash, while the slash
    // roots and an empty root yield '/'.
    EXPECT_EQ(explorer::SeparatorOfRoot(Wide("/")), L'/');
    EXPECT_EQ(explorer::SeparatorOfRoot(Wide("/media/usb/")), L'/');
    EXPECT_EQ(explorer::SeparatorOfRoot(Wide("D:\\")), L'\\');
    EXPECT_EQ(explorer::SeparatorOfRoot(Wide("")), L'/');
}

// "/home/alice/docs" starts with both "/" and "/home/"; the longer root wins, giving index 1 and
// the folders alice and docs. Roots end in their separator, which keeps "/homer/" from matching
// "/home/" and "/media/usb2/a" from matching "/media/usb/".
TEST(ExplorerRules, APathIsFoundUnderTheLongestDriveRootThatStartsIt) {
    std::vector<TString<wchar_t>> roots = Texts({"/", "/home/", "/media/usb/"});
    struct Case {
        const char* path;
        bool found;
        // An index into roots, not a drive number from elsewhere, so reordering roots means
        // changing this column too.
        int drive;
        std::vector<std::string> folders;
    } cases[] = {
        {"/", true, 0, {}},
        {"/tmp/x/", true, 0, {"tmp", "x"}},
        {"/home/alice/docs", true, 1, {"alice", "docs"}},
        {"/homer/", true, 0, {"homer"}},
        {"/media/usb/", true, 2, {}},
        {"/media/usb2/a", true, 0, {"media", "usb2", "a"}},
        {"relative/path", false, -1, {}},
        {"", false, -1, {}},
    };
    for (const Case& c : cases) {
        int drive = -1;
        std::vector<TString<wchar_t>> folders;
        bool found = explorer::LocatePath(Wide(c.path), roots, L'/', &drive, &folders);
        EXPECT_EQ(found, c.found) << c.path;
        // After a failed lookup the drive and folders are not compared, so those columns carry no
        // expectation in the rows that are not found.
        if (!found) continue;
        EXPECT_EQ(drive, c.drive) << c.path;
        std::vector<std::string> names;
        for (auto& f : folders) names.push_back(Text(f));
        EXPECT_EQ(names, c.folders) << c.path;
    }
    int drive = -1;
    std::vector<TString<wchar_t>> folders;
    ASSERT_TRUE(explorer::LocatePath(Wide("D:\\Tools\\Bin\\"), Texts({"C:\\", "D:\\"}), L'\\', &drive, &folders));
    EXPECT_EQ(drive, 1);
    // Stops the test here if the split went wrong, because the next line indexes the second
    // folder.
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(Text(folders[1]), "Bin");
}

// One byte past a full kilobyte counts as another: 1025 becomes 2 KB. Grouping starts at four
// digits, so 999 stays plain and 1000 becomes "1,000". The largest row is 2^40 / 1024 = 2^30 =
// 1,073,741,824, which needs the 64-bit byte count.
TEST(ExplorerRules, SizesAreKilobytesRoundedUpWithGroupedDigits) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 KB"},          {1, "1 KB"},           {1024, "1 KB"},
        {1025, "2 KB"},       {5 * 1024 * 1024, "5,120 KB"},
        {999 * 1024, "999 KB"}, {1000 * 1024, "1,000 KB"},
        {uint64_t(1) << 40, "1,073,741,824 KB"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(explorer::SizeText(c.bytes)), c.text) << c.bytes;
}

TEST(ExplorerRules, ModesListOnlyTheirKindAndOkFollowsTheSelection) {
    // Bit 0x10 tells the two modes apart: with false an entry carrying it is hidden, with true it
    // is required, and the extra 0x20 does not matter.
    EXPECT_TRUE(explorer::ShownInMode(0x20, false));
    EXPECT_FALSE(explorer::ShownInMode(0x10, false));
    EXPECT_TRUE(explorer::ShownInMode(0x10 | 0x20, true));
    EXPECT_FALSE(explorer::ShownInMode(0x80, true));

    // An empty selection refuses OK. With the mode false, a single true row among several is
    // enough to refuse it.
    EXPECT_FALSE(explorer::RowsAllowOk({}, false));
    EXPECT_TRUE(explorer::RowsAllowOk({false}, false));
    EXPECT_TRUE(explorer::RowsAllowOk({false, false}, false));
    EXPECT_FALSE(explorer::RowsAllowOk({false, true}, false));
    EXPECT_TRUE(explorer::RowsAllowOk({true}, true));

    // One name is appended to the folder; with several names or none the folder alone comes back.
    EXPECT_EQ(Text(explorer::Result(Wide("/srv/"), Texts({"a.exe"}))), "/srv/a.exe");
    EXPECT_EQ(Text(explorer::Result(Wide("/srv/"), Texts({"a.exe", "b.exe"}))), "/srv/");
    EXPECT_EQ(Text(explorer::Result(Wide("/srv/"), {})), "/srv/");
    EXPECT_EQ(Text(explorer::Result(Wide(""), Texts({"a"}))), "a");
}

TEST(ExplorerRules, DriveIconsLocalHostsAndFilters) {
    const char* icons[] = {"IDI_DRIVE", "IDI_DRIVE", "IDI_DISK", "IDI_DRIVE", "IDI_DRIVE_NETWORK",
                           "IDI_DVD",   "IDI_DRIVE", ""};
    // The type is the index into icons, so the loop bound must match the array's eight entries.
    // EXPECT_STREQ compares the characters, not the pointers.
    for (uint32_t type = 0; type < 8; ++type) EXPECT_STREQ(explorer::DriveIcon(type), icons[type]) << type;

    EXPECT_TRUE(explorer::IsLocalHost(Wide("")));
    EXPECT_TRUE(explorer::IsLocalHost(Wide("127.0.0.1")));
    EXPECT_FALSE(explorer::IsLocalHost(Wide("127.0.0.2")));
    EXPECT_FALSE(explorer::IsLocalHost(Wide("build-7")));

    // Patterns turn from semicolon lists into the space-separated form Qt's file dialogs take,
    // with ";;" between entries. "*.*" becomes "*", which also matches names without a dot.
    EXPECT_EQ(explorer::DialogFilter({{Wide("Executable Files"), Wide("*.exe;*.cmd;*.bat;*.vbs")},
                                      {Wide("All Files"), Wide("*.*")}})
                  .toStdString(),
              "Executable Files (*.exe *.cmd *.bat *.vbs);;All Files (*)");
    // The programs of this system: no name pattern, the executable files.
    EXPECT_EQ(explorer::DialogFilter({{Wide("Programs"), TString<wchar_t>(explorer::kExecutableFiles)},
                                      {Wide("All Files"), Wide("*.*")}})
                  .toStdString(),
              "Programs (executable files);;All Files (*)");
}
