// The XML forms of the status, computer information, configuration and
// preference types: what Save writes, what Load reads with its defaults, and
// the cases where reading differs from a plain round trip.
#include "RpcTestSupport.h"
#include "net/xmlrpc/Encoding.h"
#include "remote/ConfigTypes.h"
#include "remote/StatusTypes.h"
#include "remote/SystemTypes.h"

using namespace Kestrevane;
using rpctest::Doc;
using rpctest::Text;
using rpctest::Xml;

namespace {
// The tests fill an object, compare its saved text with expected text, and read it back into a
// second object through RoundTrip, which is Xml followed by Read. Documents written by hand go
// straight to Read and cover what saved text does not show: missing fields, attributes in place of
// child elements, and unknown element names. Where a test calls Load again on an object that
// already holds data, it pins down what is added, what is kept and what is emptied.
template <class T>
Ref<T> Read(const std::string& xml) {
    // The document lives only until the return, so callers inspect the object after its source
    // elements are gone.
    Doc doc(xml);
    Ref<T> object = new T();
    // ASSERT_TRUE cannot be used here, because it returns without a value and this function
    // returns one. A failed load is therefore recorded, and the caller goes on with whatever the
    // object holds.
    EXPECT_TRUE(object->Load(doc.Root()));
    return object;
}
// The result is a separate object, so a value found in it has passed through the text. A field
// lost on the way would show its default, which is why values other than the default prove the
// most.
template <class T>
Ref<T> RoundTrip(T* object) {
    return Read<T>(Xml(object));
}
}  // namespace

TEST(StatusTypes, ProcessStatusKeepsEveryFieldAndWide64BitValues) {
    ProcessStatus status;
    status.Name = FromUtf8("svc \xe6\x97\xa5");
    status.ProcessId = 42;
    status.Cpu = 0.125f;
    // The field is unsigned, so -2 is stored and written as 4294967294, which is 2^32 - 2. Casting
    // the value read back to int32_t gives -2 again.
    status.Priority = static_cast<uint32_t>(-2);
    status.AffinityMask = 0xF0F0F0F0F0ull;
    // Larger than 32 bits can hold: cut to 32 bits it would come back as 705032704. The next
    // value, 2^64 - 1, also rules out a signed 64-bit conversion.
    status.PageFaultCount = 5000000000ull;
    status.PrivatePageCount = 18446744073709551615ull;
    std::string xml = Xml(&status);
    // Position 0 pins the element name and the order of the first attributes. Memory was not set,
    // yet it is written as 0.
    EXPECT_EQ(xml.find("<ProcessStatus Name=\"svc \xe6\x97\xa5\" ProcessId=\"42\" Cpu=\"0.125\" Memory=\"0\""), 0u);
    EXPECT_NE(xml.find("Priority=\"4294967294\""), std::string::npos);
    EXPECT_NE(xml.find("PrivatePageCount=\"18446744073709551615\" />"), std::string::npos);

    Ref<ProcessStatus> back = RoundTrip(&status);
    EXPECT_EQ(Text(back->Name), Text(status.Name));
    EXPECT_EQ(back->ProcessId, 42u);
    EXPECT_FLOAT_EQ(back->Cpu, 0.125f);
    EXPECT_EQ(static_cast<int32_t>(back->Priority), -2);
    EXPECT_EQ(back->AffinityMask, 0xF0F0F0F0F0ull);
    EXPECT_EQ(back->PageFaultCount, 5000000000ull);
    EXPECT_EQ(back->PrivatePageCount, 18446744073709551615ull);

    // Child elements count as well as attributes; what is missing is 0.
    Ref<ProcessStatus> children = Read<ProcessStatus>(
        "<ProcessStatus ProcessId=\"1\"><ProcessId>7</ProcessId><Cpu>0.5</Cpu><Name>n</Name></ProcessStatus>");
    // ProcessId is given twice, as attribute 1 and as child element 7, and the child element wins.
    EXPECT_EQ(children->ProcessId, 7u);
    EXPECT_FLOAT_EQ(children->Cpu, 0.5f);
    EXPECT_EQ(Text(children->Name), "n");
    EXPECT_EQ(Read<ProcessStatus>("<ProcessStatus/>")->Cpu, 0.0f);
}

