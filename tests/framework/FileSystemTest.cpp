// FileSystem::Path and FileSystem::File on real files in a temporary folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <string>

#include "Framework/FileSystem.h"
#include "platform/files.h"
#include "tests/support/Files.h"
#include "tests/support/TempRoot.h"

using FileSystem::File;
using FileSystem::Path;

namespace {

// Drives Path and File against real files, each test in its own temporary root where it touches
// the disk. Path tests cover text handling first and then creation and listing; File tests follow
// a file through status, renaming, reading and writing. Expected values are narrow strings, so
// these helpers convert in both directions; widening is byte by byte and right for ASCII only.
// Results are checked both through the classes and by reading the disk directly.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string N(const TString<wchar_t>& s) { return s.ToUtf8().GetString(); }

// The size is narrowed to 32 bits, so contents must stay below 4 GB. A string literal passed here
// becomes a temporary that lives to the end of the full expression, and so outlasts a Write call
// around it.
Ref<Buffer<unsigned char>> Bytes(const std::string& s) {
    return new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), static_cast<uint32_t>(s.size()));
}

TEST(Path, SplitsIntoAnEmptyDriveAndADirectoryEndingInSlash) {
    // A slash is added only where one is missing, and never to an empty text: "" stays "" instead
    // of turning into the root folder "/".
    struct Row {
        const wchar_t* text;
        const char* directory;
    } rows[] = {
        {L"/dir", "/dir/"},
        {L"/dir/", "/dir/"},
        {L"dir/sub", "dir/sub/"},
        {L"", ""},
        {L"/", "/"},
        {L"C:/dir", "C:/dir/"},           // a colon is an ordinary character here
        {L"//server/share", "//server/share/"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.directory);
        Path p(r.text);
        EXPECT_TRUE(p.GetDrive().IsEmpty());
        EXPECT_EQ(r.directory, N(p.GetDirectory()));
        EXPECT_EQ(r.directory, N(p.GetFullPath()));
    }
}

TEST(Path, AppendDropsOneLeadingSlashAndKeepsATrailingOne) {
    // Null and empty additions change nothing. An empty base gets no slash in front, so "" plus
    // "logs" stays the relative "logs/".
    struct Row {
        const wchar_t* base;
        const wchar_t* sub;
        const char* full;
    } rows[] = {
        {L"/app/", L"/logs", "/app/logs/"},
        {L"/app", L"logs/", "/app/logs/"},
        {L"/app/", nullptr, "/app/"},
        {L"/app/", L"", "/app/"},
        {L"", L"logs", "logs/"},
        {L"/app/", L"a/b", "/app/a/b/"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.full);
        Path p(r.base);
        // Append changes the object itself and returns it, so calls can be chained.
        EXPECT_EQ(&p, &p.Append(r.sub));
        EXPECT_EQ(r.full, N(p.GetFullPath()));
    }
}

TEST(Path, ExistsAndCreateChain) {
    TempRoot root;
    EXPECT_FALSE(Path::Exists(nullptr));
    EXPECT_FALSE(Path::Exists(L""));
    EXPECT_TRUE(Path::Exists(W(root.Path() + "/").c_str()));
    EXPECT_TRUE(Path::Exists(L"/"));

    // None of the three levels exists, so Create has to make a, then a/b, then a/b/c.
    Path deep(W(root / "a/b/c").c_str());
    EXPECT_FALSE(Path::Exists(deep.GetFullPath().GetString()));
    EXPECT_TRUE(deep.Create());
    EXPECT_TRUE(Path::Exists(deep.GetFullPath().GetString()));
    EXPECT_TRUE(deep.Create());  // already there

    WriteFile(root / "file", "x");
    // A regular file stands where a parent folder is needed, so the chain cannot be made.
    Path blocked(W(root / "file/sub").c_str());
    EXPECT_FALSE(blocked.Create());
}

