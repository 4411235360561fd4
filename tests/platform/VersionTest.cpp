// Version records read back from program files, and the system version.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/version.h"
#include "tests/support/TempRoot.h"

namespace {

// Embeds a version record in this test program, reads it back from the program's own file, and
// checks the calls that describe the system. Reading takes two steps: one call gives the size, the
// next fills a buffer of that size, which the value queries then search. The numbers and strings
// defined here are what the first test expects, so both change together. The failure test works on
// altered copies of the program made with objcopy.
KV_DEFINE_VERSION_RECORD(3, 14, 159, 26, {"CompanyName", "Kestrevane Test"}, {"FileDescription", "Größe ✓"},
                         {"ProductVersion", "3.14"});

// Widens byte by byte, without decoding UTF-8, so only ASCII paths come through correctly.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string Self() { return std::string(KV_BIN_DIR) + "/platform_tests"; }

// Runs a program (no shell) and gives its exit status.
int RunProgram(std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        // execvp wants a null-terminated array of mutable pointers; these point into args, which
        // stays alive until the exec.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and 127 shows as a failed run.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<unsigned char> LoadBlock(const std::wstring& path) {
    // Starts at 1 so that the check for 0 proves the call wrote to it.
    DWORD handle = 1;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    EXPECT_EQ(0u, handle);
    std::vector<unsigned char> block(size);
    // A size of 0 means failure and leaves the block empty, which the caller has to test.
    if (size) {
        EXPECT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    }
    return block;
}

TEST(VersionRecord, ReadsBackFromTheProgramFile) {
    std::vector<unsigned char> block = LoadBlock(W(Self()));
    ASSERT_FALSE(block.empty());

    LPVOID p = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &p, &len));
    ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), len);
    auto* fixed = static_cast<VS_FIXEDFILEINFO*>(p);
    EXPECT_EQ(0xFEEF04BDu, fixed->dwSignature);
    // Two version parts share one DWORD, the first in the high half: 3 and 14 give 3 * 65536 + 14
    // = 196622.
    EXPECT_EQ((3u << 16) | 14u, fixed->dwFileVersionMS);
    EXPECT_EQ((159u << 16) | 26u, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);

    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &p, &len));
    EXPECT_EQ(4u, len);
    // The low half is the language 0x0409, the high half the code page 0x04B0. The string paths
    // below write the language first: 040904B0.
    EXPECT_EQ(0x04B00409u, *static_cast<DWORD*>(p));

    // The second row shows that letter case in the path does not matter, the fifth that a table
    // for another language is not replaced by the existing one.
    struct Row {
        const wchar_t* query;
        const wchar_t* value;  // null: not found
    } rows[] = {
        {L"\\StringFileInfo\\040904B0\\CompanyName", L"Kestrevane Test"},
        {L"\\StringFileInfo\\040904b0\\filedescription", L"Größe ✓"},
        {L"\\StringFileInfo\\040904B0\\ProductVersion", L"3.14"},
        {L"\\StringFileInfo\\040904B0\\Comments", nullptr},
        {L"\\StringFileInfo\\040704B0\\CompanyName", nullptr},
        {L"\\Nothing", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.query, r.query + wcslen(r.query)));
        p = nullptr;
        BOOL ok = VerQueryValueW(block.data(), r.query, &p, &len);
        if (!r.value) {
            EXPECT_FALSE(ok);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_STREQ(r.value, static_cast<const wchar_t*>(p));
        // The length counts characters with the terminator: "3.14" gives 5.
        EXPECT_EQ(wcslen(r.value) + 1, len);
    }
}

TEST(VersionRecord, FilesWithoutAGoodRecordFail) {
    TempRoot root;
    std::string text = root / "text";
    std::ofstream(text) << "not a program";
    std::string stripped = root / "stripped";
    std::string garbled = root / "garbled";
    std::string junk = root / "junk";
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // objcopy reads it.
    std::ofstream(junk) << "KVVR\xff\xff\xff\x7f garbage";
    ASSERT_EQ(0, RunProgram({"objcopy", "--remove-section", KV_VERSION_SECTION, Self(), stripped}));
    ASSERT_EQ(0, RunProgram({"objcopy", "--update-section", std::string(KV_VERSION_SECTION) + "=" + junk, Self(), garbled}));

    // A text file and a folder fail as no program; a program whose section is missing or
    // unreadable fails as having no such resource.
    struct Row {
        std::string path;
        DWORD error;
    } rows[] = {
        {root / "missing", ERROR_FILE_NOT_FOUND},
        {text, ERROR_BAD_FORMAT},
        {stripped, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {garbled, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {root.Path(), ERROR_BAD_FORMAT},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        // Cleared so that the code checked below comes from this row's call.
        SetLastError(0);
        EXPECT_EQ(0u, GetFileVersionInfoSizeW(W(r.path).c_str(), nullptr));
        EXPECT_EQ(r.error, GetLastError());
    }
}

TEST(VersionRecord, ShortBufferIsRefused) {
    std::wstring self = W(Self());
    DWORD size = GetFileVersionInfoSizeW(self.c_str(), nullptr);
    // Also keeps size - 4 below from wrapping around to a huge number when the size is 0.
    ASSERT_GT(size, 8u);
    std::vector<unsigned char> block(size);
    // Only the stated length is short; the buffer itself has the full size.
    EXPECT_FALSE(GetFileVersionInfoW(self.c_str(), 0, size - 4, block.data()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

TEST(SystemVersion, PresentsNtTenWithKernelBuildAndDistributionName) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(10u, info.dwMajorVersion);
    EXPECT_EQ(0u, info.dwMinorVersion);
    EXPECT_EQ(static_cast<DWORD>(VER_PLATFORM_WIN32_NT), info.dwPlatformId);
    EXPECT_EQ(VER_NT_WORKSTATION, info.wProductType);

    utsname u;
    ASSERT_EQ(0, uname(&u));
    unsigned a = 0, b = 0, c = 0;
    sscanf(u.release, "%u.%u.%u", &a, &b, &c);
    // Minor and patch numbers are capped at 99 to fit two digits each: kernel 5.15.167 gives 50000
    // + 1500 + 99 = 51599.
    EXPECT_EQ(a * 10000 + std::min(b, 99u) * 100 + std::min(c, 99u), info.dwBuildNumber);

    std::ifstream in("/etc/os-release");
    std::string line, pretty;
    // The prefix with its opening quote has 13 characters, and taking size - 14 characters also
    // drops the closing quote.
    while (std::getline(in, line))
        if (line.rfind("PRETTY_NAME=\"", 0) == 0) pretty = line.substr(13, line.size() - 14);
    // Without the file or the entry there is no name to compare, so the check is skipped.
    if (!pretty.empty()) {
        EXPECT_EQ(std::string(pretty), std::string(info.szCSDVersion, info.szCSDVersion + wcslen(info.szCSDVersion)));
    }

    info.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExW(&info));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(SystemVersion, NativeArchitecture) {
    SYSTEM_INFO si;
    GetNativeSystemInfo(&si);
#if defined(__x86_64__)
    EXPECT_EQ(PROCESSOR_ARCHITECTURE_AMD64, si.wProcessorArchitecture);
#endif
    // Processor count and page size depend on the host, so only lower bounds are checked.
    EXPECT_GE(si.dwNumberOfProcessors, 1u);
    EXPECT_GE(si.dwPageSize, 4096u);
}

}  // namespace
