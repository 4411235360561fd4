// Rotation of file outputs: by size and by date, into backups or zip
// archives with the time-stamped names, sizes past 4 GB, and the failed
// archive that keeps the file.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "OutputSupport.h"
#include "platform/fileio.h"
#include "runner/Config.h"
#include "runner/Rotation.h"
#include "tests/support/UserProcess.h"
#include "tests/support/Wait.h"

using namespace Sprocklet;
using namespace output_test;

namespace {

class RotationTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_root / name; }

    // A file output at name with the rules given, opened.
    Ref<Output::File> Open(const std::string& name, std::initializer_list<Ref<Output::File::Rotation::AbstractRotation>> rules,
                           bool append = false) {
        Ref<Output::File> file = MakeFile(Path(name), append);
        Ref<Output::File::Rotation> list = Rules(file.Get());
        for (const auto& rule : rules) list->Add(rule);
        file->SetRotation(list);
        EXPECT_TRUE(file->Open());
        return file;
    }

    // The content of an archive's only entry, after unzip -t has checked it.
    std::string Unzipped(const std::string& zip, const std::string& entry) {
        EXPECT_EQ(Shell("unzip -tqq '" + zip + "' >/dev/null 2>&1"), 0) << zip;
        EXPECT_EQ(ToolOutput("unzip -Z1 '" + zip + "'"), entry + "\n");
        return ToolOutput("unzip -p '" + zip + "' '" + entry + "'");
    }

    TempRoot m_root;
};

std::string Block(char c, size_t n) { return std::string(n, c); }

// 200 KB of random bytes, which do not compress: their archive outgrows a
// 64 KB file-size limit.
std::string Incompressible(unsigned seed) {
    std::string content(200000, '\0');
    std::mt19937 random(seed);
    for (char& c : content) c = static_cast<char>(random());
    return content;
}

// Rotates the file at path into a zip archive in a child process whose files
// may not grow past 64 KB, so writing the archive fails. The child's exit
// status (0 when the file opened and closed).
int RotateWithFailingArchive(const std::string& path) {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
        Ref<Output::File> file = MakeFile(path, true);
        Ref<Output::File::Rotation> list = Rules(file.Get());
        list->Add(SizeRule(1000, true));
        file->SetRotation(list);
        if (!file->Open()) _exit(2);
        file->Write("", 0);
        file->Close();
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

TEST_F(RotationTest, SizeRuleMovesTheFileAsideAndStartsAnew) {
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "zip" : "backup");
        std::string folder = Path(compress ? "zip" : "bak");
        std::filesystem::create_directory(folder);
        std::string name = std::string(compress ? "zip" : "bak") + "/out.log";
        Ref<Output::File> file = Open(name, {SizeRule(1000, compress)});
        std::string first = Block('a', 600), second = Block('b', 600);
        file->Write(first.data(), 600);
        EXPECT_TRUE(Backups(folder, "out", compress ? "zip" : "bak").empty());
        file->Write(second.data(), 600);  // reaches 1200 >= 1000: rotated
        file->Write("after\n", 6);
        file->Close();

        auto backups = Backups(folder, "out", compress ? "zip" : "bak");
        ASSERT_EQ(backups.size(), 1u) << Listing(folder);
        std::string old = compress ? Unzipped(backups[0].path, "out.log") : ReadFile(backups[0].path);
        EXPECT_EQ(old, first + second);
        EXPECT_EQ(ReadFile(Path(name)), "after\n");
        // Nothing else is left beside them (no stray archive or backup).
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2) << Listing(folder);
    }
}

