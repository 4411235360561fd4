// A redirection driven as process control drives it: Begin fills the
// start-up information, a real child is started with CreateProcessW, the
// copying thread fills the files, End drains and closes them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Framework/Debug.h"
#include "OutputSupport.h"
#include "tests/support/LoopbackListener.h"
#include "platform/errors.h"
#include "platform/pipes.h"
#include "platform/process.h"
#include "tests/support/Wait.h"

using namespace Sprocklet;
using namespace output_test;

namespace {

class RedirectionRunTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (HANDLE h : m_processes) {
            DWORD code = 0;
            if (GetExitCodeProcess(h, &code) && code == 259) TerminateProcess(h, 1);
            WaitForSingleObject(h, 10000);
            CloseHandle(h);
        }
    }

    std::string Path(const std::string& name) const { return m_root / name; }

    // Starts /bin/sh -c script with the redirection's pipes as its standard
    // handles; the process handle (closed by the fixture).
    HANDLE Start(Redirection* redirection, const std::string& script) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        EXPECT_TRUE(redirection->Begin(startup));
        EXPECT_TRUE(startup.dwFlags & STARTF_USESTDHANDLES);
        TString<wchar_t> line = Wide("/bin/sh -c \"" + script + "\"");
        std::vector<wchar_t> command(line.GetString(), line.GetString() + line.GetLength() + 1);
        PROCESS_INFORMATION info{};
        BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
        redirection->ReleaseChildEnds();
        EXPECT_TRUE(started) << GetLastError();
        if (!started) return nullptr;
        CloseHandle(info.hThread);
        m_processes.push_back(info.hProcess);
        return info.hProcess;
    }

    // Waits (generously) for the child, then ends the redirection.
    void Finish(Redirection* redirection, HANDLE process) {
        ASSERT_NE(process, nullptr);
        EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0) << "the child did not end";
        redirection->End();
    }

    Ref<Redirection> Make(std::initializer_list<std::string> out, std::initializer_list<std::string> err,
                          bool append = false) {
        Ref<Redirection> r = new Redirection();
        if (out.size()) {
            r->StandardOutput = StdOut::Create(r.Get());
            for (const auto& name : out) r->StandardOutput->Add(MakeFile(Path(name), append));
        }
        if (err.size()) {
            r->StandardError = StdErr::Create(r.Get());
            for (const auto& name : err) r->StandardError->Add(MakeFile(Path(name), append));
        }
        return r;
    }

    TempRoot m_root;
    std::vector<HANDLE> m_processes;
};

}  // namespace

TEST_F(RedirectionRunTest, OutputAndErrorReachTheirFiles) {
    Ref<Redirection> r = Make({"out1.log", "out2.log"}, {"err.log"});
    HANDLE child = Start(r.Get(), "printf 'hello\\n'; printf 'oops\\n' >&2; printf 'bye\\n'");
    Finish(r.Get(), child);
    EXPECT_EQ(ReadFile(Path("out1.log")), "hello\nbye\n");
    EXPECT_EQ(ReadFile(Path("out2.log")), "hello\nbye\n");
    EXPECT_EQ(ReadFile(Path("err.log")), "oops\n");
}

TEST_F(RedirectionRunTest, OutputArrivesWhileTheChildRuns) {
    Ref<Redirection> r = Make({"live.log"}, {});
    HANDLE child = Start(r.Get(), "printf 'early\\n'; exec sleep 60");
    std::string seen;
    for (int i = 0; i < 200 && seen.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        seen = ReadFile(Path("live.log"));
    }
    EXPECT_EQ(seen, "early\n");
    TerminateProcess(child, 1);
    Finish(r.Get(), child);
}

TEST_F(RedirectionRunTest, ChildThatWritesNothing) {
    Ref<Redirection> r = Make({"none.log"}, {"none-err.log"});
    HANDLE child = Start(r.Get(), "exit 0");
    auto before = std::chrono::steady_clock::now();
    Finish(r.Get(), child);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    EXPECT_TRUE(std::filesystem::exists(Path("none.log")));
    EXPECT_EQ(ReadFile(Path("none.log")), "");
    EXPECT_EQ(ReadFile(Path("none-err.log")), "");
}

// About 20 MB as fast as the child can write, then it exits at once: every
// byte is in the file, in order.
TEST_F(RedirectionRunTest, EveryByteOfAFastWriterArrives) {
    Ref<Redirection> r = Make({"fast.log"}, {"fast-err.log"});
    HANDLE child = Start(r.Get(), "seq 1 2500000; seq 1 300000 >&2");
    Finish(r.Get(), child);
    std::string expected = ToolOutput("seq 1 2500000");
    std::string got = ReadFile(Path("fast.log"));
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_TRUE(ReadFile(Path("fast-err.log")) == ToolOutput("seq 1 300000"));
}

