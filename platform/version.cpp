// Version records read from program files, and the system's version.
//
// GetFileVersionInfoW turns the record of a file into a block that
// VerQueryValueW answers from by pointers into the block itself, so the
// strings are kept there as wide text. Block layout (native, 4-byte units):
//   u32 magic "KVVB", u32 block size, u32 number of strings, u32 0,
//   VS_FIXEDFILEINFO (52 bytes), DWORD translation,
//   per string: u32 key length, u32 value length (characters, each with its
//   NUL), the key's characters, the value's characters.
#include "platform/version.h"

#include <elf.h>
#include <sched.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/textconv.h"
#include "platform/files.h"

namespace {

constexpr uint32_t kBlockMagic = 0x4256564Bu;  // "KVVB"
constexpr size_t kBlockHeader = 16;
// With a 52-byte VS_FIXEDFILEINFO the offsets are 16 for the fixed part, 68 for the translation
// and 72 for the first string. BuildBlock writes at these offsets and VerQueryValueW reads at
// them, so both must change together.
constexpr size_t kFixedAt = kBlockHeader;
constexpr size_t kTranslationAt = kFixedAt + sizeof(VS_FIXEDFILEINFO);
constexpr size_t kStringsAt = kTranslationAt + sizeof(DWORD);
// 1 MB, the most that ReadSection will allocate for the section-name table or for the wanted
// section, whatever size the file's headers claim.
constexpr uint64_t kMaxSection = 1u << 20;

// Assembles the value byte by byte because the record is little-endian by definition and may start
// at any alignment. Put32 differs: the query block is in native order, so it copies the value as
// it stands.
uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

std::wstring WideFromUtf8(const unsigned char* p, size_t n) {
    return platform::text::FromUtf8(std::string(reinterpret_cast<const char*>(p), n));
}

// Reads the bytes of the named section of an ELF64 little-endian file.
// False with the last error: the file's error, ERROR_BAD_FORMAT for a file
// that is not such an ELF file, ERROR_RESOURCE_TYPE_NOT_FOUND without the
// section.
bool ReadSection(const std::string& path, const char* wanted, std::vector<unsigned char>& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        platform::SetLastErrorFromErrno();
        return false;
    }
    // Closes the descriptor on every return path. The error is set before the return, so close
    // cannot disturb the errno it was taken from.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) {
        platform::SetLastErrorFromErrno();
        return false;
    }
    uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    auto readAt = [&](uint64_t offset, void* buf, uint64_t n) {
        // Compares by subtraction, since offset + n could wrap for values taken from the file. A
        // short read counts as failure too, so callers never see a partly filled buffer as
        // success.
        if (offset > fileSize || n > fileSize - offset) return false;
        return pread(fd, buf, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
    };
    Elf64_Ehdr eh;
    if (!S_ISREG(st.st_mode) || !readAt(0, &eh, sizeof eh) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
        eh.e_shentsize != sizeof(Elf64_Shdr)) {
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    uint64_t count = eh.e_shnum;
    uint32_t names = eh.e_shstrndx;
    Elf64_Shdr first;
    if (eh.e_shoff == 0 || !readAt(eh.e_shoff, &first, sizeof first)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    // Extended numbering: the real counts live in the first section header.
    if (count == 0) count = first.sh_size;
    if (names == SHN_XINDEX) names = first.sh_link;
    // The limit bounds the header table at 65536 * 64 bytes = 4 MB. The second test also rejects a
    // count of 0, as no index is below it, so sections[names] is always within the vector.
    if (count > 65536 || names >= count) {
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    std::vector<Elf64_Shdr> sections(count);
    Elf64_Shdr nameSection;
    if (!readAt(eh.e_shoff, sections.data(), count * sizeof(Elf64_Shdr))) {
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    nameSection = sections[names];
    if (nameSection.sh_size > kMaxSection) {
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    // The extra zero byte ends the last name even if the file's table does not, so strcmp below
    // stays inside the buffer for any sh_name that passes the range check.
    std::vector<char> nameTable(nameSection.sh_size + 1, 0);
    if (!readAt(nameSection.sh_offset, nameTable.data(), nameSection.sh_size)) {
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    for (const Elf64_Shdr& sh : sections) {
        if (sh.sh_name >= nameSection.sh_size || strcmp(nameTable.data() + sh.sh_name, wanted) != 0) continue;
        // A section of the right name that holds no bytes in the file, is empty or exceeds the
        // limit is reported as not found, and later sections of the same name are not tried.
        if (sh.sh_type == SHT_NOBITS || sh.sh_size == 0 || sh.sh_size > kMaxSection) break;
        out.resize(sh.sh_size);
        if (!readAt(sh.sh_offset, out.data(), sh.sh_size)) {
            SetLastError(ERROR_BAD_FORMAT);
            return false;
        }
        return true;
    }
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
}

void Put32(std::vector<unsigned char>& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }

// The query block for the file's record; false with the last error.
bool BuildBlock(LPCWSTR path, std::vector<unsigned char>& block) {
    // The block is built in two passes: the record is parsed into wide strings first, then the
    // exact size is known and the block is written once. Nothing is put in the block until the
    // whole record has passed its checks.
    if (!path || !*path) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::vector<unsigned char> rec;
    if (!ReadSection(platform::PathToUtf8(path), KV_VERSION_SECTION, rec)) return false;
    namespace vr = platform::version_record;
    // A damaged record gives the same error as a file without one, so callers have a single "no
    // version information" case.
    auto bad = [] {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    };
    if (rec.size() < vr::kHeaderSize || Get32(rec.data()) != vr::kMagic) return bad();
    uint32_t recSize = Get32(rec.data() + 4);
    // The record's own size, not the section's, bounds the parsing below. The section may be
    // longer than the record, but not shorter.
    if (recSize < vr::kHeaderSize || recSize > rec.size()) return bad();
    uint32_t ms = Get32(rec.data() + 8), ls = Get32(rec.data() + 12);
    uint32_t translation = Get32(rec.data() + 16), n = Get32(rec.data() + 20);

    std::vector<std::pair<std::wstring, std::wstring>> strings;
    size_t at = vr::kHeaderSize;
    for (uint32_t i = 0; i < n; ++i) {
        // Offset at never exceeds recSize: it starts at 24, which recSize was checked against, and
        // advances only after each check. The unsigned subtraction therefore cannot wrap, and a
        // string count too large for the record ends here.
        if (recSize - at < 4) return bad();
        size_t k = Get16(rec.data() + at), v = Get16(rec.data() + at + 2);
        at += 4;
        if (recSize - at < k + v) return bad();
        strings.emplace_back(WideFromUtf8(rec.data() + at, k), WideFromUtf8(rec.data() + at + k, v));
        at += k + v;
    }

    size_t size = kStringsAt;
    for (const auto& [key, value] : strings) size += 8 + (key.size() + 1 + value.size() + 1) * sizeof(wchar_t);
    block.assign(size, 0);
    Put32(block, 0, kBlockMagic);
    Put32(block, 4, static_cast<uint32_t>(size));
    Put32(block, 8, static_cast<uint32_t>(strings.size()));
    VS_FIXEDFILEINFO fixed{};
    fixed.dwSignature = 0xFEEF04BDu;
    fixed.dwStrucVersion = 0x00010000u;
    fixed.dwFileVersionMS = fixed.dwProductVersionMS = ms;
    fixed.dwFileVersionLS = fixed.dwProductVersionLS = ls;
    fixed.dwFileFlagsMask = 0x3F;
    fixed.dwFileOS = 0x00040004u;  // the value programs of this kind carry
    fixed.dwFileType = 1;          // an application
    memcpy(block.data() + kFixedAt, &fixed, sizeof fixed);
    Put32(block, kTranslationAt, translation);
    at = kStringsAt;
    for (const auto& [key, value] : strings) {
        Put32(block, at, static_cast<uint32_t>(key.size() + 1));
        Put32(block, at + 4, static_cast<uint32_t>(value.size() + 1));
        at += 8;
        // The copy includes the NUL that c_str() supplies, and the stored lengths count it.
        // VerQueryValueW relies on this to hand out a pointer that can be used as a string
        // directly.
        memcpy(block.data() + at, key.c_str(), (key.size() + 1) * sizeof(wchar_t));
        at += (key.size() + 1) * sizeof(wchar_t);
        memcpy(block.data() + at, value.c_str(), (value.size() + 1) * sizeof(wchar_t));
        at += (value.size() + 1) * sizeof(wchar_t);
    }
    return true;
}

// Splits a query path at '\' (or '/'), dropping empty parts.
std::vector<std::wstring> QueryParts(const wchar_t* sub) {
    std::vector<std::wstring> parts;
    std::wstring cur;
    for (const wchar_t* p = sub; *p; ++p) {
        if (*p == L'\\' || *p == L'/') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
    size_t n = wcslen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (towlower(a[i]) != towlower(b[i])) return false;
    return true;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR path, DWORD* handle) {
    if (handle) *handle = 0;
    std::vector<unsigned char> block;
    // Builds the whole block just to measure it, so a size is returned only for a file whose
    // record can be read. 0 means failure, with the last error set by BuildBlock.
    if (!BuildBlock(path, block)) return 0;
    return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoW(LPCWSTR path, DWORD, DWORD length, LPVOID data) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<unsigned char> block;
    if (!BuildBlock(path, block)) return FALSE;
    // The file is read again here, so its record may have grown since the size was asked for. On
    // this error the caller's buffer has not been touched.
    if (length < block.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(data, block.data(), block.size());
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID blockData, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
    if (!blockData || !subBlock || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The length of the block is not a parameter: the caller must pass what GetFileVersionInfoW
    // filled in. Results point into that memory, so they last only as long as the caller keeps it.
    auto* block = static_cast<const unsigned char*>(blockData);
    uint32_t magic, size, count;
    memcpy(&magic, block, 4);
    memcpy(&size, block + 4, 4);
    memcpy(&count, block + 8, 4);
    if (magic != kBlockMagic || size < kStringsAt) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // The length is in bytes for the fixed part and the translation, but in characters including
    // the NUL for a string, as the callers of this lambda pass it.
    auto found = [&](size_t at, UINT len) {
        *buffer = const_cast<unsigned char*>(block + at);
        if (length) *length = len;
        return TRUE;
    };
    std::vector<std::wstring> parts = QueryParts(subBlock);
    // The root query "\" splits into no parts, and so does an empty path; both answer with the
    // fixed part.
    if (parts.empty()) return found(kFixedAt, sizeof(VS_FIXEDFILEINFO));
    if (parts.size() == 2 && EqualsNoCase(parts[0], L"VarFileInfo") && EqualsNoCase(parts[1], L"Translation"))
        return found(kTranslationAt, sizeof(DWORD));
    if (parts.size() == 3 && EqualsNoCase(parts[0], L"StringFileInfo")) {
        uint32_t translation;
        memcpy(&translation, block + kTranslationAt, 4);
        // The table name is the language then the code page, 4 hex digits each.
        wchar_t expected[16];
        // Translation 0x04B00409 gives "040904B0", so "\StringFileInfo\040904B0\FileVersion" is
        // looked up, while any other table name falls through to the not-found result.
        swprintf(expected, 16, L"%04X%04X", translation & 0xFFFF, translation >> 16);
        if (EqualsNoCase(parts[1], expected)) {
            size_t at = kStringsAt;
            for (uint32_t i = 0; i < count; ++i) {
                if (size - at < 8) break;
                uint32_t k, v;
                memcpy(&k, block + at, 4);
                memcpy(&v, block + at + 4, 4);
                at += 8;
                // Lengths include the NUL, so 0 is invalid and would make k - 1 wrap. Dividing the
                // space left and adding in size_t keeps large 32-bit lengths from overflowing the
                // comparison.
                if (k == 0 || v == 0 || (size - at) / sizeof(wchar_t) < static_cast<size_t>(k) + v) break;
                std::wstring key(reinterpret_cast<const wchar_t*>(block + at), k - 1);
                size_t valueAt = at + k * sizeof(wchar_t);
                // The first matching key wins, ignoring case, so a later duplicate in the record
                // is never returned.
                if (EqualsNoCase(key, parts[2].c_str())) return found(valueAt, v);
                at = valueAt + v * sizeof(wchar_t);
            }
        }
    }
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    *buffer = nullptr;
    if (length) *length = 0;
    return FALSE;
}

// ---- The system ----

namespace {

// Level and revision from the first processor of /proc/cpuinfo, as x86
// processors report them: the family, and the model and stepping as
// 0xMMSS. Left at 0 where the file names no family.
void ReadProcessorModel(SYSTEM_INFO* info) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    unsigned family = 0, model = 0, stepping = 0;
    bool haveFamily = false;
    while (std::getline(in, line)) {
        if (line.empty()) break;  // the end of the first processor
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Cuts the blanks before the colon, so "model\t\t: 85" yields "model". The whole name is
        // compared, which keeps "model name" from being taken for the model.
        std::string name = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        unsigned value = static_cast<unsigned>(strtoul(line.c_str() + colon + 1, nullptr, 10));
        if (name == "cpu family") family = value, haveFamily = true;
        else if (name == "model") model = value;
        else if (name == "stepping") stepping = value;
    }
    if (!haveFamily) return;
    info->wProcessorLevel = static_cast<WORD>(family);
    // Model 85 and stepping 7 give 0x5507. Each is cut to 8 bits so that neither spills into the
    // other.
    info->wProcessorRevision = static_cast<WORD>((model & 0xFF) << 8 | (stepping & 0xFF));
}

}  // namespace

void GetNativeSystemInfo(SYSTEM_INFO* info) {
    if (!info) return;
    // Fields that a branch below does not set, such as dwProcessorType on ARM, and the level and
    // revision when no family is found, keep the 0 written here.
    memset(info, 0, sizeof *info);
#if defined(__x86_64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    info->dwProcessorType = 8664;
#elif defined(__aarch64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__i386__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
    info->dwProcessorType = 586;
#elif defined(__arm__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM;
#else
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
    long page = sysconf(_SC_PAGESIZE);
    info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
    info->dwAllocationGranularity = 65536;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x7FFFFFFEFFFFull));
    long cpus = sysconf(_SC_NPROCESSORS_CONF);
    info->dwNumberOfProcessors = cpus > 0 ? static_cast<DWORD>(cpus) : 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < 64; ++cpu)
            if (CPU_ISSET(cpu, &set)) info->dwActiveProcessorMask |= DWORD_PTR(1) << cpu;
    } else {
        // Without an affinity mask, assumes the first processors are usable: 4 give 0xF. From 64
        // up the mask is set whole, because shifting a 64-bit value by 64 is undefined.
        info->dwActiveProcessorMask =
            info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << info->dwNumberOfProcessors) - 1;
    }
    ReadProcessorModel(info);
}

namespace {

// "6.1.0-18-amd64" -> 60100: major * 10000 + minor * 100 + patch, the two
// later parts capped at 99.
DWORD KernelBuildNumber(const char* release) {
    unsigned parts[3] = {0, 0, 0};
    const char* p = release;
    for (int i = 0; i < 3; ++i) {
        if (*p < '0' || *p > '9') break;
        unsigned v = 0;
        while (*p >= '0' && *p <= '9') {
            // Further digits of an overlong number are skipped but still consumed, so the part
            // stays at or below 999999 and parsing goes on at the next separator.
            if (v < 100000) v = v * 10 + static_cast<unsigned>(*p - '0');
            ++p;
        }
        parts[i] = v;
        if (*p != '.') break;
        ++p;
    }
    // Each later part has two decimal digits in the result, so a larger one would carry into its
    // neighbour: 5.15.167 becomes 51599, not 51667.
    if (parts[1] > 99) parts[1] = 99;
    if (parts[2] > 99) parts[2] = 99;
    return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

// PRETTY_NAME of the os-release file, unquoted; empty when missing.
std::string PrettyName() {
    // The second file is tried when the first is missing or has no PRETTY_NAME line.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
            std::string v = line.substr(12);
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            std::string out;
            for (size_t i = 0; i < v.size(); ++i) {
                // A backslash is dropped and the character after it kept, so \" becomes a plain
                // quote. A lone backslash at the end stays.
                if (v[i] == '\\' && i + 1 < v.size()) ++i;
                out += v[i];
            }
            return out;
        }
    }
    return std::string();
}

}  // namespace

BOOL GetVersionExW(OSVERSIONINFOEXW* info) {
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Clears everything after dwOSVersionInfoSize, which keeps the caller's value. If uname fails,
    // the build number remains 0.
    memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, sizeof *info - sizeof(DWORD));
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->wProductType = VER_NT_WORKSTATION;
    utsname u;
    if (uname(&u) == 0) info->dwBuildNumber = KernelBuildNumber(u.release);
    std::string name = PrettyName();
    std::wstring pretty = WideFromUtf8(reinterpret_cast<const unsigned char*>(name.data()), name.size());
    // wcsncpy writes no NUL when the name has 127 characters or more, hence the explicit one in
    // the last element; longer names are cut.
    wcsncpy(info->szCSDVersion, pretty.c_str(), 127);
    info->szCSDVersion[127] = 0;
    return TRUE;
}

namespace {

// The processors online, as get_nprocs counts them from the system's list
// ("0-7", "0,2-3"), read through a descriptor kept open: opening the file by
// its path costs more than reading it, and every runner asks every few
// seconds. 0 when the list cannot be read, or reads as nothing.
long OnlineProcessors() {
    static std::atomic<int> kept{-1};
    int fd = kept.load();
    if (fd < 0) {
        int opened = open("/sys/devices/system/cpu/online", O_RDONLY | O_CLOEXEC);
        if (opened < 0) return 0;
        int expected = -1;
        // Of several threads opening the file at once, one stores its descriptor. For the others
        // the exchange fails and puts the stored descriptor in expected, which they use after
        // closing their own.
        if (kept.compare_exchange_strong(expected, opened)) {
            fd = opened;
        } else {
            close(opened);  // another thread opened it meanwhile
            fd = expected;
        }
    }
    char text[4096];
    ssize_t n;
    do {
        // Reading at offset 0 gives the current list on each call and leaves the shared file
        // position alone, so threads can use the one descriptor at the same time.
        n = pread(fd, text, sizeof text - 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
    text[n] = 0;
    // Only a list of numbers and ranges ending its line is taken: anything
    // else (the kept descriptor closed and its number reused meanwhile) is
    // left to get_nprocs.
    size_t listed = strspn(text, "0123456789,-");
    if (listed == 0 || text[listed] != '\n') return 0;
    long count = 0;
    // Adds up the ranges: "0,2-3" counts 1 for the first item and 3 - 2 + 1 = 2 for the second, 3
    // in all. A range that runs backwards adds nothing.
    for (char* at = text; *at && *at != '\n';) {
        char* end;
        unsigned long first = strtoul(at, &end, 10);
        if (end == at) return 0;
        unsigned long last = first;
        if (*end == '-') {
            at = end + 1;
            last = strtoul(at, &end, 10);
            if (end == at) return 0;
        }
        if (last >= first) count += static_cast<long>(last - first + 1);
        at = end;
        if (*at == ',') ++at;
    }
    return count;
}

}  // namespace

DWORD GetActiveProcessorCount(WORD groupNumber) {
    constexpr time_t kProcessorCountSeconds = 5;
    // One group holds them all here.
    if (groupNumber != ALL_PROCESSOR_GROUPS && groupNumber != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Shared by all threads without a lock. Several may refresh at the same moment, and one may
    // return the previous count once more while another is storing the new one.
    static std::atomic<long> count{0};
    static std::atomic<time_t> readAt{0};
    timespec now{};
    // The monotonic clock keeps a change of the system time from stretching or cutting short the
    // life of the kept count.
    clock_gettime(CLOCK_MONOTONIC, &now);
    long n = count.load(std::memory_order_relaxed);
    if (n <= 0 || now.tv_sec - readAt.load(std::memory_order_relaxed) >= kProcessorCountSeconds) {
        n = OnlineProcessors();
        if (n <= 0) n = get_nprocs();
        // At least 1 for a valid group, so a result of 0 always means a bad group number.
        if (n <= 0) n = 1;
        count.store(n, std::memory_order_relaxed);
        readAt.store(now.tv_sec, std::memory_order_relaxed);
    }
    return static_cast<DWORD>(n);
}