TEST_F(RotationTest, RotationsWithinOneSecondGetNumberedNames) {
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "zip" : "backup");
        std::string kind = compress ? "zip" : "bak";
        std::string folder = Path(kind);
        std::filesystem::create_directory(folder);
        Ref<Output::File> file = Open(kind + "/app", {SizeRule(10, compress)});  // no extension
        std::string expected;
        for (int i = 0; i < 5; ++i) {
            std::string line = "line number " + std::to_string(i) + "\n";
            expected += line;
            file->Write(line.data(), static_cast<uint32_t>(line.size()));
        }
        file->Close();
        auto backups = Backups(folder, "app", kind);
        ASSERT_EQ(backups.size(), 5u) << Listing(folder);
        std::string joined;
        for (size_t i = 0; i < backups.size(); ++i) {
            if (i > 0 && backups[i].stamp == backups[i - 1].stamp)
                EXPECT_EQ(backups[i].sequence, backups[i - 1].sequence + 1) << backups[i].path;
            else
                EXPECT_EQ(backups[i].sequence, 0) << backups[i].path;
            joined += compress ? Unzipped(backups[i].path, "app") : ReadFile(backups[i].path);
        }
        EXPECT_EQ(joined, expected);
        EXPECT_EQ(ReadFile(folder + "/app"), "");
    }
}

TEST_F(RotationTest, MaxSizeZeroNeverRotates) {
    Ref<Output::File> file = Open("never.log", {SizeRule(0, false)});
    std::string big = Block('z', 100000);
    file->Write(big.data(), static_cast<uint32_t>(big.size()));
    file->Close();
    EXPECT_TRUE(Backups(m_root.Path(), "never", "bak").empty());
    EXPECT_EQ(ReadFile(Path("never.log")).size(), 100000u);
}

