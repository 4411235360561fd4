// The computer's facts as the platform reports them, each compared with an
// outside tool: processors with nproc, memory with free and /proc/meminfo,
// drives with findmnt and df, file times with stat, type names with GIO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/shellinfo.h"
#include "platform/sysinfo.h"
#include "platform/textconv.h"
#include "platform/version.h"
#include "tests/support/Skipped.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Tool.h"

namespace {


// Splits at any run of blanks, tabs and newlines, so padded columns and a tool's trailing newline
// add no empty words, and blank text gives an empty list.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

// Reading stops at the first character that is no digit, and text that starts with no number gives
// 0, so an empty tool output compares as 0 instead of throwing.
uint64_t Number(const std::string& text) { return strtoull(text.c_str(), nullptr, 10); }

// Takes the smaller from the larger, because the unsigned a - b would wrap to a huge value when b
// is larger.
uint64_t Difference(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

std::string Narrow(const std::wstring& w) { return platform::text::ToUtf8(w); }
std::wstring Wide(const std::string& s) { return platform::text::FromUtf8(s); }

// findmnt -r writes blanks and other special bytes as \xHH.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The bound makes sure both hex digits are there: in a four-character "\x20", i is 0 and 3
        // < 4 holds. A shorter tail is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            out += static_cast<char>(strtoul(s.substr(i + 2, 2).c_str(), nullptr, 16));
            // With the loop's own ++i this passes all four characters of the escape, so "a\x20b"
            // becomes "a b".
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Target -> further columns of findmnt's raw listing with the given options.
std::map<std::string, std::vector<std::string>> Findmnt(const std::string& options) {
    std::map<std::string, std::vector<std::string>> mounts;
    std::istringstream in(ToolOutput("findmnt -rn " + options));
    std::string line;
    while (std::getline(in, line)) {
        // Splitting before unescaping keeps a target with blanks in one column, since its blanks
        // are still written as \x20 here.
        std::vector<std::string> columns = Words(line);
        if (columns.empty()) continue;
        std::string target = Unescape(columns[0]);
        columns.erase(columns.begin());
        // Where several mounts share a target, the one listed last stays. With TARGET as the only
        // column the vector is empty, so callers check it before they index it.
        mounts[target] = columns;
    }
    return mounts;
}

// Makes one shell word: inside single quotes only the quote itself is special, so each one closes
// the string, adds an escaped quote and opens it again. it's becomes 'it'\''s'.
std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TEST(MachineFacts, ProcessorsMatchNproc) {
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);
    EXPECT_EQ(info.dwNumberOfProcessors, Number(ToolOutput("nproc --all")));
    // nproc without --all counts the processors this process may use.
    uint64_t usable = Number(ToolOutput("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc"));
    // The mask has one bit per processor and 64 bits at most, so 80 usable processors are expected
    // to show as 64. The two OMP variables are unset for nproc because it would let them change
    // its answer.
    EXPECT_EQ(static_cast<uint64_t>(__builtin_popcountll(info.dwActiveProcessorMask)), usable < 64 ? usable : 64);

    // The mask follows the caller's affinity.
    cpu_set_t saved, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    // Searches the set this thread may already run on; that set is never empty, so the loop ends.
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    SYSTEM_INFO pinned;
    GetNativeSystemInfo(&pinned);
    // Put back before the checks, so that the rest of the program does not stay pinned to one
    // processor whatever they find.
    sched_setaffinity(0, sizeof saved, &saved);
    // Only the bit of the pinned processor is left: for processor 2 the mask is 4. The number of
    // processors, checked next, must not shrink with it.
    EXPECT_EQ(pinned.dwActiveProcessorMask, DWORD_PTR(1) << first);
    EXPECT_EQ(pinned.dwNumberOfProcessors, info.dwNumberOfProcessors);

    // The family, model and stepping of the first processor, where the
    // processor names them.
    std::string family = ToolOutput("awk -F': ' '/^cpu family/ {print $2; exit}' /proc/cpuinfo");
    // Some architectures have no "cpu family" line in /proc/cpuinfo; the comparison is then left
    // out.
    if (!family.empty()) {
        EXPECT_EQ(info.wProcessorLevel, Number(family));
        // The tab in the pattern keeps the "model name" line from matching.
        uint64_t model = Number(ToolOutput("awk -F': ' '/^model\\t/ {print $2; exit}' /proc/cpuinfo"));
        uint64_t stepping = Number(ToolOutput("awk -F': ' '/^stepping/ {print $2; exit}' /proc/cpuinfo"));
        // The model goes in the high byte and the stepping in the low one: model 158 (0x9E) with
        // stepping 10 (0x0A) gives 0x9E0A.
        EXPECT_EQ(info.wProcessorRevision, ((model & 0xFF) << 8) | (stepping & 0xFF));
    }
}

TEST(MachineFacts, MemoryMatchesFreeAndMeminfo) {
    MEMORYSTATUSEX status{};
    // The Windows interface asks the caller to state the structure's size before the call.
    status.dwLength = sizeof status;
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    // free -b: "Mem:" total used free shared buff/cache available
    std::vector<std::string> mem = Words(ToolOutput("free -b | awk '/^Mem:/'"));
    // The label and six columns make seven words, so index 1 is the total and index 6 what is
    // available.
    ASSERT_EQ(mem.size(), 7u);
    EXPECT_EQ(status.ullTotalPhys, Number(mem[1]));
    // Other programs allocate meanwhile: within 5 % of the total.
    EXPECT_LE(Difference(status.ullAvailPhys, Number(mem[6])), status.ullTotalPhys / 20);
    EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
    // Worked out from the same snapshot, so other programs cannot disturb it, and cut to a whole
    // number: a total of 16000 with 4100 available gives 74, not 74.375.
    EXPECT_EQ(status.dwMemoryLoad,
              static_cast<DWORD>((status.ullTotalPhys - status.ullAvailPhys) * 100 / status.ullTotalPhys));

    // /proc/meminfo counts in kB, the status in bytes.
    uint64_t commitLimit = Number(ToolOutput("awk '/^CommitLimit:/ {print $2}' /proc/meminfo")) * 1024;
    EXPECT_EQ(status.ullTotalPageFile, commitLimit);
    EXPECT_LE(status.ullAvailPageFile, status.ullTotalPageFile);
}

TEST(MachineFacts, DrivesAreTheMountPointsOfRealFileSystems) {
    if (std::string why = kvtest::WhyNoRootMount(); !why.empty()) GTEST_SKIP() << why;
    // With no buffer the call answers the characters needed, the list's closing null included. The
    // root alone takes three: the slash, its null and the closing null.
    DWORD needed = GetLogicalDriveStringsW(0, nullptr);
    ASSERT_GT(needed, 2u);
    // One character too few: the call must answer the needed size again and leave the '#' marks
    // alone.
    std::vector<wchar_t> small(needed - 1, L'#');
    EXPECT_EQ(GetLogicalDriveStringsW(needed - 1, small.data()), needed);
    EXPECT_EQ(small[0], L'#');  // nothing copied
    std::vector<wchar_t> buffer(needed + 8, L'#');
    DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
    // On success the closing null is not counted, hence one less than the size asked for.
    ASSERT_EQ(length, needed - 1);
    EXPECT_EQ(buffer[length], L'\0');

    std::vector<std::string> drives;
    // Each string ends in a null and an empty string ends the list, so the step is the length plus
    // one.
    for (const wchar_t* p = buffer.data(); *p; p += wcslen(p) + 1) drives.push_back(Narrow(p));
    std::set<std::string> mountPoints;
    for (const std::string& root : drives) {
        SCOPED_TRACE(root);
        ASSERT_EQ(root.back(), '/');
        // findmnt prints targets without a closing slash: "/home/" is compared as "/home", while
        // "/" stays whole.
        mountPoints.insert(root.size() > 1 ? root.substr(0, root.size() - 1) : root);
    }
    EXPECT_EQ(mountPoints.size(), drives.size());  // each once
    EXPECT_TRUE(mountPoints.count("/"));

    std::map<std::string, std::vector<std::string>> all = Findmnt("-o TARGET,FSTYPE");
    for (const std::string& dir : mountPoints) EXPECT_TRUE(all.count(dir)) << dir << " is no mount point";
    // Every real file system that a device backs is a drive; no pseudo file
    // system is one, except a root that happens to be one (a container's).
    for (const auto& [dir, columns] : Findmnt("--real -o TARGET,SOURCE"))
        if (!columns.empty() && columns[0].rfind("/dev/", 0) == 0) {
            // Only sources that begin with /dev/ are demanded here; a network share, for instance,
            // is not.
            EXPECT_TRUE(mountPoints.count(dir)) << dir;
        }
    for (const auto& [dir, columns] : Findmnt("--pseudo -o TARGET"))
        if (dir != "/") {
            EXPECT_FALSE(mountPoints.count(dir)) << dir;
        }

    for (const std::string& root : drives) {
        SCOPED_TRACE(root);
        UINT type = GetDriveTypeW(Wide(root).c_str());
        // Which of these kinds it is depends on the computer, so any of them will do.
        EXPECT_TRUE(type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_REMOTE || type == DRIVE_CDROM)
            << type;
        ULARGE_INTEGER caller{}, total{}, free{};
        ASSERT_TRUE(GetDiskFreeSpaceExW(Wide(root).c_str(), &caller, &total, &free));
        // df: size, used and available bytes; free = size - used.
        std::vector<std::string> df = Words(ToolOutput("df -B1 --output=size,used,avail " + Quoted(root) + " | tail -1"));
        ASSERT_EQ(df.size(), 3u);
        EXPECT_EQ(total.QuadPart, Number(df[0]));
        // Other programs write meanwhile.
        const uint64_t slack = 256ull << 20;
        EXPECT_LE(Difference(free.QuadPart, Number(df[0]) - Number(df[1])), slack);
        EXPECT_LE(Difference(caller.QuadPart, Number(df[2])), slack);
        // Free space may include blocks reserved for the superuser, which the caller cannot use.
        EXPECT_LE(caller.QuadPart, free.QuadPart);
    }

    // A folder that exists but is no mount point gets the same answer as a missing one or a null
    // path.
    TempRoot folder;
    EXPECT_EQ(GetDriveTypeW(Wide(folder.Path()).c_str()), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    EXPECT_EQ(GetDriveTypeW(L"/no/such/folder"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    EXPECT_EQ(GetDriveTypeW(nullptr), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    // The first tmpfs in the listing is enough; on a computer without one nothing is checked.
    for (const auto& [dir, columns] : all)
        if (columns.size() == 1 && columns[0] == "tmpfs") {
            EXPECT_EQ(GetDriveTypeW(Wide(dir).c_str()), static_cast<UINT>(DRIVE_RAMDISK)) << dir;
            break;
        }
    ULARGE_INTEGER total{};
    EXPECT_FALSE(GetDiskFreeSpaceExW(L"/no/such/folder", nullptr, &total, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(MachineFacts, FileTimesMatchStat) {
    TempRoot root;
    std::string file = root / "data.bin";
    // The temporary stream closes at the end of this statement, so the ten bytes are written
    // before the times are set; a later write would move the modification time again.
    std::ofstream(file) << "0123456789";
    // Access and modification at fixed instants, so a zone mistake shows.
    struct timespec times[2] = {{981173106, 0}, {1000000000, 0}};  // 2001-02-03 04:05:06, 2001-09-09 01:46:40 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    // Read after the times were set, because setting them moves the status change time that may
    // stand in for the creation time.
    std::vector<std::string> st = Words(ToolOutput("stat -c '%W %Z %X %Y %s' " + Quoted(file)));
    ASSERT_EQ(st.size(), 5u);
    // %W is 0 where the file system keeps no birth time; then the status
    // change time stands in.
    int64_t created = Number(st[0]) ? static_cast<int64_t>(Number(st[0])) : static_cast<int64_t>(Number(st[1]));

    struct _stat64i32 record;
    ASSERT_EQ(_wstat64i32(Wide(file).c_str(), &record), 0);
    EXPECT_EQ(record.st_ctime64, created);
    EXPECT_EQ(record.st_atime64, 981173106);
    EXPECT_EQ(record.st_mtime64, 1000000000);
    EXPECT_EQ(record.st_size, 10);

    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Wide(file).c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    auto seconds = [](const FILETIME& t) {
        uint64_t v = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        // A FILETIME counts steps of 100 ns from 1601, and 11644473600 seconds lie between 1601
        // and 1970. The instant 1000000000 is stored as 126444736000000000.
        return static_cast<int64_t>(v / 10000000ull) - 11644473600ll;
    };
    EXPECT_EQ(seconds(data.ftCreationTime), created);
    EXPECT_EQ(seconds(data.ftLastAccessTime), 981173106);
    EXPECT_EQ(seconds(data.ftLastWriteTime), 1000000000);
    EXPECT_EQ(data.nFileSizeLow, 10u);
}

TEST(MachineFacts, TypeNamesMatchTheDesktopsOwn) {
    TempRoot root;
    const std::vector<std::string> names = {"notes.txt", "LOUD.TXT", "backup.tar.gz", "tool.py", "picture.png",
                                            "Makefile", "prog.c", "prog.C", "libx.so.1", "README",
                                            "no-extension", "odd.qqqzzz"};
    // GIO (the desktop's own library) as the reference, through Debian's
    // Python; its "application/octet-stream" is the type it does not know.
    std::string script = "from gi.repository import Gio\nimport sys\nfor n in sys.argv[1:]:\n"
                         "    t, _ = Gio.content_type_guess(n, None)\n"
                         "    print('' if t == 'application/octet-stream' else Gio.content_type_get_description(t))\n"
                         "print(Gio.content_type_get_description('inode/directory'))\n";
    std::ofstream(root / "kv_type_names.py") << script;
    // With -I Python ignores its environment variables and the user's own packages, so these
    // cannot change the reference.
    std::string command = "/usr/bin/python3 -I " + Quoted(root / "kv_type_names.py");
    for (const std::string& n : names) command += " " + Quoted(n);
    std::vector<std::string> expected;
    std::istringstream in(ToolOutput(command));
    std::string line;
    while (std::getline(in, line)) expected.push_back(line);
    // One line per name in the same order, then the folder's. An unknown type prints an empty
    // line, which still counts and keeps the indexes in step.
    ASSERT_EQ(expected.size(), names.size() + 1) << "GIO did not answer";

    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        // The file has to exist, since without SHGFI_USEFILEATTRIBUTES a missing path gets no
        // type.
        std::ofstream(root / names[i]) << "x";
        SHFILEINFOW info;
        ASSERT_NE(SHGetFileInfoW(Wide(root / names[i]).c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                                 SHGFI_TYPENAME),
                  0u);
        EXPECT_EQ(Narrow(info.szTypeName), expected[i]);
    }
    SHFILEINFOW info;
    ASSERT_NE(SHGetFileInfoW(Wide(root.Path()).c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info, SHGFI_TYPENAME),
              0u);
    EXPECT_EQ(Narrow(info.szTypeName), expected.back());
    // A missing path has no type unless its attributes are given.
    EXPECT_EQ(SHGetFileInfoW(Wide(root / "gone.txt").c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                             SHGFI_TYPENAME),
              0u);
    ASSERT_NE(SHGetFileInfoW(Wide(root / "gone.txt").c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                             SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES),
              0u);
    // Here the name alone decides, so gone.txt has the type of notes.txt, the first name in the
    // list.
    EXPECT_EQ(Narrow(info.szTypeName), expected[0]);
}

}  // namespace