TEST(StatusTypes, DaemonStatusMainAndChildren) {
    DaemonStatus empty;
    // A missing Main leaves no element at all, while an empty list of children still writes its
    // own. Reading back therefore gives a null Main and a count of 0.
    EXPECT_EQ(Xml(&empty), "<DaemonStatus State=\"0\"><Children /></DaemonStatus>");
    Ref<DaemonStatus> emptyBack = RoundTrip(&empty);
    EXPECT_FALSE(emptyBack->Main);
    EXPECT_EQ(emptyBack->GetChildren()->GetCount(), 0u);

    DaemonStatus status;
    status.State = 4;
    status.SetMain(new ProcessStatus());
    status.Main->ProcessId = 10;
    status.Add(new ProcessStatus());
    status.ItemAt(0)->ProcessId = 11;
    std::string xml = Xml(&status);
    // The main process is written under the name of its role, "Main", while the entries of the
    // list carry their type's name.
    EXPECT_EQ(xml.find("<DaemonStatus State=\"4\"><Main Name=\"\" ProcessId=\"10\""), 0u);
    EXPECT_NE(xml.find("<Children><ProcessStatus Name=\"\" ProcessId=\"11\""), std::string::npos);

    // Any child of "Children" is a process status; loading again appends.
    Doc doc("<DaemonStatus State=\"7\"><Children><ProcessStatus ProcessId=\"1\"/><Other ProcessId=\"2\"/>"
            "</Children></DaemonStatus>");
    DaemonStatus twice;
    ASSERT_TRUE(twice.Load(doc.Root()));
    // Each load adds two children, so the count goes from 2 to 4, while State is simply set to 7
    // again. Index 1 is the "Other" element of the first load.
    ASSERT_TRUE(twice.Load(doc.Root()));
    EXPECT_EQ(twice.State, 7u);
    EXPECT_FALSE(twice.Main);
    ASSERT_EQ(twice.GetChildren()->GetCount(), 4u);
    EXPECT_EQ(twice.ItemAt(1)->ProcessId, 2u);
    // Children made by Load must point back to the status that holds them.
    EXPECT_EQ(twice.ItemAt(1)->GetOwner(), &twice);

    Ref<DaemonStatus> noChildren = Read<DaemonStatus>("<DaemonStatus State=\"1\"/>");
    // Without a "Children" element the field itself is null, but GetChildren still answers with an
    // empty list, so callers can count without a null check.
    EXPECT_FALSE(noChildren->Children);
    EXPECT_EQ(noChildren->GetChildren()->GetCount(), 0u);
}

// A program's state travels as attributes after the 27 figures, written only
// for a record that has one; a record without them (an earlier runner's)
// reads as before, with no state; one with them reads whole also where a
// reader only wants the figures.
TEST(StatusTypes, AProgramsStateFollowsTheFiguresAndOldRecordsStillLoad) {
    ProcessStatus figures;
    figures.ProcessId = 5;
    std::string plain = Xml(&figures);
    EXPECT_EQ(plain.find("ProgramState"), std::string::npos) << plain;
    // With no state to write, PrivatePageCount is the last attribute before the element closes.
    EXPECT_NE(plain.find("PrivatePageCount=\"0\" />"), std::string::npos) << plain;

    ProcessStatus program;
    program.ProgramState = 4;
    // The sentence says restart 12 while Restarts is 11, and both come back as set: the text
    // travels as it is and is not rebuilt from the numbers.
    program.StateText = FromUtf8("Restarting in 5 s after exit 1 (restart 12)");
    program.Restarts = 11;
    program.StartError = 2;
    program.StartErrorText = FromUtf8("/usr/bin/pythn3: The system cannot find the file specified.");
    program.Exited = true;
    program.ExitCode = 1;
    program.ExitSignal = 9;
    program.ExitRequested = false;
    program.StartedAt = 133000000000000000ull;
    program.Uptime = 7;
    program.RestartIn = 4200;
    std::string xml = Xml(&program);
    // The figures first, as ever; the state after the last of them.
    size_t last = xml.find("PrivatePageCount=\"0\"");
    ASSERT_NE(last, std::string::npos);
    EXPECT_GT(xml.find(" ProgramState=\"4\" StateText=\"Restarting in 5 s after exit 1 (restart 12)\""), last) << xml;
    Ref<ProcessStatus> back = RoundTrip(&program);
    EXPECT_EQ(back->ProgramState, 4u);
    EXPECT_EQ(Text(back->StateText), "Restarting in 5 s after exit 1 (restart 12)");
    EXPECT_EQ(back->Restarts, 11u);
    EXPECT_EQ(back->StartError, 2u);
    EXPECT_EQ(Text(back->StartErrorText), "/usr/bin/pythn3: The system cannot find the file specified.");
    EXPECT_TRUE(back->Exited);
    EXPECT_EQ(back->ExitCode, 1u);
    EXPECT_EQ(back->ExitSignal, 9u);
    EXPECT_FALSE(back->ExitRequested);
    EXPECT_EQ(back->StartedAt, 133000000000000000ull);
    EXPECT_EQ(back->Uptime, 7u);
    EXPECT_EQ(back->RestartIn, 4200u);
    EXPECT_FALSE(back->CrashLoop);
    // A crash loop's mark comes last.
    program.CrashLoop = true;
    xml = Xml(&program);
    EXPECT_NE(xml.find(" RestartIn=\"4200\" CrashLoop=\"true\" />"), std::string::npos) << xml;
    EXPECT_TRUE(RoundTrip(&program)->CrashLoop);

    // An earlier runner's report: its records read as they always did.
    Ref<DaemonStatus> old = Read<DaemonStatus>(
        "<DaemonStatus State=\"0\"><Main Name=\"svc\" ProcessId=\"40\" Cpu=\"0.5\" Memory=\"8\"/><Children>"
        "<ProcessStatus Name=\"\" ProcessId=\"41\" Memory=\"9\"/><ProcessStatus ProcessId=\"0\"/></Children>"
        "</DaemonStatus>");
    // The second child has ProcessId 0 and still counts, so a record without a process is not
    // dropped.
    ASSERT_EQ(old->GetChildren()->GetCount(), 2u);
    EXPECT_EQ(old->ItemAt(0)->ProcessId, 41u);
    EXPECT_EQ(old->ItemAt(0)->Memory, 9u);
    EXPECT_EQ(old->ItemAt(0)->ProgramState, 0u);
    EXPECT_TRUE(old->ItemAt(0)->StateText.IsEmpty());
    EXPECT_EQ(Xml(old->ItemAt(0).Get()).find("ProgramState"), std::string::npos) << "written back as it came";
}