// A sparse file of 4 GB and 10 bytes: its low 32 bits say 10, far below the
// limit, but the whole size is over it.
TEST_F(RotationTest, SizeBeyondFourGigabytesIsComparedWhole) {
    std::string path = Path("huge.log");
    Ref<Output::File> file = Open("huge.log", {SizeRule(1000000, false)}, true);
    ASSERT_EQ(truncate(path.c_str(), (1LL << 32) + 10), 0);
    EXPECT_TRUE(SizeRule(1000000, false)->IsDue(file));
    file->Write("x", 1);
    file->Close();
    auto backups = Backups(m_root.Path(), "huge", "bak");
    ASSERT_EQ(backups.size(), 1u) << Listing(m_root.Path());
    EXPECT_EQ(std::filesystem::file_size(backups[0].path), (1ULL << 32) + 11);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(RotationTest, DateRuleRotatesWhenTheFormattedTimeChanges) {
    Ref<Output::File::Rotation::Date> rule = new Output::File::Rotation::Date();
    rule->Format = L"%S";  // changes every second
    rule->Compress = true;
    Ref<Output::File> file = Open("daily.log", {rule, SizeRule(1, false)});
    // Wait for the start of a second, so the first two writes share one.
    std::string before = CDateTime::NowGmt().FormatUtf8("%S").GetString();
    ASSERT_TRUE(WaitFor([&] { return CDateTime::NowGmt().FormatUtf8("%S").GetString() != before; }, 5000, 5));
    file->Write("one\n", 4);  // the first check only records the time; the size rule acts
    auto backups = Backups(m_root.Path(), "daily", "bak");
    ASSERT_EQ(backups.size(), 1u) << Listing(m_root.Path());
    EXPECT_EQ(ReadFile(backups[0].path), "one\n");
    std::string written = CDateTime::NowGmt().FormatUtf8("%S").GetString();
    ASSERT_TRUE(WaitFor([&] { return CDateTime::NowGmt().FormatUtf8("%S").GetString() != written; }, 5000, 5));
    file->Write("two\n", 4);  // both due: only the date rule, first in the list, acts
    file->Close();
    EXPECT_EQ(Backups(m_root.Path(), "daily", "bak").size(), 1u) << Listing(m_root.Path());
    auto zips = Backups(m_root.Path(), "daily", "zip");
    ASSERT_EQ(zips.size(), 1u) << Listing(m_root.Path());
    EXPECT_EQ(Unzipped(zips[0].path, "daily.log"), "two\n");
}

// The archive cannot be written whole (the file size limit stops it): the
// partial archive is removed and the file is kept, renamed to its backup.
// Run in a child process so the limit does not touch the test.
TEST_F(RotationTest, FailedArchiveKeepsTheFile) {
    std::string path = Path("kept.log");
    std::string content = Incompressible(7);
    WriteFile(path, content);
    ASSERT_EQ(RotateWithFailingArchive(path), 0);

    EXPECT_TRUE(Backups(m_root.Path(), "kept", "zip").empty()) << Listing(m_root.Path());
    auto backups = Backups(m_root.Path(), "kept", "bak");
    ASSERT_EQ(backups.size(), 1u) << Listing(m_root.Path());
    EXPECT_TRUE(ReadFile(backups[0].path) == content);
    EXPECT_EQ(ReadFile(path), "");
}

// The archive fails while backups of the same second are already there (an
// earlier rotation of that second fell back to renaming too): they are kept
// and the file gets the next free backup name.
TEST_F(RotationTest, FailedArchiveNeverReplacesAnEarlierBackup) {
    std::string path = Path("again.log");
    std::string content = Incompressible(11);
    WriteFile(path, content);
    std::vector<std::string> earlier;
    for (int s = 0; s < 3; ++s) {
        std::string stamp = CDateTime(CDateTime::NowGmt().GetValue() + s).FormatUtf8("%Y%m%d%H%M%S").GetString();
        earlier.push_back(Path("again." + stamp + ".bak"));
        WriteFile(earlier.back(), "earlier backup\n");
    }
    ASSERT_EQ(RotateWithFailingArchive(path), 0);

    for (const std::string& name : earlier) EXPECT_EQ(ReadFile(name), "earlier backup\n") << name;
    auto backups = Backups(m_root.Path(), "again", "bak");
    ASSERT_EQ(backups.size(), earlier.size() + 1) << Listing(m_root.Path());
    int holding = 0;
    for (const auto& backup : backups) holding += ReadFile(backup.path) == content ? 1 : 0;
    EXPECT_EQ(holding, 1) << Listing(m_root.Path());
    EXPECT_EQ(ReadFile(path), "");
}

// A name taken by a planted link is skipped, and the link's target is never
// written.
TEST_F(RotationTest, ArchiveNameTakenByALinkIsSkipped) {
    std::string victim = Path("victim");
    WriteFile(victim, "precious\n");
    std::string stamp = CDateTime::NowGmt().FormatUtf8("%Y%m%d%H%M%S").GetString();
    std::string next = CDateTime(CDateTime::NowGmt().GetValue() + 1).FormatUtf8("%Y%m%d%H%M%S").GetString();
    for (const std::string& s : {stamp, next}) ASSERT_EQ(symlink(victim.c_str(), Path("trap." + s + ".zip").c_str()), 0);
    Ref<Output::File> file = Open("trap.log", {SizeRule(1, true)});
    file->Write("data\n", 5);
    file->Close();
    EXPECT_EQ(ReadFile(victim), "precious\n");
    auto zips = Backups(m_root.Path(), "trap", "zip");
    int real = 0;
    for (const auto& zip : zips) {
        if (std::filesystem::is_symlink(zip.path)) continue;
        ++real;
        EXPECT_EQ(Unzipped(zip.path, "trap.log"), "data\n");
    }
    EXPECT_EQ(real, 1) << Listing(m_root.Path());
}

namespace {

// Sets the archives kept of an output for the scope; the default again at
// its end.
class KeptArchives {
public:
    explicit KeptArchives(uint32_t count) { SetRotatedFilesKept(count); }
    ~KeptArchives() { SetRotatedFilesKept(Config::kDefaultRotatedFiles); }
};

// The regular files among the archives (links and folders named like one
// left out).
std::vector<Backup> RegularArchives(const std::string& folder, const std::string& base, const std::string& kind) {
    std::vector<Backup> found;
    for (const Backup& b : Backups(folder, base, kind))
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(b.path))) found.push_back(b);
    return found;
}

}  // namespace

