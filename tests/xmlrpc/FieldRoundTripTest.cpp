// Types whose fields are described once: a document written in the
// documented order, with every field set, loads and saves back to the same
// bytes.
#include "RpcTestSupport.h"
#include "remote/StatusTypes.h"
#include "remote/SystemTypes.h"

using namespace Kestrevane;
using rpctest::Doc;
using rpctest::Xml;

namespace {

// Parses the text, has a new T load itself from the root element and prints what T then holds.
// Since T appears only in the body, the signature is the same for every type, so one table column
// can point at all the instantiations; each row must name its T, as nothing could deduce it.
template <class T>
std::string SavedBack(const std::string& xml) {
    Doc doc(xml);
    Ref<T> object = new T();
    // ASSERT_TRUE would not compile here, since it returns without a value. A failed load is
    // recorded and the object is still printed, so the comparison in the test shows what was left
    // out.
    EXPECT_TRUE(object->Load(doc.Root()));
    return Xml(object.Get());
}

}  // namespace

TEST(FieldDescriptions, DocumentsSaveBackByteForByte) {
    struct Row {
        const char* name;
        std::string (*savedBack)(const std::string&);
        // Serves as both input and expected output, so it has to be spelled as the printer spells
        // it: attribute order, the space before "/>" and "&amp;" all count. Some figures probe
        // widths: 4294967296 is 2^32, one more than 32 bits hold, and 18446744073709551615 is 2^64
        // - 1, which a signed 64-bit field could not hold. In "\xc3\x89mile" the hex escape ends
        // only because "m" is no hex digit; before a letter from a to f the literal would have to
        // be split.
        std::string xml;
    } rows[] = {
        {"hardware profile", SavedBack<HardwareProfile>,
         "<HardwareProfile Name=\"Profile 1\" Guid=\"{0001}\" Active=\"true\" />"},
        {"user account", SavedBack<UserAccount>,
         "<UserAccount Id=\"S-1-5-21-1\" Name=\"ann\" Domain=\"HOST\" FullName=\"Ann \xc3\x89mile\" "
         "Comment=\"a &amp; b\" Flags=\"512\" />"},
        {"drive", SavedBack<DriveInfo>,
         "<DriveInfo Name=\"/\" Path=\"/\" Type=\"3\" Attributes=\"16\" Size=\"5000000000\" Free=\"4294967296\" />"},
        {"directory", SavedBack<DirectoryInfo>,
         "<DirectoryInfo Name=\"etc\" Attributes=\"16\" Created=\"2009-05-01T13:45:00\" "
         "LastAccessed=\"2010-01-02T03:04:05\" LastModified=\"2011-12-31T23:59:59\" IsLeaf=\"false\" />"},
        {"file", SavedBack<FileInfo>,
         "<FileInfo Name=\"a.txt\" Type=\"plain text document\" Attributes=\"32\" Size=\"4294967296\" "
         "Created=\"2009-05-01T13:45:00\" LastAccessed=\"2010-01-02T03:04:05\" LastModified=\"2011-12-31T23:59:59\" />"},
        {"processor", SavedBack<ProcessorInfo>,
         "<ProcessorInfo Type=\"8664\" Level=\"6\" Revision=\"40457\" Processors=\"8\" ActiveMask=\"255\" />"},
        {"memory", SavedBack<MemoryInfo>,
         "<MemoryInfo><MemoryLoad>40</MemoryLoad><TotalPhysical>17179869184</TotalPhysical>"
         "<AvailPhysical>8589934592</AvailPhysical><TotalPageFile>1</TotalPageFile><AvailPageFile>2</AvailPageFile>"
         "<TotalVirtual>140737488355328</TotalVirtual><AvailVirtual>3</AvailVirtual>"
         "<AvailExtendedVirtual>0</AvailExtendedVirtual></MemoryInfo>"},
        {"environment variable", SavedBack<EnvironmentVariable>, "<EnvironmentVariable Name=\"PATH\" Value=\"/bin\" />"},
        {"process status", SavedBack<ProcessStatus>,
         "<ProcessStatus Name=\"worker\" ProcessId=\"4242\" Cpu=\"12.5\" Memory=\"2048\" GuiGdiResources=\"1\" "
         "GuiUserResources=\"2\" PriorityClass=\"32\" Priority=\"8\" AffinityMask=\"18446744073709551615\" "
         "NumberOfThreads=\"3\" CreateTime=\"133000000000000000\" UserTime=\"10\" KernelTime=\"11\" "
         "BasePriority=\"8\" HandleCount=\"12\" PeakVirtualSize=\"13\" VirtualSize=\"14\" PageFaultCount=\"15\" "
         "PeakWorkingSetSize=\"16\" WorkingSetSize=\"17\" QuotaPeakPagedPoolUsage=\"18\" QuotaPagedPoolUsage=\"19\" "
         "QuotaPeakNonPagedPoolUsage=\"20\" QuotaNonPagedPoolUsage=\"21\" PagefileUsage=\"22\" "
         "PeakPagefileUsage=\"23\" PrivatePageCount=\"24\" />"},
    };
    for (const Row& row : rows) {
        // Also labels a failed load inside SavedBack, whose source line is the same for every
        // type.
        SCOPED_TRACE(row.name);
        // EXPECT rather than ASSERT, so one type that differs does not hide the rows after it.
        EXPECT_EQ(row.savedBack(row.xml), row.xml);
    }
}