TEST(Path, FindFilesMatchesWildcardsAndSkipsFolders) {
    TempRoot root;
    for (const char* n : {"out.1.log", "out.2.log", "out.log", "other.txt"}) WriteFile(root / n, "");
    // A folder whose name matches *.log, to tell the two values of filesOnly apart.
    mkdir((root / "old.log").c_str(), 0755);

    auto names = [&](const wchar_t* wildcard, bool filesOnly) {
        // A set makes the order of the listing irrelevant, but it would also hide an entry
        // returned twice.
        std::set<std::string> out;
        Ref<ObjArray<Ref<File>>> files = Path::FindFiles(W(root.Path()).c_str(), wildcard, filesOnly);
        for (const Ref<File>& f : *files) {
            // The folder was passed without a closing slash; the path of each result has one.
            EXPECT_EQ(root.Path() + "/", N(f->GetPath()->GetFullPath()));
            out.insert(N(f->GetFileName()));
        }
        return out;
    };
    EXPECT_EQ((std::set<std::string>{"out.1.log", "out.2.log", "out.log"}), names(L"*.log", true));
    EXPECT_EQ((std::set<std::string>{"out.1.log", "out.2.log", "out.log", "old.log"}), names(L"*.log", false));
    // The question mark stands for exactly one character, so out.log, which has nothing between
    // its dots to match, is left out.
    EXPECT_EQ((std::set<std::string>{"out.1.log", "out.2.log"}), names(L"out.?.log", true));
    EXPECT_EQ(4u, names(L"*", true).size());
    EXPECT_TRUE(names(L"*.zip", true).empty());

    // A missing folder is not an error for the caller: the array exists and is empty, so it can be
    // looped over without a null check.
    Ref<ObjArray<Ref<File>>> none = Path::FindFiles(W(root / "missing").c_str(), L"*", true);
    ASSERT_TRUE(none);
    EXPECT_EQ(0u, none->GetCount());
}

TEST(Path, ModuleDirectoryIsTheProgramFolder) {
    Ref<Path> dir = Path::GetModuleDirectory(nullptr);
    ASSERT_TRUE(dir);
    // Null means the running program. KV_BIN_DIR comes from the build and must name the folder
    // this test program runs from; the name checked below must likewise follow the build target.
    EXPECT_EQ(std::string(KV_BIN_DIR) + "/", N(dir->GetFullPath()));
    Ref<File> self = File::GetModuleFile(nullptr);
    ASSERT_TRUE(self);
    EXPECT_EQ("framework_tests", N(self->GetFileName()));
    EXPECT_TRUE(self->GetExtension().IsEmpty());
}

TEST(File, SplitsFolderNameAndExtension) {
    // The split is at the last dot, so archive.tar.gz has the extension gz. A trailing dot is
    // lost: "trail." comes back as "trail". A name that starts with its only dot is all extension,
    // with an empty name part.
    struct Row {
        const wchar_t* full;
        const char* folder;
        const char* name;
        const char* extension;
        const char* fileName;
    } rows[] = {
        {L"/no-such-kv/archive.tar.gz", "/no-such-kv/", "archive.tar", "gz", "archive.tar.gz"},
        {L"/no-such-kv/README", "/no-such-kv/", "README", "", "README"},
        {L"plain.txt", "", "plain", "txt", "plain.txt"},
        {L"/no-such-kv/trail.", "/no-such-kv/", "trail", "", "trail"},
        {L"/x/.profile", "/x/", "", "profile", ".profile"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fileName);
        File f(r.full);
        EXPECT_EQ(r.folder, N(f.GetPath()->GetFullPath()));
        EXPECT_EQ(r.name, N(f.GetName()));
        EXPECT_EQ(r.extension, N(f.GetExtension()));
        EXPECT_EQ(r.fileName, N(f.GetFileName()));
        // No file is there to ask, so the attributes are the invalid marker. The relative
        // plain.txt relies on the working folder not holding such a file.
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, f.GetAttributes());
    }
    // Attributes handed in are kept as they are, and the path supplies the slash between folder
    // and name.
    File inFolder(Ref<Path>(new Path(L"/srv/data")), L"report.xml", 0x20);
    EXPECT_EQ("/srv/data/report.xml", N(inFolder.GetFullPath()));
    EXPECT_EQ(0x20u, inFolder.GetAttributes());
}

TEST(File, StatExistsAndDelete) {
    TempRoot root;
    WriteFile(root / "data.bin", "0123456789");
    File f(W(root / "data.bin").c_str());
    EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, f.GetAttributes());
    // The constructor fetched attributes, but size and time stay zero until Stat is called.
    EXPECT_EQ(0, f.GetInfo().size);
    ASSERT_TRUE(f.Stat());
    EXPECT_EQ(10, f.GetInfo().size);
    EXPECT_GT(f.GetInfo().mtime, 1600000000);
    EXPECT_TRUE(f.Exists());
    EXPECT_TRUE(f.Delete());
    EXPECT_FALSE(f.Exists());
    // A failed Stat returns false without clearing the earlier result, so GetInfo alone does not
    // tell whether the file still exists.
    EXPECT_FALSE(f.Stat());
    EXPECT_EQ(10, f.GetInfo().size);  // the last status stays
    EXPECT_FALSE(f.Delete());
}