// Five rotations with three archives kept: the oldest go as the new ones
// come, an archive planted with the oldest time first; names that are not
// exactly the output's archives, a link (never followed) and a folder named
// like one stay. With 0 kept nothing goes.
TEST_F(RotationTest, OnlyTheKeptNumberOfArchivesStays) {
    struct Row {
        const char* name;
        bool compress;
        uint32_t kept;
    } rows[] = {{"backups, 3 kept", false, 3}, {"archives, 3 kept", true, 3}, {"backups, all kept", false, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KeptArchives kept(row.kept);
        std::string kind = row.compress ? "zip" : "bak";
        std::string folder = Path(std::string("kept-") + kind + std::to_string(row.kept));
        std::filesystem::create_directory(folder);
        std::string victim = folder + "/victim";
        WriteFile(victim, "precious\n");
        WriteFile(folder + "/app." + "19990101000000." + kind, "planted oldest\n");
        const std::vector<std::string> foreign = {
            "app.19990101000000." + kind + ".old", "app.1999010100000." + kind, "app.19990101000000.01." + kind,
            "other.19990101000000." + kind,        "app.19990101000000.tmp",     "app." + kind,
        };
        for (const std::string& name : foreign) WriteFile(folder + "/" + name, "foreign\n");
        ASSERT_EQ(symlink(victim.c_str(), (folder + "/app.19980101000000." + kind).c_str()), 0);
        std::filesystem::create_directory(folder + "/app.19970101000000." + kind);

        Ref<Output::File> file = Open(folder.substr(m_root.Path().size() + 1) + "/app.log", {SizeRule(5, row.compress)});
        for (int i = 1; i <= 5; ++i) {
            std::string line = "line " + std::to_string(i) + "\n";
            file->Write(line.data(), static_cast<uint32_t>(line.size()));
        }
        file->Close();

        std::vector<std::string> contents;
        for (const Backup& b : RegularArchives(folder, "app", kind)) {
            // (The listing's pattern takes a number with a leading zero too.)
            std::string name = std::filesystem::path(b.path).filename().string();
            if (std::find(foreign.begin(), foreign.end(), name) != foreign.end()) continue;
            contents.push_back(row.compress ? Unzipped(b.path, "app.log") : ReadFile(b.path));
        }
        if (row.kept == 0) {
            EXPECT_EQ(contents, (std::vector<std::string>{"planted oldest\n", "line 1\n", "line 2\n", "line 3\n",
                                                          "line 4\n", "line 5\n"}))
                << Listing(folder);
        } else {
            EXPECT_EQ(contents, (std::vector<std::string>{"line 3\n", "line 4\n", "line 5\n"})) << Listing(folder);
        }
        for (const std::string& name : foreign) EXPECT_EQ(ReadFile(folder + "/" + name), "foreign\n") << name;
        EXPECT_TRUE(std::filesystem::is_symlink(folder + "/app.19980101000000." + kind)) << "the link stays";
        EXPECT_EQ(ReadFile(victim), "precious\n");
        EXPECT_TRUE(std::filesystem::is_directory(folder + "/app.19970101000000." + kind));
    }
}

// The archive just made stays even when an archive beside it bears a later
// time (the clock went back since): the other goes.
TEST_F(RotationTest, TheArchiveJustMadeStaysWhateverTheTimesSay) {
    KeptArchives kept(1);
    WriteFile(Path("late.29990101000000.bak"), "from a clock ahead\n");
    Ref<Output::File> file = Open("late.log", {SizeRule(5, false)});
    file->Write("fresh\n", 6);
    file->Close();
    auto archives = RegularArchives(m_root.Path(), "late", "bak");
    ASSERT_EQ(archives.size(), 1u) << Listing(m_root.Path());
    EXPECT_EQ(ReadFile(archives[0].path), "fresh\n");
}

namespace {

// A folder beside the test's files that every account may write (not
// sticky: anybody may rename or remove what is in it), as another account
// reaches it.
std::string SharedFolder(const TempRoot& root) {
    std::string folder = root / "shared";
    std::filesystem::create_directory(folder);
    chmod(root.Path().c_str(), 0755);
    chmod(folder.c_str(), 0777);
    return folder;
}

}  // namespace

// Another account watches a folder it may write and renames a link over each
// archive's name the moment the name is made: the archive goes into the file
// the rotation made, never through the link into its target (a file of
// root's that account may not write).
TEST_F(RotationTest, ALinkRenamedOverAnArchivesNameIsNeverWrittenThrough) {
    std::string shared = SharedFolder(m_root);
    std::string victim = Path("victim");
    WriteFile(victim, "precious\n");
    UserProcess attacker;
    ASSERT_TRUE(attacker.Start(UserProcess::kNobody, [&](const std::function<void()>& ready) {
        int watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0 || inotify_add_watch(watch, shared.c_str(), IN_CREATE) < 0) return 1;
        int made = 0;
        auto nextLink = [&] { return shared + "/.link" + std::to_string(made); };
        if (symlink(victim.c_str(), nextLink().c_str()) != 0) return 2;
        ready();
        alignas(struct inotify_event) char events[4096];
        for (;;) {
            ssize_t got = read(watch, events, sizeof events);
            if (got <= 0) return 3;
            for (char* p = events; p < events + got;) {
                auto* event = reinterpret_cast<struct inotify_event*>(p);
                p += sizeof *event + event->len;
                std::string name = event->len ? event->name : "";
                if (name.size() < 4 || name.compare(name.size() - 4, 4, ".zip") != 0) continue;
                rename(nextLink().c_str(), (shared + "/" + name).c_str());
                ++made;
                symlink(victim.c_str(), nextLink().c_str());
            }
        }
    }));
    ASSERT_TRUE(attacker.WaitReady());
    Ref<Output::File> file = Open("shared/out.log", {SizeRule(1, true)});
    for (int i = 0; i < 50; ++i) {
        std::string line = "line " + std::to_string(i) + "\n";
        file->Write(line.data(), static_cast<uint32_t>(line.size()));
    }
    file->Close();
    EXPECT_EQ(ReadFile(victim), "precious\n");
    EXPECT_EQ(attacker.Wait(0), -1);  // watching to the end
}

