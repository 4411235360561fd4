// The reply filter's scan (MakeServableXml, server/net/ServableXml.h) of a
// listing's reply beside the scan it replaced (a byte at a time, stopping
// at every '&'), in the same run on the same text, and beside memchr over
// the same bytes for a byte they do not hold (the floor: reading the reply
// once). The reply is GetDaemonsWithStatus's for 100 services as the server
// writes it: each entry a document in a string, escaped once ("&lt;Name&gt;"),
// its texts that hold '&' twice ("&amp;amp;"), the definitions the
// example's (examples/example.xml) with a name, a description and an
// environment of their own, one in ten with text beyond ASCII. Then the same
// reply with one ESC stored in a name, which both scans must replace alike.
//
//   build/bin/servable_xml_bench [rounds] [--smallest]
//
// Each figure is the median of its rounds (31 by default), each round
// scanning the reply enough times to take a few milliseconds. --smallest
// runs 10 services and 3 rounds, what CI runs once so that the benchmark
// cannot rot; it stops with status 1 when the two scans do not agree.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "server/net/ServableXml.h"

namespace {

using Clock = std::chrono::steady_clock;

// The scan as it was before: a byte at a time; a reference of at most 16
// digits; raw surrogates and bytes that are not UTF-8 passed.
namespace before {

inline bool IsXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

inline void AppendVisible(std::string& out, uint32_t c) {
    static const char kHex[] = "0123456789ABCDEF";
    out += c < 0x20 ? "\\x" : "\\u";
    int digits = c < 0x20 ? 2 : c > 0xFFFF ? 6 : 4;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

inline size_t ReferenceEnd(const unsigned char* text, size_t size, size_t at, uint32_t* code, bool nested) {
    size_t j = at + 1;
    while (nested && j + 4 <= size && text[j] == 'a' && text[j + 1] == 'm' && text[j + 2] == 'p' && text[j + 3] == ';') j += 4;
    if (j >= size || text[j] != '#') return 0;
    ++j;
    bool hex = j < size && text[j] == 'x';
    if (hex) ++j;
    uint64_t value = 0;
    size_t digits = 0;
    for (; j < size && text[j] != ';'; ++j, ++digits) {
        unsigned char c = text[j];
        int digit = c >= '0' && c <= '9' ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                   : -1;
        if (digit < 0 || digits >= 16) return 0;
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    }
    if (j >= size || digits == 0) return 0;
    *code = value > 0x110000 ? 0x110000 : static_cast<uint32_t>(value);
    return j + 1;
}

inline bool MakeServableXml(const unsigned char* text, size_t size, std::string* out, bool nested = true) {
    std::string made;
    size_t copied = 0;
    bool changed = false;
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = text[i];
        size_t end = 0;
        uint32_t code = 0;
        if (c < 0x20) {
            if (c == '\t' || c == '\n' || c == '\r') continue;
            end = i + 1;
            code = c;
        } else if (c == 0xEF) {
            if (i + 2 >= size || text[i + 1] != 0xBF || (text[i + 2] != 0xBE && text[i + 2] != 0xBF)) continue;
            end = i + 3;
            code = text[i + 2] == 0xBE ? 0xFFFE : 0xFFFF;
        } else if (c == '&') {
            end = ReferenceEnd(text, size, i, &code, nested);
            if (!end || IsXmlChar(code)) continue;
        } else {
            continue;
        }
        if (!changed) made.reserve(size + 64);
        changed = true;
        made.append(reinterpret_cast<const char*>(text + copied), i - copied);
        AppendVisible(made, code);
        copied = end;
        i = end - 1;
    }
    if (!changed) return false;
    made.append(reinterpret_cast<const char*>(text + copied), size - copied);
    out->swap(made);
    return true;
}

}  // namespace before

std::string Escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 5 / 4);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// One entry of the listing as a document: the definition and the status.
std::string Entry(int i, const std::string& name) {
    bool beyondAscii = i % 10 == 0;
    std::string n = std::to_string(i);
    std::string description = Escaped(beyondAscii ? "Service d'\xC3\xA9t\xC3\xA9 n\xC2\xB0" + n + " \xE2\x80\x94 runs & restarts /bin/sleep"
                                                   : "Runs /bin/sleep " + n + " && restarts it when it ends (see <man sleep>)");
    return "<?xml version=\"1.0\" ?>\n<DaemonWithStatus>\n  <Daemon>\n    <Definition>\n      <Settings>\n"
           "        <Name>" + Escaped(name) + "</Name>\n        <Type>Sprocklet</Type>\n"
           "        <DisplayName>" + Escaped(name) + "</DisplayName>\n"
           "        <Description>" + description + "</Description>\n"
           "        <StartParameters></StartParameters>\n        <AcceptPause>true</AcceptPause>\n"
           "        <AcceptStop>true</AcceptStop>\n        <StartMode>Manual</StartMode>\n"
           "        <DesktopInteract>false</DesktopInteract>\n        <LoadOrderGroup></LoadOrderGroup>\n"
           "        <GroupDependencies />\n        <ServiceDependencies />\n      </Settings>\n"
           "      <Programs>\n        <Program Name=\"sleeper\">\n          <Enabled>true</Enabled>\n"
           "          <StartupDelay>0</StartupDelay>\n          <ShutdownPeriod>5000</ShutdownPeriod>\n"
           "          <Process>\n            <ProcessPath>/bin/sleep</ProcessPath>\n"
           "            <StartupPath>/tmp</StartupPath>\n            <StartupParameters>3600</StartupParameters>\n"
           "            <ProcessGroup></ProcessGroup>\n            <ConsoleApp>true</ConsoleApp>\n"
           "            <ShowWindow>Hide</ShowWindow>\n            <AffinityMask />\n"
           "            <Priority>Normal</Priority>\n            <ThreadPriority>Normal</ThreadPriority>\n"
           "          </Process>\n          <Events>\n            <Crash Position=\"0\">\n"
           "              <Restart Delay=\"5000\" Position=\"0\" />\n            </Crash>\n          </Events>\n"
           "          <Environment>\n            <Variable Name=\"EXAMPLE_MODE\" Value=\"demo &amp; test " + n +
           "\" />\n            <Variable Name=\"QUERY\" Value=\"a=1&amp;b=2&amp;c=&lt;3&gt;\" />\n"
           "          </Environment>\n        </Program>\n      </Programs>\n      <Advanced>\n"
           "        <Recovery ResetFailCount=\"86400\">\n          <RestartMessage></RestartMessage>\n"
           "          <Actions>\n            <RestartDaemon RestartDelay=\"3000\" />\n"
           "            <RestartDaemon RestartDelay=\"3000\" />\n            <IgnoreFailure />\n"
           "          </Actions>\n        </Recovery>\n      </Advanced>\n    </Definition>\n  </Daemon>\n"
           "  <Status>\n    <State>4</State>\n    <ProcessId>" + std::to_string(4000 + i) + "</ProcessId>\n"
           "    <Programs>\n      <Program Name=\"sleeper\" ProgramState=\"3\" ProcessId=\"" + std::to_string(5000 + i) +
           "\" Cpu=\"0.0\" Memory=\"812\" Uptime=\"3600\" />\n    </Programs>\n"
           "    <ReportedAt>2026-12-16T13:00:00Z</ReportedAt>\n  </Status>\n</DaemonWithStatus>\n";
}

