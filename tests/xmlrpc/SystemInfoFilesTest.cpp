// Folders, files and drives as the server describes them, on a fixture tree
// compared with stat and df; dates are UTC whatever the process's zone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Framework/FileSystem.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "remote/SystemTypes.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Tool.h"
#include "tests/support/ZoneScope.h"

namespace {


std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string Narrow(const TString<wchar_t>& text) { return text.ToUtf8().GetString(); }
TString<wchar_t> Wide(const std::string& s) { return FromUtf8(s.c_str()); }

// One attribute of an object's XML document.
std::string Attribute(SerializableObject* object, const char* name) {
    std::string xml = SerializableObject::SaveToString(object, true).GetString();
    std::string key = std::string(" ") + name + "=\"";
    size_t at = xml.find(key);
    if (at == std::string::npos) return "(none)";
    at += key.size();
    return xml.substr(at, xml.find('"', at) - at);
}

// stat's view of a path as the document writes dates: UTC, "T" between date
// and time. %w is "-" where the file system keeps no birth time; then the
// status change time stands in.
struct Stat {
    std::string created, accessed, modified;
    uint64_t size;
};
Stat StatOf(const std::string& path) {
    auto date = [&](const char* format) {
        std::string t = ToolLine("TZ=UTC stat -c '" + std::string(format) + "' " + Quoted(path));
        if (t == "-") return std::string();
        t = t.substr(0, 19);
        t[10] = 'T';
        return t;
    };
    Stat s;
    s.created = date("%w");
    if (s.created.empty()) s.created = date("%z");
    s.accessed = date("%x");
    s.modified = date("%y");
    s.size = strtoull(ToolLine("stat -L -c %s " + Quoted(path)).c_str(), nullptr, 10);
    return s;
}

class SystemInfoFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // files: a.txt (10 bytes, fixed times), "with space.txt", é.dat,
        // .hidden; folders: sub (holding deeper/inner/), flat (files only);
        // a link to sub/deeper.
        Write("a.txt", "0123456789");
        Write("with space.txt", "");
        Write("\xC3\xA9.dat", "xy");
        Write(".hidden", "h");
        mkdir((m_root / "sub").c_str(), 0755);
        mkdir((m_root / "sub/deeper").c_str(), 0755);
        mkdir((m_root / "sub/deeper/inner").c_str(), 0755);
        mkdir((m_root / "flat").c_str(), 0755);
        Write("flat/only.txt", "1");
        symlink((m_root / "sub/deeper").c_str(), (m_root / "link").c_str());
        struct timespec times[2] = {{981173106, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, (m_root / "a.txt").c_str(), times, 0);
        utimensat(AT_FDCWD, (m_root / "sub").c_str(), times, 0);
    }

    void Write(const std::string& name, const std::string& text) { std::ofstream(m_root / name) << text; }

    Ref<FileSystem::Path> Folder(const std::string& sub = "") {
        return new FileSystem::Path(Wide(sub.empty() ? m_root.Path() : m_root / sub).GetString());
    }

    TempRoot m_root;
    ZoneScope m_zone{"Asia/Kolkata"};  // +05:30: a local date would show
};

