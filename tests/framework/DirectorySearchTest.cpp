// Directory searches of FileSystem::Path (FindFiles, FindEntries, FindFile) on
// a real folder tree, and the small text, buffer and time helpers the server
// uses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Framework/FileSystem.h"
#include "Framework/System/Win32/ComputerName.h"
#include "Framework/Time.h"
#include "tests/support/TempRoot.h"

using FileSystem::File;
using FileSystem::Path;

namespace {

// Runs folder searches on a small tree built afresh for each test, then checks some unrelated
// helpers in one plain test. The fixture fills the tree before it makes the Path that the searches
// start from, and results are reduced to sorted names relative to that folder. Widening here goes
// byte by byte, so file names in these tests must stay ASCII.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The entries' paths below root, sorted.
std::vector<std::string> Names(const Ref<ObjArray<Ref<File>>>& found, const std::string& root) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < found->GetCount(); ++i) {
        // Cuts off the root and the slash after it, so each entry must lie below root, and root
        // must be passed without a trailing slash.
        std::string full = (*found)[i]->GetFullPath().ToUtf8().GetString();
        out.push_back(full.substr(root.size() + 1));
    }
    // A folder is read in no fixed order; sorting makes the result comparable with a literal list,
    // which must be sorted too, with capitals before small letters.
    std::sort(out.begin(), out.end());
    return out;
}

class DirectorySearch : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        for (const char* dir : {"apps/sub/deeper", "apps/other", "outside"}) fs::create_directories(root / dir);
        for (const char* file : {"apps/one.app", "apps/readme.txt", "apps/sub/Two.APP", "apps/sub/deeper/three.app",
                                 "outside/hidden.app"})
            std::ofstream(root / file) << "x";
        // A link back up the tree is never followed.
        fs::create_directory_symlink(root / "outside", root / "apps/link");
        apps = new Path(W(root / "apps").c_str());
    }
    TempRoot root;
    Ref<Path> apps;
};

TEST_F(DirectorySearch, FindsFilesAndFoldersByPattern) {
    // The rows pin some less obvious rules. "*.*" also matches names without a dot, such as sub.
    // FindFiles returns folders as well as files when they match. FindEntries returns folders
    // only, and falls back to all sub-folders when none matches. A link to a folder is listed as
    // an entry, but outside/hidden.app never shows up in the recursive row because the search does
    // not go through the link.
    struct Row {
        const char* what;
        bool entries;
        const wchar_t* pattern;
        bool recursive;
        std::vector<std::string> expected;
    } rows[] = {
        {"every entry, no recursion", false, L"*.*", false, {"link", "one.app", "other", "readme.txt", "sub"}},
        {"apps anywhere below, any case", false, L"*.app", true, {"one.app", "sub/Two.APP", "sub/deeper/three.app"}},
        {"no match, no recursion", false, L"*.none", false, {}},
        {"folders only", true, L"*", false, {"link", "other", "sub"}},
        {"no folder matches: every sub-folder", true, L"nothing*", false, {"link", "other", "sub"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Ref<ObjArray<Ref<File>>> found = row.entries ? apps->FindEntries(row.pattern, row.recursive)
                                                     : apps->FindFiles(row.pattern, row.recursive);
        EXPECT_EQ(row.expected, Names(found, root / "apps"));
    }
}

TEST_F(DirectorySearch, FindFileTakesOneExactNameInAnyCase) {
    Ref<File> one = apps->FindFile(L"ONE.app");
    ASSERT_TRUE(one);
    // The result carries the spelling on disk, not the one asked for.
    EXPECT_EQ(W(root / "apps/one.app"), one->GetFullPath().GetString());
    // As a wildcard this would match one.app; FindFile takes no wildcards, so it finds nothing.
    EXPECT_FALSE(apps->FindFile(L"one.*"));
    EXPECT_FALSE(apps->FindFile(L"on?.app"));
    EXPECT_FALSE(apps->FindFile(L"missing.app"));
    // A missing folder gives an empty array, not a null reference.
    EXPECT_FALSE(Path(W(root / "gone").c_str()).FindFiles(L"*", true)->GetCount());
}

TEST(ServerHelpers, TextBufferTimeAndName) {
    TString<wchar_t> text(L"abc");
    EXPECT_EQ(L'a', text.GetAt(0));
    // A negative index counts from the end.
    EXPECT_EQ(L'c', text.GetAt(-1));

    // UTF-16 code units, a surrogate pair among them: 8 bytes, two whole
    // elements of the wide buffer (its size is rounded down to whole ones).
    const unsigned char units[] = {'K', 0, 'v', 0, 0x3D, 0xD8, 0x00, 0xDE};
    Buffer<wchar_t> utf16;
    utf16.Resize(sizeof units);
    memcpy(utf16.GetData(), units, sizeof units);
    // The pair D83D DE00 joins into the single character U+1F600, so four units become three wide
    // characters.
    EXPECT_EQ(std::wstring(L"Kv\U0001F600"), TString<wchar_t>(utf16, true).GetString());

    Buffer<unsigned char> block(16, true);
    EXPECT_EQ(16u, block.GetCount());
    EXPECT_EQ(0, block[15]);
    // Allocating zero elements gives the storage up and returns null.
    EXPECT_EQ(nullptr, block.Allocate(0, false));
    EXPECT_EQ(0u, block.GetCapacity());

    setenv("TZ", "EST5EDT", 1);
    EXPECT_STREQ("2024-07-01 -0500", CDateTime(1, 7, 2024, 12, 0, 0, true).Format("%Y-%m-%d %z").GetString());
    unsetenv("TZ");
    // Makes the C library read the environment again, so the zone set above does not linger into
    // later tests of this process.
    tzset();

    TString<wchar_t> name = GetLocalComputerName();
    EXPECT_FALSE(name.IsEmpty());
    EXPECT_LE(name.GetLength(), 15u);
    EXPECT_EQ(name.ToUpper(), name);
}

}  // namespace