// The reply to GetDaemonsWithStatus listing services services; dirty: the
// name of the middle one holds ESC, as an older store may keep it (written
// as the printer writes it, "&#x1B;", escaped with the rest of its entry).
std::string Reply(int services, bool dirty) {
    std::string reply = "<?xml version=\"1.0\"?>\n<methodResponse><params><param><value><array><data>\n";
    for (int i = 0; i < services; ++i) {
        std::string name = "kestrevane-service-" + std::to_string(i);
        std::string entry = Entry(i, name);
        if (dirty && i == services / 2) {
            size_t at = entry.find("<DisplayName>") + strlen("<DisplayName>");
            entry.insert(at, "Esc &#x1B;[31m ");
        }
        reply += "<value><string>" + Escaped(entry) + "</string></value>\n";
    }
    return reply + "</data></array></value></param></params></methodResponse>\n";
}

// The median of rounds, each calling work times times: seconds per call.
double Median(int rounds, int times, const std::function<void()>& work) {
    std::vector<double> took;
    for (int r = 0; r < rounds; ++r) {
        Clock::time_point start = Clock::now();
        for (int t = 0; t < times; ++t) work();
        took.push_back(std::chrono::duration<double>(Clock::now() - start).count() / times);
    }
    std::sort(took.begin(), took.end());
    return took[took.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 31;
    bool smallest = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--smallest")
            smallest = true;
        else
            rounds = std::max(1, atoi(argv[i]));
    }
    int services = smallest ? 10 : 100;
    if (smallest) rounds = 3;
    int failed = 0;
    printf("the reply filter's scan of GetDaemonsWithStatus's reply, %d services (median of %d rounds)\n", services,
           rounds);
    printf("%-36s %10s %12s %10s\n", "reply", "bytes", "us a reply", "MB/s");
    for (bool dirty : {false, true}) {
        std::string reply = Reply(services, dirty);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(reply.data());
        // The two scans agree on what they serve.
        std::string now, then;
        bool changedNow = Net::HTTP::MakeServableXml(bytes, reply.size(), &now);
        bool changedThen = before::MakeServableXml(bytes, reply.size(), &then);
        if (changedNow != dirty || changedThen != dirty || now != then) {
            fprintf(stderr, "the scans do not agree on the %s reply\n", dirty ? "dirty" : "clean");
            failed = 1;
        }
        int times = std::max(1, static_cast<int>((size_t{8} << 20) / reply.size()));
        if (smallest) times = 1;
        volatile size_t sink = 0;
        struct Run {
            const char* what;
            std::function<void()> work;
        } runs[] = {
            {"the scan a byte at a time (before)",
             [&] {
                 std::string out;
                 sink = sink + before::MakeServableXml(bytes, reply.size(), &out) + out.size();
             }},
            {"the scan by blocks (MakeServableXml)",
             [&] {
                 std::string out;
                 sink = sink + Net::HTTP::MakeServableXml(bytes, reply.size(), &out) + out.size();
             }},
            {"memchr of a byte it lacks (floor)",
             [&] { sink = sink + (memchr(reply.data(), 0x7F, reply.size()) != nullptr); }},
        };
        printf("%s\n", dirty ? "with one ESC stored in a name:" : "as most replies are, nothing to replace:");
        double first = 0;
        for (const Run& run : runs) {
            double seconds = Median(rounds, times, run.work);
            if (first == 0) first = seconds;
            printf("  %-34s %10zu %12.1f %10.0f  (%.1fx the scan before)\n", run.what, reply.size(), seconds * 1e6,
                   static_cast<double>(reply.size()) / seconds / 1e6, first / seconds);
        }
    }
    return failed;
}