// Another account fills a folder it may write with files named like the
// output's archives, with times to come: the rotation neither counts nor
// removes them, and keeps its own newest archives, as many as it keeps.
TEST_F(RotationTest, FilesOfAnotherAccountNamedLikeArchivesNeitherCountNorGo) {
    std::string shared = SharedFolder(m_root);
    KeptArchives kept(3);
    for (bool compress : {false, true}) {
        std::string kind = compress ? "zip" : "bak";
        SCOPED_TRACE(kind);
        std::string base = "app-" + kind;
        std::vector<std::string> planted;
        for (int i = 0; i < 16; ++i)
            planted.push_back(shared + "/" + base + ".299901010000" + (i < 10 ? "0" : "") + std::to_string(i) + "." + kind);
        planted.push_back(shared + "/" + base + ".29990101000000.1." + kind);
        UserProcess planter;
        ASSERT_TRUE(planter.Start(UserProcess::kNobody, [&](const std::function<void()>&) {
            for (const std::string& name : planted) {
                int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0 || write(fd, "planted\n", 8) != 8) return 1;
                close(fd);
            }
            return 0;
        }));
        ASSERT_EQ(planter.Wait(), 0);

        Ref<Output::File> file = Open("shared/" + base + ".log", {SizeRule(5, compress)});
        for (int i = 1; i <= 5; ++i) {
            std::string line = "line " + std::to_string(i) + "\n";
            file->Write(line.data(), static_cast<uint32_t>(line.size()));
        }
        file->Close();
        std::vector<std::string> own;
        for (const Backup& b : Backups(shared, base, kind))
            if (std::find(planted.begin(), planted.end(), b.path) == planted.end())
                own.push_back(compress ? Unzipped(b.path, base + ".log") : ReadFile(b.path));
        EXPECT_EQ(own, (std::vector<std::string>{"line 3\n", "line 4\n", "line 5\n"})) << Listing(shared);
        for (const std::string& name : planted) EXPECT_EQ(ReadFile(name), "planted\n") << name;
    }
}
