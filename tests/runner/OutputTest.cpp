// File outputs: opening with and without Append, environment variables in the
// path, a symbolic link planted at the path, permissions of a new file, and
// the network output that sends nothing, and a disk that fills and empties.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Framework/Debug.h"
#include "OutputSupport.h"
#include "tests/support/LoopbackListener.h"

using namespace Sprocklet;
using namespace output_test;

namespace {

class OutputFileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_root / name; }
    TempRoot m_root;
};

}  // namespace

TEST_F(OutputFileTest, AppendKeepsOldContentAndReplacingLeavesNoTail) {
    struct Row {
        bool append;
        std::string expected;
    } rows[] = {
        {true, "an older and much longer line\nnew\n"},
        {false, "new\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.append ? "append" : "replace");
        std::string path = Path(row.append ? "append.log" : "replace.log");
        WriteFile(path, "an older and much longer line\n");
        Ref<Output::File> file = MakeFile(path, row.append);
        ASSERT_TRUE(file->Open());
        file->Write("new\n", 4);
        file->Close();
        EXPECT_EQ(ReadFile(path), row.expected);
        // Closed: further writes are dropped, a second close is harmless.
        file->Write("late\n", 5);
        file->Close();
        EXPECT_EQ(ReadFile(path), row.expected);
    }
}

TEST_F(OutputFileTest, WritesReachTheFileBeforeItIsClosed) {
    std::string path = Path("live.log");
    Ref<Output::File> file = MakeFile(path, false);
    ASSERT_TRUE(file->Open());
    file->Write("first\n", 6);
    EXPECT_EQ(ReadFile(path), "first\n");
    file->Write("second\n", 7);
    EXPECT_EQ(ReadFile(path), "first\nsecond\n");
    file->Close();
}

TEST_F(OutputFileTest, PathVariablesComeFromTheRunnersEnvironment) {
    setenv("KV_OUTPUT_TEST_DIR", m_root.Path().c_str(), 1);
    Ref<Output::File> file = MakeFile("%KV_OUTPUT_TEST_DIR%/expanded.log", false);
    ASSERT_TRUE(file->Open());
    file->Write("x", 1);
    file->Close();
    unsetenv("KV_OUTPUT_TEST_DIR");
    EXPECT_EQ(ReadFile(Path("expanded.log")), "x");
    EXPECT_EQ(std::string(file->GetExpandedPath().ToUtf8().GetString()), Path("expanded.log"));
}

TEST_F(OutputFileTest, LongExpandedPathIsOpenedWhole) {
    std::string folder = m_root.Path();
    while (folder.size() < 300) {
        folder += "/" + std::string(40, 'd');
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    setenv("KV_OUTPUT_TEST_LONG", folder.c_str(), 1);
    Ref<Output::File> file = MakeFile("%KV_OUTPUT_TEST_LONG%/long.log", false);
    EXPECT_TRUE(file->Open());
    file->Write("y", 1);
    file->Close();
    unsetenv("KV_OUTPUT_TEST_LONG");
    EXPECT_EQ(ReadFile(folder + "/long.log"), "y");
}

TEST_F(OutputFileTest, PlantedSymbolicLinkIsNotFollowed) {
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "replace");
        std::string victim = Path(append ? "victim-a" : "victim-r");
        std::string link = Path(append ? "link-a.log" : "link-r.log");
        WriteFile(victim, "precious\n");
        ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
        Ref<Output::File> file = MakeFile(link, append);
        EXPECT_FALSE(file->Open());
        EXPECT_EQ(file->GetFileHandle(), INVALID_HANDLE_VALUE);
        file->Write("attack\n", 7);
        file->Close();
        EXPECT_EQ(ReadFile(victim), "precious\n");
    }
}

TEST_F(OutputFileTest, NewFileIsReadableByAllWritableByOwner) {
    mode_t old = umask(022);
    Ref<Output::File> file = MakeFile(Path("mode.log"), false);
    ASSERT_TRUE(file->Open());
    file->Close();
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(Path("mode.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(OutputFileTest, MissingFolderLeavesOutputClosedAndOthersGoOn) {
    Ref<StdOut> list = StdOut::Create(nullptr);
    list->Add(MakeFile(Path("no/such/folder/x.log"), false));
    list->Add(MakeFile(Path("ok.log"), false));
    list->OpenAll();
    list->WriteAll("data", 4);
    list->CloseAll();
    EXPECT_EQ(ReadFile(Path("ok.log")), "data");
    EXPECT_FALSE(std::filesystem::exists(Path("no")));
}

// The network output names a listener on loopback that is really there: it
// is offered no connection while the output opens, writes and closes.
TEST_F(OutputFileTest, NetworkOutputIsAcceptedAndSendsNothing) {
    LoopbackListener listener;
    ASSERT_NE(listener.port, 0);
    Ref<StdErr> list = StdErr::Create(nullptr);
    Ref<Output::Network> network = new Output::Network();
    network->Address = L"127.0.0.1";
    network->Port = listener.port;
    list->Add(network);
    list->Add(MakeFile(Path("beside.log"), false));
    list->OpenAll();
    list->WriteAll("abc", 3);
    list->CloseAll();
    EXPECT_EQ(ReadFile(Path("beside.log")), "abc");
    EXPECT_FALSE(listener.Offered(1000));
}

// A full disk (a small tmpfs of the test's own): the loss is logged once,
// however many writes fail, and when space returns the file begins a new
// line instead of gluing the cut line to the next one.
TEST_F(OutputFileTest, AFullDiskIsLoggedOnceAndWritingResumesOnANewLine) {
    std::string disk = Path("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    std::string log = Path("runner.log");
    Debug::Open(log.c_str(), false);

    std::string path = disk + "/out.log";
    Ref<Output::File> file = MakeFile(path, false);
    ASSERT_TRUE(file->Open());
    file->Write("first line\n", 11);
    file->Write("start of a line ", 16);
    // The rest of the disk taken by another file.
    std::string filler = disk + "/filler";
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    std::string one(1, 'x');
    while (write(fd, one.data(), 1) > 0) {
    }
    close(fd);
    std::string big(8192, 'y');
    file->Write("that goes on and on\n", 20);
    for (int i = 0; i < 5; ++i) file->Write(big.data(), static_cast<uint32_t>(big.size()));
    ASSERT_EQ(unlink(filler.c_str()), 0);
    file->Write("after\n", 6);
    file->Write("and more\n", 9);
    file->Close();
    Debug::Close();

    std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind("first line\nstart of a line ", 0), 0u) << text;
    EXPECT_NE(text.find("\nafter\nand more\n"), std::string::npos) << text;
    // Nothing of the lost blocks glued to "after".
    EXPECT_EQ(text.find("yafter"), std::string::npos);
    EXPECT_EQ(text.find(" after"), std::string::npos);
    std::string logged = ReadFile(log);
    size_t first = logged.find("Unable to write to " + path + ", output is lost");
    EXPECT_NE(first, std::string::npos) << logged;
    EXPECT_EQ(logged.find("Unable to write to", first + 1), std::string::npos) << logged;
    EXPECT_NE(logged.find("There is not enough space on the disk."), std::string::npos) << logged;
}