TEST_F(RedirectionRunTest, EveryByteArrivesAcrossRotations) {
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "zip" : "backup");
        std::string kind = compress ? "zip" : "bak";
        std::filesystem::create_directory(Path(kind));
        Ref<Redirection> r = Make({kind + "/rot.log"}, {});
        auto file = Ref<Output::File>::CastFrom(r->StandardOutput->ItemAt(0));
        Ref<Output::File::Rotation> rules = Rules(file.Get());
        rules->Add(SizeRule(256 * 1024, compress));
        file->SetRotation(rules);
        HANDLE child = Start(r.Get(), "seq 1 400000");
        Finish(r.Get(), child);
        std::string joined;
        auto backups = Backups(Path(kind), "rot", kind);
        EXPECT_GE(backups.size(), 2u) << Listing(Path(kind));
        for (const auto& b : backups) {
            if (compress) {
                EXPECT_EQ(Shell("unzip -tqq '" + b.path + "' >/dev/null 2>&1"), 0) << b.path;
                joined += ToolOutput("unzip -p '" + b.path + "' rot.log");
            } else {
                joined += ReadFile(b.path);
            }
        }
        joined += ReadFile(Path(kind + "/rot.log"));
        EXPECT_TRUE(joined == ToolOutput("seq 1 400000"));
    }
}

// Standard error has no outputs: it is still drained, so a child that fills
// it does not hang.
TEST_F(RedirectionRunTest, StreamWithoutOutputsIsDrained) {
    Ref<Redirection> r = Make({"only-out.log"}, {});
    HANDLE child = Start(r.Get(), "seq 1 200000 >&2; printf 'done\\n'");
    Finish(r.Get(), child);
    EXPECT_EQ(ReadFile(Path("only-out.log")), "done\n");
}

// A second start ends the first run (its output drained into the files)
// before the new pipes are made.
TEST_F(RedirectionRunTest, SecondStartEndsTheFirstRun) {
    Ref<Redirection> r = Make({"twice.log"}, {}, true);
    HANDLE first = Start(r.Get(), "printf 'one\\n'");
    ASSERT_EQ(WaitForSingleObject(first, 60000), WAIT_OBJECT_0);
    HANDLE second = Start(r.Get(), "printf 'two\\n'");
    Finish(r.Get(), second);
    EXPECT_EQ(ReadFile(Path("twice.log")), "one\ntwo\n");
}

// A real listener on the network output's address and port sees no
// connection while a child's standard error goes through the redirection.
TEST_F(RedirectionRunTest, NetworkOutputInStandardErrorSendsNothing) {
    LoopbackListener listener;
    ASSERT_NE(listener.port, 0);
    Ref<Redirection> r = Make({}, {"err-file.log"});
    Ref<Output::Network> network = new Output::Network();
    network->Address = L"127.0.0.1";
    network->Port = listener.port;
    r->StandardError->Add(network);
    HANDLE child = Start(r.Get(), "printf 'e\\n' >&2");
    Finish(r.Get(), child);
    EXPECT_EQ(ReadFile(Path("err-file.log")), "e\n");
    EXPECT_FALSE(listener.Offered(1000));
}

// Output already in the pipe when End comes at once (the copying thread may
// not even have begun): it still reaches the file, every time.
TEST_F(RedirectionRunTest, OutputWrittenJustBeforeEndArrives) {
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        std::string name = "quick" + std::to_string(i) + ".log";
        Ref<Redirection> r = Make({name}, {});
        STARTUPINFOW startup{};
        ASSERT_TRUE(r->Begin(startup));
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(startup.hStdOutput, "x\n", 2, &written, nullptr));
        r->ReleaseChildEnds();
        r->End();
        ASSERT_EQ(ReadFile(Path(name)), "x\n");
    }
}

// A FIFO planted at an output's path (with nobody reading it) is refused,
// with a line in the log saying so, whether the output appends or not: the
// child's output still reaches the other output whole, and the end comes
// without waiting on the FIFO. (Should the redirection wait on it after
// all, the test reads the FIFO dry after 30 s, so that it fails instead of
// hanging.)
TEST_F(RedirectionRunTest, AFifoAtAnOutputsPathIsRefused) {
    std::string log = Path("runner.log");
    Debug::Open(log.c_str(), false);
    struct Reset {
        ~Reset() { Debug::Close(); }
    } reset;
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "appending" : "from the start");
        std::string fifo = Path(append ? "fifo-append.log" : "fifo.log");
        std::string plain = append ? "plain-append.log" : "plain.log";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        Ref<Redirection> r = Make({fifo.substr(m_root.Path().size() + 1), plain}, {}, append);
        std::atomic<bool> done{false};
        std::thread run([&] {
            HANDLE child = Start(r.Get(), "seq 1 100000");
            if (child) WaitForSingleObject(child, INFINITE);
            r->End();
            done = true;
        });
        bool waited = !WaitFor([&] { return done.load(); }, 30000);
        if (waited) {
            int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            char buffer[65536];
            while (!done)
                if (read(reader, buffer, sizeof buffer) <= 0) usleep(1000);
            close(reader);
        }
        run.join();
        EXPECT_FALSE(waited) << "the output or the end waited on the FIFO";
        EXPECT_TRUE(ReadFile(Path(plain)) == ToolOutput("seq 1 100000"));
        EXPECT_NE(ReadFile(log).find("Refused the output file " + fifo + ": it is not a regular file"),
                  std::string::npos)
            << ReadFile(log);
    }
}
