// Programs and processes made from a command line typed by the user.
#include <gtest/gtest.h>

#include <string>

#include "model/Programs.h"

namespace {

std::string N(const TString<wchar_t>& s) { return s.ToUtf8().GetString(); }

}  // namespace

// A quoted path runs to the closing quote, or to the end of the line if there is none; an unquoted
// one ends at the first blank. Blanks around the parameters are dropped, those inside stay. The
// folder keeps its final slash. The name loses just its last extension, so "app.tar.gz.bin" gives
// "app.tar.gz", while the leading dot of ".hidden" doesn't start an extension.
TEST(FromCommandLine, SplitsExecutableFolderAndParameters) {
    struct Row {
        const wchar_t* line;
        const char* path;
        const char* folder;
        const char* parameters;
        const char* name;
    } rows[] = {
        {L"/usr/bin/python3 -m http.server 8000", "/usr/bin/python3", "/usr/bin/", "-m http.server 8000", "python3"},
        {L"\"/opt/My Tools/run.sh\" --fast  ", "/opt/My Tools/run.sh", "/opt/My Tools/", "--fast", "run"},
        {L"  \"/opt/x y/tool\"", "/opt/x y/tool", "/opt/x y/", "", "tool"},
        {L"\"/opt/unclosed tool", "/opt/unclosed tool", "/opt/", "", "unclosed tool"},
        {L"worker", "worker", "", "", "worker"},
        {L"/srv/app.tar.gz.bin  a   b ", "/srv/app.tar.gz.bin", "/srv/", "a   b", "app.tar.gz"},
        {L"/home/u/.hidden", "/home/u/.hidden", "/home/u/", "", ".hidden"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(N(row.line));
        Ref<Sprocklet::Program> program = Sprocklet::Program::FromCommandLine(row.line);
        ASSERT_TRUE(program);
        Ref<Sprocklet::Process> process = program->GetProcess();
        ASSERT_TRUE(process);
        EXPECT_EQ(N(process->ProcessPath), row.path);
        EXPECT_EQ(N(process->StartupPath), row.folder);
        EXPECT_EQ(N(process->StartupParameters), row.parameters);
        EXPECT_EQ(N(program->Name), row.name);
        // The rest keeps the defaults of a new process.
        EXPECT_FALSE(process->ConsoleApp);
        EXPECT_EQ(process->ShowWindow, 5);
        EXPECT_EQ(process->AffinityMask, ~0ull);
        EXPECT_EQ(process->Priority, 0x20u);
    }
    // Without an executable there is no object at all, not one with empty fields. The last line
    // shows that parameters after an empty quoted path don't change this.
    for (const wchar_t* empty : {L"", L"   ", L"\"\" args"}) {
        SCOPED_TRACE(N(empty));
        EXPECT_FALSE(Sprocklet::Program::FromCommandLine(empty));
        EXPECT_FALSE(Sprocklet::Process::FromCommandLine(empty));
    }
}
