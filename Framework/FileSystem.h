// FileSystem::Path (a directory) and FileSystem::File (a file given by its
// directory, name and extension, with its attributes and status record).
// '/' separates; there are no drives (the drive part is always empty). A
// directory path ends in '/' unless it is empty.
//
// No operation throws: failures come back as false or an empty reference.
#pragma once

#include "Framework/Array.h"
#include "Framework/Buffer.h"
#include "Framework/String.h"

namespace FileSystem {

class File;

class Path : public Object {
    KV_DECLARE_CLASS(Path, Object)
public:
    Path() = default;
    explicit Path(const wchar_t* path) { Set(path); }
    void Set(const wchar_t* path);
    TString<wchar_t> GetDrive() const { return m_drive; }
    TString<wchar_t> GetDirectory() const { return m_directory; }
    TString<wchar_t> GetFullPath() const { return m_drive + m_directory; }
    // Appends a sub-directory (one leading '/' dropped) and keeps a
    // trailing '/'. Returns this path.
    Path& Append(const wchar_t* sub);
    static bool Exists(const wchar_t* path);
    // Creates every missing directory of the path; true when it exists after.
    bool Create();
    // The folder of the module's file (null: the program), or empty.
    static Ref<Path> GetModuleDirectory(HMODULE module);
    // The files of folder matching the wildcard ('*' and '?'), in the order
    // the system lists them; only regular files when filesOnly.
    static Ref<ObjArray<Ref<File>>> FindFiles(const wchar_t* folder, const wchar_t* wildcard, bool filesOnly);
    // A special folder of the user (SHGetFolderPathW: CSIDL_APPDATA,
    // CSIDL_LOCAL_APPDATA, CSIDL_PERSONAL), created with its parents when
    // create is set; empty when it cannot be found or created.
    static Ref<Path> GetSpecialFolder(int folder, bool create, DWORD flags);

    // The separator of path components.
    static wchar_t GetSeparator() { return L'/'; }

    // Directory searches below this path; names match the pattern without
    // regard to case ("*.*" is "*"). Entries come in the order the system
    // lists them, each folder's own before those of its sub-folders; "." and
    // ".." never. A folder that cannot be read gives nothing.
    //
    // Every entry matching the pattern. With recursion, the search goes on in
    // each sub-folder that is neither a system entry nor a symbolic link.
    Ref<ObjArray<Ref<File>>> FindFiles(const wchar_t* pattern, bool recursive) const;
    // Only the folders matching the pattern; when nothing matches at all,
    // every sub-folder. With recursion as FindFiles (sub-folders are then
    // listed again).
    Ref<ObjArray<Ref<File>>> FindEntries(const wchar_t* pattern, bool recursive) const;
    // The one entry of exactly that name (any case); empty when the name
    // holds '*' or '?' or when not exactly one entry matches.
    Ref<File> FindFile(const wchar_t* name) const;

private:
    TString<wchar_t> m_drive;
    TString<wchar_t> m_directory;
};

class File : public Object {
    KV_DECLARE_CLASS(File, Object)
public:
    class Info : public Object {
        KV_DECLARE_CLASS(Info, Object)
    public:
        uint32_t device = 0;
        uint16_t inode = 0;
        uint16_t mode = 0;
        int16_t links = 0;
        int16_t uid = 0;
        int16_t gid = 0;
        uint32_t rdev = 0;
        int64_t size = 0;  // wider than the 32-bit record: files past 2 GB keep their size
        int64_t atime = 0;
        int64_t mtime = 0;
        int64_t ctime = 0;
    };

    explicit File(const wchar_t* fullPath);
    File(Ref<Path> path, const wchar_t* fileName, unsigned attributes);

    void SetFullPath(const wchar_t* fullPath);
    void SetFileName(const wchar_t* fileName);
    TString<wchar_t> GetName() const { return m_name; }  // without extension
    TString<wchar_t> GetFileName() const;
    TString<wchar_t> GetExtension() const { return m_extension; }
    Ref<Path> GetPath() const { return m_path; }
    TString<wchar_t> GetFullPath() const;
    uint32_t GetAttributes() const { return m_attributes; }
    const Info& GetInfo() const { return m_info; }
    // With refresh, the status is read again first (Stat), whether or not the
    // file exists; then the record.
    const Info& GetInfo(bool refresh) {
        if (refresh) Stat();
        return m_info;
    }

    bool Stat();
    bool Exists() const;
    bool Delete();
    // Moves the file; fails (nothing changes) when the target exists.
    bool Rename(const wchar_t* newFullPath);
    static Ref<File> GetModuleFile(HMODULE module);
    // Replaces the file's contents: writes a temporary file beside it and
    // renames it into place, so a failed write never loses the old file.
    // True only when every byte was written, flushed and closed.
    bool Write(Ref<Buffer<unsigned char>> data);
    // The whole file; an empty buffer (not an empty reference) when it
    // cannot be opened.
    Ref<Buffer<unsigned char>> ReadAll();

private:
    Ref<Path> m_path;
    TString<wchar_t> m_name;
    TString<wchar_t> m_extension;
    uint32_t m_attributes;
    Info m_info;
};

}  // namespace FileSystem