TEST(SystemTypes, AttributesDefaultsDatesAndSizes) {
    HardwareProfile profile;
    profile.Name = FromUtf8("Profile 1");
    profile.Active = true;
    EXPECT_EQ(Xml(&profile), "<HardwareProfile Name=\"Profile 1\" Guid=\"\" Active=\"true\" />");
    EXPECT_TRUE(RoundTrip(&profile)->Active);
    // Here a missing flag reads as false, whereas a missing IsLeaf below reads as true. The
    // default belongs to the field, so a new flag needs its own choice.
    EXPECT_FALSE(Read<HardwareProfile>("<HardwareProfile Name=\"x\"/>")->Active);

    EXPECT_TRUE(Read<DirectoryInfo>("<DirectoryInfo Name=\"d\"/>")->IsLeaf);
    EXPECT_FALSE(Read<DirectoryInfo>("<DirectoryInfo IsLeaf=\"false\"/>")->IsLeaf);

    FileInfo file;
    // 2^32 is the smallest size that does not fit in 32 bits; cut short it would read back as 0.
    file.Size = 4294967296ull;
    // The day comes first: 1, 5, 2009 is the first of May, written as 2009-05-01.
    file.LastModified = CDateTime(1, 5, 2009, 13, 45, 0, true);
    std::string xml = Xml(&file);
    EXPECT_NE(xml.find("LastModified=\"2009-05-01T13:45:00\""), std::string::npos) << xml;
    Ref<FileInfo> back = RoundTrip(&file);
    EXPECT_EQ(back->LastModified.GetValue(), file.LastModified.GetValue());
    EXPECT_EQ(back->Size, 4294967296ull);
    // A date that was never set must survive the trip as 0 and not turn into a real date.
    EXPECT_EQ(back->Created.GetValue(), 0u);
    EXPECT_EQ(Read<FileInfo>("<FileInfo/>")->LastModified.GetValue(), 0u);

    DriveInfo drive;
    drive.Free = 5000000000ull;
    EXPECT_EQ(RoundTrip(&drive)->Free, 5000000000ull);

    UserAccount account;
    account.Flags = 512;
    EXPECT_EQ(Xml(&account), "<UserAccount Id=\"\" Name=\"\" Domain=\"\" FullName=\"\" Comment=\"\" Flags=\"512\" />");
}

