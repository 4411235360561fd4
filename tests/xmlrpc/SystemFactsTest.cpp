// The facts of this computer as a SystemInfo: the computer's name against the
// host name, the processors and memory against the system's own figures,
// and this process's environment with values that hold '='.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "remote/SystemTypes.h"

namespace {

// A single test collects the facts once and puts the same questions to the operating system:
// gethostname for the name, sysconf for processors and memory. A variable set just before the
// collection stands for the environment. The object is then saved and loaded into a fresh one,
// which must give the same name and memory size.
std::string Narrow(const TString<wchar_t>& text) { return text.ToUtf8().GetString(); }

}  // namespace

TEST(SystemFacts, CollectDescribesThisComputerAndProcess) {
    // Must come before Collect. Splitting at the last '=' instead of the first would give the
    // value "c".
    setenv("KV_FACTS_TEST", "a=b=c", 1);
    Ref<Kestrevane::SystemInfo> info = Kestrevane::SystemInfo::Collect();
    ASSERT_TRUE(info);

    // The zeroed buffer keeps one byte back from gethostname, so the name ends in a null whatever
    // its length.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string expected(host);
    // Text before the first dot, at most 15 characters: "build-server-number1.lan" gives
    // "BUILD-SERVER-NU" after the upper-casing below.
    expected = expected.substr(0, expected.find('.')).substr(0, 15);
    std::transform(expected.begin(), expected.end(), expected.begin(), ::toupper);
    EXPECT_EQ(Narrow(info->Name), expected);
    EXPECT_EQ(info->Id, 2u);
    EXPECT_FALSE(info->Description.IsEmpty());
    EXPECT_EQ(Narrow(info->Version).rfind("10.0.", 0), 0u) << Narrow(info->Version);

    ASSERT_TRUE(info->GetProcessorInfo());
    EXPECT_EQ(info->GetProcessorInfo()->Processors, static_cast<uint64_t>(sysconf(_SC_NPROCESSORS_ONLN)));
    ASSERT_TRUE(info->GetMemoryInfo());
    EXPECT_EQ(info->GetMemoryInfo()->TotalPhysical,
              static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));

    Ref<Kestrevane::EnvironmentVariables> environment = info->GetEnvironmentVariables();
    ASSERT_TRUE(environment);
    bool found = false;
    Ref<ObjArray<Ref<Kestrevane::EnvironmentVariable>>> variables = environment->GetVariables();
    for (uint32_t i = 0; i < variables->GetCount(); ++i) {
        if ((*variables)[i]->Name != L"KV_FACTS_TEST") continue;
        found = true;
        EXPECT_EQ(Narrow((*variables)[i]->Value), "a=b=c");
    }
    EXPECT_TRUE(found);

    // The document carries every part and reads back.
    TString<char> text = SerializableObject::SaveToString(info.Get(), true);
    Ref<Kestrevane::SystemInfo> back = new Kestrevane::SystemInfo();
    ASSERT_TRUE(SerializableObject::LoadFromBuffer(text.GetString(), text.GetLength(), back));
    EXPECT_EQ(Narrow(back->Name), expected);
    EXPECT_EQ(back->GetMemoryInfo()->TotalPhysical, info->GetMemoryInfo()->TotalPhysical);
    unsetenv("KV_FACTS_TEST");
}
