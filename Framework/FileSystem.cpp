/*
 * Turns path text into directory, base name and extension, and joins them again whenever the
 * system is asked about a file. A directory's text ends in a slash unless it is empty, so joining
 * is plain concatenation. Searches produce File objects that share one Path per folder, with
 * attributes taken from the search data. Failures come back as false, a null reference or an empty
 * result; nothing here throws.
 */
#include "Framework/FileSystem.h"

#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/pipes.h"
#include "platform/shell.h"

namespace FileSystem {

namespace {

// Program file names can be longer than Windows' 260 characters here.
constexpr DWORD kModuleNameChars = 4096;

}  // namespace

// ---- Path ----

void Path::Set(const wchar_t* path) {
    // No drives: the whole text is the directory.
    m_drive = TString<wchar_t>();
    m_directory = TString<wchar_t>(path);
    // Keeps the rule that joining relies on: "/a" becomes "/a/". Empty text stays empty, since a
    // slash would turn "no directory" into the root.
    uint32_t n = m_directory.GetLength();
    if (n > 0 && m_directory.GetString()[n - 1] != L'/') m_directory += L'/';
}

// Adds one level and restores the closing slash: "/a/" with "/b" gives "/a/b/". One leading slash
// of sub is dropped because the directory already ends in one. Null or empty sub changes nothing.
Path& Path::Append(const wchar_t* sub) {
    if (!sub || !*sub) return *this;
    if (*sub == L'/') ++sub;
    m_directory += sub;
    uint32_t n = m_directory.GetLength();
    if (n == 0 || m_directory.GetString()[n - 1] != L'/') m_directory += L'/';
    return *this;
}

// True for whatever bears the name, file or directory. Null or empty text is false.
bool Path::Exists(const wchar_t* path) {
    if (!path || !*path) return false;
    TString<wchar_t> p(path);
    uint32_t n = p.GetLength();
    // One trailing separator goes ("/" itself stays).
    if (n > 1 && p.GetString()[n - 1] == L'/') p = p.Left(static_cast<int>(n - 1));
    struct _stat64i32 st;
    return _wstat64i32(p.GetString(), &st) == 0;
}

// Creates missing directories from the top down, since a parent must exist before its child. For
// "/a/b/" the calls get "/a/" and then "/a/b/"; for "a/b/" they stay relative. Directories made
// before a failure are left in place.
bool Path::Create() {
    TString<wchar_t> full = GetFullPath();
    if (Exists(full.GetString())) return true;
    TString<wchar_t> running = m_drive;
    const wchar_t* dir = m_directory.GetString();
    uint32_t n = m_directory.GetLength();
    bool first = true;
    uint32_t i = 0;
    while (i < n) {
        uint32_t start = i;
        while (i < n && dir[i] != L'/') ++i;
        // Empty components, from a leading or doubled slash, are skipped.
        if (i > start) {
            // The first component keeps the separator that precedes it.
            if (first && start > 0) running += L'/';
            running.Append(dir + start, i - start);
            running += L'/';
            first = false;
            // Parents usually exist already, and another process may create one between the check
            // above and this call, so that error counts as success.
            if (!CreateDirectoryW(running.GetString(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                return false;
        }
        ++i;
    }
    return true;
}

Ref<Path> Path::GetModuleDirectory(HMODULE module) {
    Ref<File> file = File::GetModuleFile(module);
    if (!file) return Ref<Path>();
    return file->GetPath();
}

Ref<Path> Path::GetSpecialFolder(int folder, bool create, DWORD flags) {
    wchar_t text[MAX_PATH];
    if (SHGetFolderPathW(nullptr, folder | (create ? CSIDL_FLAG_CREATE : 0), nullptr, flags, text) != S_OK)
        return Ref<Path>();
    return Ref<Path>(new Path(text));
}

// Searches this one folder without descending. The result may be empty but is never null.
Ref<ObjArray<Ref<File>>> Path::FindFiles(const wchar_t* folder, const wchar_t* wildcard, bool filesOnly) {
    Ref<ObjArray<Ref<File>>> result = new ObjArray<Ref<File>>();
    if (!folder || !wildcard || !*wildcard) return result;
    Ref<Path> dir = new Path(folder);
    TString<wchar_t> pattern = dir->GetFullPath() + wildcard;
    if (dir->GetFullPath().IsEmpty()) pattern = TString<wchar_t>(wildcard);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.GetString(), &data);
    if (find == INVALID_HANDLE_VALUE) return result;
    do {
        // In a do-while loop, continue still evaluates the condition, so the search moves on to
        // the next entry.
        if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
        if (filesOnly && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        result->Add(Ref<File>(new File(dir, data.cFileName, data.dwFileAttributes)));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return result;
}

namespace {

void Search(const TString<wchar_t>& folder, const wchar_t* pattern, bool foldersOnly, bool recursive,
            ObjArray<Ref<File>>& out) {
    TString<wchar_t> dir = folder;
    uint32_t n = dir.GetLength();
    // Must come before the slash is added, or an empty folder would become "/" and the search
    // would start at the root.
    if (n == 0) return;  // no folder named: nothing to search
    if (dir.GetString()[n - 1] != L'/') dir += L'/';
    Ref<Path> path = new Path(dir.GetString());
    WIN32_FIND_DATAW data;
    bool matched = false;
    HANDLE find = FindFirstFileW((dir + pattern).GetString(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        matched = true;
        do {
            if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
            if (foldersOnly && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
            out.Add(Ref<File>(new File(path, data.cFileName, data.dwFileAttributes)));
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    // matched means that the system found something for the pattern, even if the filters then left
    // it all out.
    if (matched && !recursive) return;
    // Folder names need not fit the pattern, so this pass lists everything and picks the
    // directories itself.
    find = FindFirstFileW((dir + L"*").GetString(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
        DWORD attrs = data.dwFileAttributes;
        if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) continue;
        if (foldersOnly) out.Add(Ref<File>(new File(path, data.cFileName, attrs)));
        // A link could lead back up the tree: never followed.
        if (recursive && !(attrs & (FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_REPARSE_POINT)))
            Search(dir + data.cFileName, pattern, foldersOnly, recursive, out);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

}  // namespace

Ref<ObjArray<Ref<File>>> Path::FindFiles(const wchar_t* pattern, bool recursive) const {
    Ref<ObjArray<Ref<File>>> result = new ObjArray<Ref<File>>();
    if (pattern && *pattern) Search(GetFullPath(), pattern, false, recursive, *result);
    return result;
}

Ref<ObjArray<Ref<File>>> Path::FindEntries(const wchar_t* pattern, bool recursive) const {
    Ref<ObjArray<Ref<File>>> result = new ObjArray<Ref<File>>();
    if (pattern && *pattern) Search(GetFullPath(), pattern, true, recursive, *result);
    return result;
}

// The name is passed on as a search pattern, so wildcards are refused first. Anything but exactly
// one match gives null; a directory can be the match.
Ref<File> Path::FindFile(const wchar_t* name) const {
    if (!name || !*name || wcschr(name, L'*') || wcschr(name, L'?')) return Ref<File>();
    Ref<ObjArray<Ref<File>>> found = FindFiles(name, false);
    if (found->GetCount() != 1) return Ref<File>();
    return (*found)[0];
}

// ---- File ----

File::File(const wchar_t* fullPath) : m_attributes(INVALID_FILE_ATTRIBUTES) { SetFullPath(fullPath); }

// A null path is replaced by an empty one, because GetFullPath uses m_path without a check. The
// attributes are taken as given, not read from disk.
File::File(Ref<Path> path, const wchar_t* fileName, unsigned attributes)
    : m_path(path ? path : Ref<Path>(new Path())), m_attributes(attributes) {
    SetFileName(fileName);
}

void File::SetFullPath(const wchar_t* fullPath) {
    TString<wchar_t> text(fullPath);
    int slash = text.ReverseFind(L'/');
    if (slash < 0) {
        m_path = new Path();
        SetFileName(text.GetString());
    } else {
        // A new Path rather than a change to the old one, which other files from the same search
        // may share. "/a/b.txt" has its last slash at 2, giving "/a/" and "b.txt".
        m_path = new Path(text.Left(slash + 1).GetString());
        SetFileName(text.GetString() + slash + 1);
    }
    m_attributes = GetFileAttributesW(text.GetString());
}

void File::SetFileName(const wchar_t* fileName) {
    TString<wchar_t> text(fileName);
    // The last dot decides: "a.tar.gz" gives "a.tar" and "gz", and ".profile" gives an empty name
    // with extension "profile".
    int dot = text.ReverseFind(L'.');
    if (dot < 0) {
        m_name = text;
        m_extension = TString<wchar_t>();
    } else {
        m_name = text.Left(dot);
        m_extension = text.Mid(dot + 1);
    }
}

TString<wchar_t> File::GetFileName() const {
    TString<wchar_t> out = m_name;
    if (!m_extension.IsEmpty()) {
        out += L'.';
        out += m_extension;
    }
    return out;
}

TString<wchar_t> File::GetFullPath() const { return m_path->GetFullPath() + GetFileName(); }

// On failure m_info keeps its earlier values.
bool File::Stat() {
    struct _stat64i32 st;
    if (_wstat64i32(GetFullPath().GetString(), &st) != 0) return false;
    m_info.device = st.st_dev;
    m_info.inode = st.st_ino;
    m_info.mode = st.st_mode;
    m_info.links = st.st_nlink;
    m_info.uid = st.st_uid;
    m_info.gid = st.st_gid;
    m_info.rdev = st.st_rdev;
    m_info.size = st.st_size;
    m_info.atime = st.st_atime64;
    m_info.mtime = st.st_mtime64;
    m_info.ctime = st.st_ctime64;
    return true;
}

bool File::Exists() const {
    struct _stat64i32 st;
    return _wstat64i32(GetFullPath().GetString(), &st) == 0;
}

bool File::Delete() { return _wremove(GetFullPath().GetString()) == 0; }

bool File::Rename(const wchar_t* newFullPath) {
    if (!newFullPath || !*newFullPath) return false;
    if (_wrename(GetFullPath().GetString(), newFullPath) != 0) return false;
    // Only after success does the object take the new name, which also reads the attributes again.
    SetFullPath(newFullPath);
    return true;
}

Ref<File> File::GetModuleFile(HMODULE module) {
    std::vector<wchar_t> name(kModuleNameChars);
    DWORD n = GetModuleFileNameW(module, name.data(), kModuleNameChars);
    // A name cut to fit would name another file: treat it as a failure.
    if (n == 0 || n >= kModuleNameChars) return Ref<File>();
    return new File(name.data());
}

// A null buffer is written as zero bytes.
bool File::Write(Ref<Buffer<unsigned char>> data) {
    const unsigned char* bytes = data ? data->GetData() : nullptr;
    uint32_t size = data ? data->GetSize() : 0;
    bool ok = platform::WriteFileReplacing(GetFullPath().GetString(), bytes, size) != FALSE;
    data = Ref<Buffer<unsigned char>>();
    return ok;
}

// Never null: a file that cannot be opened gives an empty buffer, just as an empty file does, and
// a read error ends the loop with the bytes read so far.
Ref<Buffer<unsigned char>> File::ReadAll() {
    Ref<Buffer<unsigned char>> result = new Buffer<unsigned char>();
    HANDLE h = platform::OpenFileForReading(GetFullPath().GetString());
    if (h == INVALID_HANDLE_VALUE) return result;
    // Each Append resizes the buffer to the exact new size, so large pieces keep reallocations
    // few: 150000 bytes can arrive as 65536, 65536 and 18928, and a read of 0 then ends the loop.
    constexpr DWORD kChunk = 65536;
    std::vector<unsigned char> chunk(kChunk);
    DWORD got = 0;
    while (ReadFile(h, chunk.data(), kChunk, &got, nullptr) && got > 0) result->Append(chunk.data(), got);
    CloseHandle(h);
    return result;
}

}  // namespace FileSystem