TEST(SystemTypes, MemoryAsChildrenAndSystemInfoParts) {
    MemoryInfo memory;
    memory.MemoryLoad = 40;
    memory.TotalPhysical = 17179869184ull;
    std::string xml = Xml(&memory);
    // Unlike the types above, MemoryInfo writes its figures as child elements. Reading is more
    // lenient, as the attributes accepted below show.
    EXPECT_EQ(xml.find("<MemoryInfo><MemoryLoad>40</MemoryLoad><TotalPhysical>17179869184</TotalPhysical>"), 0u);
    EXPECT_EQ(RoundTrip(&memory)->TotalPhysical, 17179869184ull);
    EXPECT_EQ(Read<MemoryInfo>("<MemoryInfo MemoryLoad=\"3\" AvailVirtual=\"9\"/>")->AvailVirtual, 9u);

    SystemInfo info;
    info.Version = FromUtf8("6.1.0");
    info.Processor = new ProcessorInfo();
    info.Processor->Processors = 8;
    info.Environment = new EnvironmentVariables();
    info.Environment->Add(new EnvironmentVariable(FromUtf8("PATH"), FromUtf8("/usr/bin")));
    xml = Xml(&info);
    // SystemInfo writes its plain values as attributes and its parts as child elements, so the
    // processor follows directly after the start tag.
    EXPECT_NE(xml.find("Version=\"6.1.0\" ServicePack=\"\"><ProcessorInfo Type=\"0\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<EnvironmentVariables><Variable Name=\"PATH\" Value=\"/usr/bin\" /></EnvironmentVariables>"),
              std::string::npos);
    Ref<SystemInfo> back = RoundTrip(&info);
    ASSERT_TRUE(back->Processor);
    EXPECT_EQ(back->Processor->Processors, 8u);
    EXPECT_FALSE(back->Memory);  // absent, not an empty part
    ASSERT_TRUE(back->Environment);
    EXPECT_EQ(back->Environment->GetVariables()->GetCount(), 1u);
    // The collection read from the document must name the new SystemInfo as its owner, not the one
    // it was saved from.
    EXPECT_EQ(back->Environment->GetOwner(), back.Get());

    // A part without its element keeps the one held; a collection element
    // without variables empties the collection.
    Doc doc("<SystemInfo Name=\"n\"><EnvironmentVariables/></SystemInfo>");
    ASSERT_TRUE(back->Load(doc.Root()));
    ASSERT_TRUE(back->Processor);
    EXPECT_EQ(back->Processor->Processors, 8u);
    // The count drops from 1 to 0. This differs from the children of a DaemonStatus, where a
    // second load adds to the list.
    EXPECT_EQ(back->Environment->GetVariables()->GetCount(), 0u);
}

TEST(ConfigTypes, ConfigFormDefaultsAndNames) {
    Config config;
    config.AccountTimeout = 900;
    // Address, Port and Enabled are left alone, so the text below also shows their defaults: "*",
    // 1020 and true.
    Ref<SecureSocket> tls = new SecureSocket();
    tls->Certificate = "ssl.pem";
    tls->Password = "secret";
    config.AddBinding(tls);
    Ref<VirtualApp> app = new VirtualApp();
    app->Path = FromUtf8("/services/");
    app->ModulePath = FromUtf8("services.app");
    config.AddVirtualObject(app);
    config.AddVirtualObject(new VirtualObject());  // not readable back
    std::string xml = Xml(&config);
    // The whole text is compared, so the order of the elements counts too: Certificate and
    // Password stand before Address, and ModulePath before Path. Empty strings are written as a
    // start and an end tag, not as one closed element.
    EXPECT_EQ(xml,
              "<Config><AccountTimeout>900</AccountTimeout><Bindings><SecureSocket><Certificate>ssl.pem</Certificate>"
              "<Password>secret</Password><Address>*</Address><Port>1020</Port><Enabled>true</Enabled>"
              "</SecureSocket></Bindings><VirtualObjects><VirtualApp><ModulePath>services.app</ModulePath>"
              "<ResourcePath></ResourcePath><Path>/services/</Path><Enabled>true</Enabled></VirtualApp>"
              "<VirtualObject><Path></Path><Enabled>true</Enabled></VirtualObject></VirtualObjects></Config>");

    Ref<Config> back = RoundTrip(&config);
    EXPECT_EQ(back->AccountTimeout, 900u);
    ASSERT_EQ(back->GetBindings()->GetCount(), 1u);
    // The element's name decides which type is created, so the cast succeeds only if
    // "SecureSocket" was recognised. The check after it keeps a null from being used.
    Ref<SecureSocket> readTls = Ref<SecureSocket>::CastFrom(back->GetBinding(0));
    ASSERT_TRUE(readTls);
    EXPECT_EQ(Text(readTls->Password), "secret");  // the file form keeps it
    // Two virtual objects were written and one comes back; the plain VirtualObject is skipped
    // without failing the load.
    ASSERT_EQ(back->GetVirtualObjects()->GetCount(), 1u);
    EXPECT_TRUE(back->GetVirtualObject(0)->IsKindOf("VirtualPath"));

    Ref<Config> odd = Read<Config>(
        "<Config><Bindings><socket/><Socket Port=\"8080\"/><Socket/></Bindings><VirtualObjects><VirtualObject/>"
        "<VirtualPath><Enabled>false</Enabled></VirtualPath></VirtualObjects></Config>");
    EXPECT_EQ(odd->AccountTimeout, 21600u);
    // Three elements give two bindings, because names are case-sensitive and "socket" is passed
    // over. Index 0 is thus the one with Port 8080, and index 1 is the bare element that takes the
    // defaults.
    ASSERT_EQ(odd->GetBindings()->GetCount(), 2u);
    Ref<Socket> first = Ref<Socket>::CastFrom(odd->GetBinding(0));
    EXPECT_EQ(first->Port, 8080u);
    Ref<Socket> second = Ref<Socket>::CastFrom(odd->GetBinding(1));
    EXPECT_EQ(Text(second->Address), "*");
    EXPECT_EQ(second->Port, 1020u);
    EXPECT_TRUE(second->Enabled);
    ASSERT_EQ(odd->GetVirtualObjects()->GetCount(), 1u);
    EXPECT_FALSE(odd->GetVirtualObject(0)->Enabled);

    Doc doc(xml);
    ASSERT_TRUE(back->Load(doc.Root()));
    // The saved text holds one binding and the object already had one, which makes 2.
    EXPECT_EQ(back->GetBindings()->GetCount(), 2u);  // appended, not replaced
}