TEST(File, RenameMovesButNeverReplaces) {
    TempRoot root;
    mkdir((root / "other").c_str(), 0755);
    WriteFile(root / "a.log", "A");
    WriteFile(root / "taken", "T");
    File f(W(root / "a.log").c_str());

    // The target exists, so the rename is refused; the object must then still name the old file,
    // and the target must keep its contents.
    EXPECT_FALSE(f.Rename(W(root / "taken").c_str()));
    EXPECT_EQ(root / "a.log", N(f.GetFullPath()));
    EXPECT_EQ("T", ReadFile(root / "taken"));

    ASSERT_TRUE(f.Rename(W(root / "other/b").c_str()));
    // After a successful rename the object follows the file: folder, name and extension are all
    // taken from the new path.
    EXPECT_EQ(root.Path() + "/other/", N(f.GetPath()->GetFullPath()));
    EXPECT_EQ("b", N(f.GetFileName()));
    EXPECT_TRUE(f.GetExtension().IsEmpty());
    EXPECT_EQ("A", ReadFile(root / "other/b"));
}

TEST(File, ReadAllGivesAnEmptyBufferForEmptyAndMissingFiles) {
    TempRoot root;
    WriteFile(root / "empty", "");
    // ReadAll gives the same answer in both cases, so a caller who must tell an empty file from a
    // missing one has to ask Exists.
    for (const char* name : {"empty", "missing"}) {
        SCOPED_TRACE(name);
        Ref<Buffer<unsigned char>> data = File(W(root / name).c_str()).ReadAll();
        ASSERT_TRUE(data);
        EXPECT_EQ(0u, data->GetSize());
    }
}

TEST(File, WriteThenReadAllRoundTripsLargeContents) {
    TempRoot root;
    std::string big;
    for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + i % 26);
    File f(W(root / "big.dat").c_str());
    ASSERT_TRUE(f.Write(Bytes(big)));
    Ref<Buffer<unsigned char>> back = f.ReadAll();
    // Stops the test on a size mismatch, since memcmp below would read past a shorter buffer.
    ASSERT_EQ(big.size(), back->GetSize());
    EXPECT_EQ(0, memcmp(big.data(), back->GetData(), big.size()));

    // The second write is far shorter than the first: the whole file is replaced and no tail of
    // the old contents remains.
    ASSERT_TRUE(f.Write(Bytes("short")));
    EXPECT_EQ("short", ReadFile(root / "big.dat"));
}

TEST(File, WriteIntoAMissingFolderReportsFailure) {
    TempRoot root;
    File f(W(root / "gone/file.txt").c_str());
    // Write does not make the parent folder; the caller must create it first.
    EXPECT_FALSE(f.Write(Bytes("data")));
}

// A write cut short (here by a file size limit, which holds for root too)
// reports false and leaves the previous contents whole.
TEST(File, FailedWriteKeepsTheOldFile) {
    TempRoot root;
    std::string target = root / "config.xml";
    WriteFile(target, "old contents");
    // The size limit applies to a whole process, so it is set in a child; in this process it would
    // hit later tests too.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write fail with an error that Write can report.
        signal(SIGXFSZ, SIG_IGN);
        // Four bytes are well short of the 43 to be written, so the write is cut off partway.
        rlimit limit{4, 4};
        setrlimit(RLIMIT_FSIZE, &limit);
        File f(W(target).c_str());
        bool ok = f.Write(Bytes("new contents that are longer than the limit"));
        // The exit code is 0 when Write reported failure, the wanted outcome. _exit runs no
        // destructors or exit handlers, so the child does not tear down root, which the parent
        // still uses.
        _exit(ok ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // A child killed by a signal has no exit code to judge.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the write reported success";
    EXPECT_EQ("old contents", ReadFile(target));
    // Only config.xml may be left in the folder.
    EXPECT_EQ(1u, Path::FindFiles(W(root.Path()).c_str(), L"*", true)->GetCount()) << "a temporary file was left";
}

}  // namespace