TEST_F(SystemInfoFiles, FoldersWithTheirLeavesAndDates) {
    // Before the listing: looking into a folder for sub-folders may move its
    // access time, and the answer keeps the time from before.
    std::map<std::string, Stat> before;
    for (const char* name : {"sub", "flat", "link"}) before[name] = StatOf(m_root / name + "/");
    std::map<std::string, Ref<Kestrevane::DirectoryInfo>> found;
    Ref<ObjArray<Ref<FileSystem::File>>> entries = Folder()->FindEntries(L"*", false);
    for (uint32_t i = 0; i < entries->GetCount(); ++i) {
        Ref<Kestrevane::DirectoryInfo> info = Kestrevane::DirectoryInfo::FromFile((*entries)[i]);
        found[Narrow(info->Name)] = info;
    }
    ASSERT_EQ(found.size(), 3u);
    struct Row {
        const char* name;
        bool isLeaf;
        uint32_t attributes;
    } rows[] = {
        {"sub", true, FILE_ATTRIBUTE_DIRECTORY},
        {"flat", false, FILE_ATTRIBUTE_DIRECTORY},
        // A link to a folder is listed as the folder it names.
        {"link", true, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(found.count(row.name));
        Ref<Kestrevane::DirectoryInfo> info = found[row.name];
        EXPECT_EQ(info->IsLeaf, row.isLeaf);
        EXPECT_EQ(info->Attributes & ~FILE_ATTRIBUTE_READONLY, row.attributes);
        const Stat& st = before[row.name];
        EXPECT_EQ(Attribute(info.Get(), "Created"), st.created);
        EXPECT_EQ(Attribute(info.Get(), "LastAccessed"), st.accessed);
        EXPECT_EQ(Attribute(info.Get(), "LastModified"), st.modified);
    }
    EXPECT_EQ(Attribute(found["sub"].Get(), "LastModified"), "2001-09-09T01:46:40");
    EXPECT_EQ(Attribute(found["sub"].Get(), "IsLeaf"), "true");

    // A folder with files only has no sub-folders to list.
    EXPECT_EQ(Folder("flat")->FindEntries(L"*", false)->GetCount(), 0u);
}

TEST_F(SystemInfoFiles, FilesWithSizesTypesAndDates) {
    std::map<std::string, Ref<Kestrevane::FileInfo>> found;
    Ref<ObjArray<Ref<FileSystem::File>>> entries = Folder()->FindFiles(L"*.*", false);
    for (uint32_t i = 0; i < entries->GetCount(); ++i) {
        Ref<Kestrevane::FileInfo> info = Kestrevane::FileInfo::FromFile((*entries)[i]);
        found[Narrow(info->Name)] = info;
    }
    // Every entry, folders included, never "." or "..".
    ASSERT_EQ(found.size(), 7u);
    for (const char* name : {"a.txt", "with space.txt", "\xC3\xA9.dat", ".hidden", "sub", "flat", "link"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(found.count(name));
        Ref<Kestrevane::FileInfo> info = found[name];
        Stat st = StatOf(m_root / name);
        bool folder = (info->Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        EXPECT_EQ(info->Size, folder ? 0u : st.size);
        if (std::string(name) != "link") {  // stat without -L describes the link itself
            EXPECT_EQ(Attribute(info.Get(), "Created"), st.created);
            EXPECT_EQ(Attribute(info.Get(), "LastAccessed"), st.accessed);
            EXPECT_EQ(Attribute(info.Get(), "LastModified"), st.modified);
        }
    }
    EXPECT_EQ(found["a.txt"]->Size, 10u);
    EXPECT_EQ(Attribute(found["a.txt"].Get(), "LastAccessed"), "2001-02-03T04:05:06");
    EXPECT_EQ(Narrow(found["a.txt"]->Type), "plain text document");
    EXPECT_EQ(Narrow(found["sub"]->Type), "folder");
    EXPECT_EQ(found["a.txt"]->Attributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(found[".hidden"]->Attributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);

    // Paths are taken literally: a wildcard in the folder's name is a name.
    mkdir((m_root / "[x]*").c_str(), 0755);
    Write("[x]*/inside.txt", "");
    Ref<ObjArray<Ref<FileSystem::File>>> literal = Folder("[x]*")->FindFiles(L"*.*", false);
    ASSERT_EQ(literal->GetCount(), 1u);
    EXPECT_EQ(Narrow((*literal)[0]->GetFileName()), "inside.txt");
}

TEST_F(SystemInfoFiles, PathsThatCannotBeListedGiveNothing) {
    for (const std::string& path : {m_root / "missing", m_root / "a.txt", std::string()}) {
        SCOPED_TRACE(path);
        Ref<FileSystem::Path> folder = new FileSystem::Path(Wide(path).GetString());
        EXPECT_EQ(folder->FindFiles(L"*.*", false)->GetCount(), 0u);
        EXPECT_EQ(folder->FindEntries(L"*", false)->GetCount(), 0u);
    }
}

TEST(SystemInfoDrives, RootDescribesItsFileSystem) {
    Ref<Kestrevane::DriveInfo> drive = Kestrevane::DriveInfo::FromRoot(L"/");
    EXPECT_EQ(Narrow(drive->Name), "/");
    EXPECT_TRUE(drive->Path.IsEmpty());
    EXPECT_EQ(drive->Type, GetDriveTypeW(L"/"));
    EXPECT_EQ(drive->Attributes, 0u);
    EXPECT_EQ(drive->Size, strtoull(ToolLine("df -B1 --output=size / | tail -1").c_str(), nullptr, 10));
    EXPECT_GT(drive->Free, 0u);
    EXPECT_LE(drive->Free, drive->Size);

    // A root that cannot be asked has no sizes.
    Ref<Kestrevane::DriveInfo> gone = Kestrevane::DriveInfo::FromRoot(L"/no/such/drive/");
    EXPECT_EQ(gone->Type, static_cast<uint32_t>(DRIVE_NO_ROOT_DIR));
    EXPECT_EQ(gone->Size, 0u);
    EXPECT_EQ(gone->Free, 0u);
}

}  // namespace