TEST(ConfigTypes, KeyPasswordNeverTravels) {
    Config config;
    Ref<SecureSocket> tls = new SecureSocket();
    tls->Certificate = "ssl.pem";
    tls->Password = "secret";
    config.AddBinding(tls);
    Ref<Net::XMLRPC::Value> value = Net::XMLRPC::ObjectToValue(&config);
    std::string text = Text(value->GetText());
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    // The element is left out altogether; an empty "Password" element would fail here too.
    EXPECT_EQ(text.find("Password"), std::string::npos) << text;
    EXPECT_NE(text.find("<Certificate>ssl.pem</Certificate>"), std::string::npos);
    // The remote form is a mode that must be off again once ObjectToValue returns. If it stayed
    // on, the next save to a file would lose the password.
    EXPECT_FALSE(Net::XMLRPC::IsWritingRemoteForm());
    // The file form written afterwards still holds it.
    EXPECT_NE(Xml(&config).find("<Password>secret</Password>"), std::string::npos);
}

TEST(ConfigTypes, PreferencesDefaultsAndPartialLists) {
    UserPreferences fresh;
    // Saving an untouched object writes the nested view and list in full, with three switches on
    // and the two driver switches off.
    EXPECT_EQ(Xml(&fresh),
              "<UserPreferences><DaemonsView><List><ShowSprocklet>true</ShowSprocklet><ShowOwnProcess>true"
              "</ShowOwnProcess><ShowSharedProcess>true</ShowSharedProcess><ShowKernelDrivers>false"
              "</ShowKernelDrivers><ShowFileSystemDrivers>false</ShowFileSystemDrivers></List></DaemonsView>"
              "</UserPreferences>");
    Ref<UserPreferences> kernel = Read<UserPreferences>(
        "<UserPreferences><DaemonsView><List><ShowKernelDrivers>true</ShowKernelDrivers></List></DaemonsView>"
        "</UserPreferences>");
    Ref<DaemonList> list = kernel->GetDaemonsView()->GetList();
    // Only the kernel switch was in the document. The other three are true by default, and a
    // partial list must not turn them off.
    EXPECT_TRUE(list->ShowSprocklet && list->ShowOwnProcess && list->ShowSharedProcess && list->ShowKernelDrivers);
    EXPECT_FALSE(list->ShowFileSystemDrivers);

    // Set against its default of true, so that a load which reset the list would be noticed.
    kernel->GetDaemonsView()->GetList()->ShowSprocklet = false;
    Doc doc("<UserPreferences/>");
    ASSERT_TRUE(kernel->Load(doc.Root()));
    EXPECT_FALSE(kernel->GetDaemonsView()->GetList()->ShowSprocklet);  // kept
    Ref<UserPreferences> attributes =
        Read<UserPreferences>("<UserPreferences><DaemonsView><List ShowOwnProcess=\"no\"/></DaemonsView></UserPreferences>");
    // The default is true, so false proves that "no" was read, and read from an attribute.
    EXPECT_FALSE(attributes->GetDaemonsView()->GetList()->ShowOwnProcess);
}
