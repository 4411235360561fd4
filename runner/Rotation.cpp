// Rotation of file outputs: when a rule is due, the closed file is moved
// aside to a time-stamped backup, or compressed into a time-stamped zip
// archive, and the output starts a new file under its name; the oldest
// archives beyond the kept number go (runner/Rotation.h).
#include "runner/Rotation.h"

#include <minizip/zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "Framework/Debug.h"
#include "Framework/FileSystem.h"
#include "Framework/Time.h"
#include "model/Redirection.h"
#include "platform/errors.h"
#include "platform/fileio.h"
#include "platform/files.h"
#include "platform/pipes.h"
#include "runner/Config.h"
#include "runner/RunTime.h"

namespace Sprocklet {

namespace {

constexpr DWORD kCopyChunk = 256 * 1024;

std::atomic<uint32_t> g_rotatedFilesKept{::Config::kDefaultRotatedFiles};

TString<wchar_t> ErrorText(DWORD code) { return TString<wchar_t>(code, 1024); }

// Claims a new file under the name (never through a symbolic link): its
// handle, open for writing, or INVALID_HANDLE_VALUE with the last error
// (80: the name exists).
HANDLE ClaimName(const TString<wchar_t>& name) {
    return CreateFileW(name.GetString(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool NameExists(const TString<wchar_t>& name) { return GetFileAttributesW(name.GetString()) != INVALID_FILE_ATTRIBUTES; }

// The file functions of the zip writer over the handle that claimed the
// archive's name: the archive goes into that file whatever its name has come
// to name since (in a folder others may write, a link renamed over it), and
// no name is opened again.
struct ClaimedArchive {
    HANDLE handle;
    bool failed = false;
};

voidpf ZCALLBACK OpenClaimed(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK ReadClaimed(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* archive = static_cast<ClaimedArchive*>(stream);
    DWORD got = 0;
    if (!ReadFile(archive->handle, buffer, static_cast<DWORD>(size), &got, nullptr)) archive->failed = true;
    return got;
}

uLong ZCALLBACK WriteClaimed(voidpf, voidpf stream, const void* buffer, uLong size) {
    auto* archive = static_cast<ClaimedArchive*>(stream);
    const auto* p = static_cast<const unsigned char*>(buffer);
    uLong done = 0;
    while (done < size) {
        DWORD written = 0;
        if (!WriteFile(archive->handle, p + done, static_cast<DWORD>(size - done), &written, nullptr) || written == 0) {
            archive->failed = true;
            break;
        }
        done += written;
    }
    return done;
}

ZPOS64_T ZCALLBACK TellClaimed(voidpf, voidpf stream) {
    auto* archive = static_cast<ClaimedArchive*>(stream);
    LARGE_INTEGER zero, at;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(archive->handle, zero, &at, FILE_CURRENT)) {
        archive->failed = true;
        return static_cast<ZPOS64_T>(-1);
    }
    return static_cast<ZPOS64_T>(at.QuadPart);
}

long ZCALLBACK SeekClaimed(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* archive = static_cast<ClaimedArchive*>(stream);
    DWORD method = origin == ZLIB_FILEFUNC_SEEK_SET ? FILE_BEGIN : origin == ZLIB_FILEFUNC_SEEK_CUR ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    if (SetFilePointerEx(archive->handle, distance, nullptr, method)) return 0;
    archive->failed = true;
    return -1;
}

// The handle is its claimer's to close.
int ZCALLBACK CloseClaimed(voidpf, voidpf) { return 0; }

int ZCALLBACK ErrorOfClaimed(voidpf, voidpf stream) { return static_cast<ClaimedArchive*>(stream)->failed ? 1 : 0; }

// Writes one entry (entryName) holding the source file's bytes into the new
// archive, the file that claimed is open on (ClaimName; the handle is closed
// here). True only when every byte was written, the archive was closed
// without error and it reached the disk. The source is read only when it is
// a regular file and not through a link: one put in its place since it was
// closed is neither followed (its target copied into the archive) nor, as a
// FIFO, waited on.
bool WriteZip(HANDLE claimed, const TString<wchar_t>& entryName, const TString<wchar_t>& source) {
    Handle output(claimed);
    HANDLE in = CreateFileW(source.GetString(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    Handle input(in);
    if (GetFileType(in) != FILE_TYPE_DISK) return false;
    LARGE_INTEGER size;
    size.QuadPart = 0;
    GetFileSizeEx(in, &size);

    ClaimedArchive archive{claimed};
    zlib_filefunc64_def functions{};
    functions.zopen64_file = OpenClaimed;
    functions.zread_file = ReadClaimed;
    functions.zwrite_file = WriteClaimed;
    functions.ztell64_file = TellClaimed;
    functions.zseek64_file = SeekClaimed;
    functions.zclose_file = CloseClaimed;
    functions.zerror_file = ErrorOfClaimed;
    functions.opaque = &archive;
    zipFile zip = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &functions);
    if (!zip) return false;
    struct tm now = CDateTime::NowGmt().GetTm();
    zip_fileinfo info{};
    info.tmz_date.tm_sec = static_cast<uInt>(now.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(now.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(now.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(now.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(now.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(now.tm_year + 1900);
    // Zip64 records are needed from 4 GB on (the file may grow while read).
    int zip64 = size.QuadPart >= 0xF0000000LL ? 1 : 0;
    bool ok = zipOpenNewFileInZip64(zip, entryName.ToUtf8().GetString(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_DEFAULT_COMPRESSION, zip64) == ZIP_OK;
    if (ok) {
        std::vector<unsigned char> chunk(kCopyChunk);
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(in, chunk.data(), kCopyChunk, &got, nullptr)) {
                ok = false;
                break;
            }
            if (got == 0) break;
            if (zipWriteInFileInZip(zip, chunk.data(), got) != ZIP_OK) {
                ok = false;
                break;
            }
        }
        if (zipCloseFileInZip(zip) != ZIP_OK) ok = false;
    }
    if (zipClose(zip, nullptr) != ZIP_OK) ok = false;
    return ok && !archive.failed && FlushFileBuffers(claimed);
}

// An archive beside an output: its name, and the time and number that order
// it among the others.
struct Archive {
    std::string name;
    std::string stamp;      // YYYYMMDDHHMMSS
    uint64_t sequence = 0;  // 0 for the first of its second
};

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether name is base.YYYYMMDDHHMMSS[.N].zip or .bak (N from 1, as the
// rotation numbers them), with its time and number.
bool ParseArchiveName(const std::string& name, const std::string& base, Archive* archive) {
    const size_t stampLength = 14, extensionLength = 4;
    if (name.size() < base.size() + 1 + stampLength + extensionLength) return false;
    if (name.compare(0, base.size(), base) != 0 || name[base.size()] != '.') return false;
    std::string rest = name.substr(base.size() + 1);
    std::string extension = rest.substr(rest.size() - extensionLength);
    if (extension != ".zip" && extension != ".bak") return false;
    rest.resize(rest.size() - extensionLength);
    std::string stamp = rest.substr(0, stampLength);
    std::string number = rest.substr(stampLength);
    if (!AllDigits(stamp)) return false;
    uint64_t sequence = 0;
    if (!number.empty()) {
        // ".N": no leading zero, and short enough to be a number.
        number.erase(0, 1);
        if (rest[stampLength] != '.' || !AllDigits(number) || number[0] == '0' || number.size() > 9) return false;
        sequence = std::stoull(number);
    }
    archive->name = name;
    archive->stamp = stamp;
    archive->sequence = sequence;
    return true;
}

// A path's folder (with its '/'; "." for a bare name) and its last part.
std::pair<std::string, std::string> SplitPath(const TString<wchar_t>& text) {
    std::string path = text.ToUtf8().GetString();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::make_pair(std::string("."), path);
    return std::make_pair(path.substr(0, slash + 1), path.substr(slash + 1));
}

// The archives of the output whose archives are named from prefix, beside
// it, oldest first (by time, then number). ownOnly: only what a rotation of
// this runner made, regular files of the runner's own account (a link is not
// followed to find out): what another account put there under such a name,
// with whatever time, neither counts nor goes; otherwise every entry whose
// name takes an archive's.
struct ArchivesBeside {
    std::string folder;
    std::vector<Archive> list;

    ArchivesBeside(const TString<wchar_t>& prefix, bool ownOnly) {
        namespace fs = std::filesystem;
        std::string base;
        std::tie(folder, base) = SplitPath(prefix);
        std::error_code error;
        fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, error);
        for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
            Archive archive;
            if (!ParseArchiveName(entries->path().filename().string(), base, &archive)) continue;
            if (ownOnly && !platform::IsOwnRegularFile(entries->path().c_str())) continue;
            list.push_back(archive);
        }
        std::sort(list.begin(), list.end(), [](const Archive& a, const Archive& b) {
            return a.stamp != b.stamp ? a.stamp < b.stamp : a.sequence < b.sequence;
        });
    }

    // The number after every archive of the second stamp (0 when it has
    // none): a name that older archives of that second left free when they
    // were removed would sort before them.
    int NextSequence(const std::string& stamp) const {
        int next = 0;
        for (const Archive& archive : list)
            if (archive.stamp == stamp) next = std::max(next, static_cast<int>(archive.sequence) + 1);
        return next;
    }
};

}  // namespace

uint32_t GetRotatedFilesKept() { return g_rotatedFilesKept.load(); }
void SetRotatedFilesKept(uint32_t count) { g_rotatedFilesKept.store(count); }

uint32_t RemoveOldArchives(const TString<wchar_t>& prefix, const TString<wchar_t>& newest, uint32_t keep) {
    if (keep == 0) return 0;
    namespace fs = std::filesystem;
    ArchivesBeside archives(prefix, true);
    if (archives.list.size() <= keep) return 0;
    std::string newestName = SplitPath(newest).second;
    size_t excess = archives.list.size() - keep;
    uint32_t removed = 0;
    for (const Archive& archive : archives.list) {
        if (excess == 0) break;
        if (archive.name == newestName) continue;
        --excess;
        std::string full = (fs::path(archives.folder) / archive.name).string();
        std::error_code removeError;
        // Removes the name itself (an unlink): nothing behind it is followed.
        if (fs::remove(full, removeError)) {
            ++removed;
        } else if (removeError) {
            errno = removeError.value();
            DWORD code = platform::SetLastErrorFromErrno();
            Debug::Print(L"Unable to remove the old archive %ls: (%d) %ls", TString<char>(full.c_str()).ToWide().GetString(),
                         static_cast<int>(code), ErrorText(code).GetString());
        }
    }
    return removed;
}

bool RunnerRunTime::SizeIsDue(Output::Rotations::Size& rule, Ref<Output::File> file) {
    if (rule.MaxSize == 0 || !file) return false;
    HANDLE h = file->GetFileHandle();
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    // The whole size: a file past 4 GB is not mistaken for a small one.
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) return false;
    return static_cast<ULONGLONG>(size.QuadPart) >= rule.MaxSize;
}

bool RunnerRunTime::DateIsDue(Output::Rotations::Date& rule, Ref<Output::File>) {
    TString<wchar_t> text = CDateTime::NowGmt().Format(rule.Format.GetString());
    if (rule.m_lastValue.IsEmpty()) {
        rule.m_lastValue = text;
        return false;
    }
    if (text != rule.m_lastValue) {
        rule.m_lastValue = text;
        return true;
    }
    return false;
}

bool RunnerRunTime::RotationIsDue(Output::Rotations::AbstractRotation&, Ref<Output::File>) { return false; }

void RunnerRunTime::RotationProcessFile(Output::Rotations::AbstractRotation& rule, Ref<Output::File> output) {
    try {
        if (!output) return;
        bool compress = true;
        if (auto* size = dynamic_cast<Output::Rotations::Size*>(&rule)) compress = size->Compress;
        if (auto* date = dynamic_cast<Output::Rotations::Date*>(&rule)) compress = date->Compress;

        TString<wchar_t> fullPath = output->GetExpandedPath();
        FileSystem::File file(fullPath.GetString());
        Ref<FileSystem::Path> folder = file.GetPath();
        TString<wchar_t> prefix = (folder ? folder->GetFullPath() : TString<wchar_t>()) + file.GetName();

        // A free name, the time read anew for every candidate. The archive's
        // name is claimed by creating it, and the archive written into the
        // file so created, so no other file or link there is ever
        // overwritten.
        // Numbered after every archive of its second, so the names keep the
        // order in which they were made (see ArchivesBeside::NextSequence).
        ArchivesBeside existing(prefix, false);
        auto nameFor = [&prefix, &existing](int& n) {
            TString<wchar_t> stamp = CDateTime::NowGmt().Format(L"%Y%m%d%H%M%S");
            n = std::max(n, existing.NextSequence(stamp.ToUtf8().GetString()));
            TString<wchar_t> base = prefix + L"." + stamp;
            if (n > 0) base = base + TString<wchar_t>::Formatted(L".%d", n);
            return base;
        };
        TString<wchar_t> zipName;
        TString<wchar_t> backupName;
        HANDLE claimed = INVALID_HANDLE_VALUE;
        int n = 0;
        for (;; ++n) {
            TString<wchar_t> base = nameFor(n);
            zipName = base + L".zip";
            backupName = base + L".bak";
            if (compress) {
                claimed = ClaimName(zipName);
                if (claimed != INVALID_HANDLE_VALUE) break;
                if (GetLastError() != ERROR_FILE_EXISTS) break;  // cannot be created: fall back to renaming
            } else if (!NameExists(backupName)) {
                break;
            }
        }

        bool zipped = false;
        if (claimed != INVALID_HANDLE_VALUE) {
            try {
                zipped = WriteZip(claimed, file.GetFileName(), fullPath);
            } catch (...) {
                Debug::Print(L"Caught an exception in AbstractRotation::ProcessFile while creating the Zip File");
                zipped = false;
            }
            // An incomplete archive is removed; the file itself is kept.
            if (!zipped) _wremove(zipName.GetString());
        }

        if (!zipped) {
            // Only the archive's name was checked: a backup of the same name
            // (an earlier rotation of this second that fell back to renaming)
            // is kept, and the next free name taken.
            while (compress && NameExists(backupName)) backupName = nameFor(++n) + L".bak";
            if (_wrename(fullPath.GetString(), backupName.GetString()) != 0) {
                DWORD code = platform::SetLastErrorFromErrno();
                Debug::Print(L"Unable to rename %ls to %ls: (%d) %ls", fullPath.GetString(), backupName.GetString(),
                             static_cast<int>(code), ErrorText(code).GetString());
                return;
            }
            RemoveOldArchives(prefix, backupName, GetRotatedFilesKept());
            return;
        }
        if (_wremove(fullPath.GetString()) != 0) {
            DWORD code = platform::SetLastErrorFromErrno();
            Debug::Print(L"Unable to delete %ls: (%d) %ls", fullPath.GetString(), static_cast<int>(code),
                         ErrorText(code).GetString());
        }
        RemoveOldArchives(prefix, zipName, GetRotatedFilesKept());
    } catch (...) {
        Debug::Print(L"Caught an exception in AbstractRotation::ProcessFile");
    }
}

}  // namespace Sprocklet
