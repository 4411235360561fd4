// The time the definition checker (XmlReadDocument, Framework/XmlWellFormed.h)
// takes per megabyte, from 10 KB to the 1 MB a definition may have, beside
// the parsers alone on the same text in the same run: TinyXML's parse (the
// tree the programs then load, built with the whitespace setting the runner
// and the server use) and expat's (no handlers, the whole text in one call,
// so it builds nothing, as the checker builds nothing). The text is mostly
// end tags on lines of their own, what once made the checker quadratic.
// Then the whole install check (DefinitionCheck::Run, as `sprocklet -i`
// runs it, with the paths looked at) of definitions of 1,000 programs and
// of as many as fit in the largest definition taken
// (DefinitionCheck::kMaxBytes), beside the load alone that `sprocklet -i`
// made before there was a check (TinyXML's parse and the model's Load) and
// TinyXML's parse alone. Between the end tags and the definitions, a runner's report as the central
// server reads it once a second from each runner: the checker on the call
// and on the status document the call carries, beside TinyXML's and expat's
// parse of each, in microseconds each.
//
//   build/bin/xml_check_bench [rounds] [--smallest]
//
// Each figure is the median of its rounds (15 by default). --smallest runs
// each part at its smallest size only (10 KB, 1,000 programs), what CI runs
// once so that the benchmark cannot rot; it stops with status 1 naming the
// run that did not do what it should.
#include <expat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Framework/XmlInput.h"
#include "Framework/XmlWellFormed.h"
#include "model/Definition.h"
#include "model/DefinitionCheck.h"
#include "ReportSample.h"
#include "net/xmlrpc/Message.h"

namespace {

using Clock = std::chrono::steady_clock;

// A document of exactly size bytes: a root holding short elements, each on
// a line of its own.
std::string EndTags(size_t size) {
    std::string text = "<?xml version=\"1.0\"?>\n<Root>\n";
    const std::string item = "  <Item>x</Item>\n";
    const std::string close = "</Root>\n";
    while (text.size() + item.size() + close.size() <= size) text += item;
    text += std::string(size - text.size() - close.size(), ' ');
    return text + close;
}

// One program of a definition like the example's (examples/example.xml).
std::string ProgramText(int i) {
    return "    <Program Name=\"p" + std::to_string(i) +
           "\">\n      <Enabled>true</Enabled>\n      <StartupDelay>0</StartupDelay>\n"
           "      <ShutdownPeriod>5000</ShutdownPeriod>\n      <Process>\n"
           "        <ProcessPath>/bin/sleep</ProcessPath>\n        <StartupPath>/tmp</StartupPath>\n"
           "        <StartupParameters>3600</StartupParameters>\n        <ConsoleApp>true</ConsoleApp>\n"
           "        <Priority>Normal</Priority>\n      </Process>\n      <Events>\n"
           "        <Crash Position=\"0\">\n          <Restart Delay=\"5000\" Position=\"0\" />\n"
           "        </Crash>\n      </Events>\n      <Environment>\n"
           "        <Variable Name=\"INDEX\" Value=\"" + std::to_string(i) + "\" />\n      </Environment>\n"
           "    </Program>\n";
}

const char kDefinitionHead[] =
    "<?xml version=\"1.0\" ?>\n<Service>\n  <Settings>\n    <Name>bench-many</Name>\n    <Type>Sprocklet</Type>\n"
    "    <DisplayName>Many programs</DisplayName>\n    <StartMode>Manual</StartMode>\n  </Settings>\n  <Programs>\n";
const char kDefinitionTail[] = "  </Programs>\n</Service>\n";

// A definition of n programs.
std::string Definition(int programs) {
    std::string text = kDefinitionHead;
    for (int i = 0; i < programs; ++i) text += ProgramText(i);
    return text + kDefinitionTail;
}

// The most programs a definition of at most limit bytes holds.
int MostPrograms(size_t limit) {
    size_t size = sizeof kDefinitionHead - 1 + sizeof kDefinitionTail - 1;
    int programs = 0;
    while (size + ProgramText(programs).size() <= limit) size += ProgramText(programs++).size();
    return programs;
}

// The median time of one run of work, in seconds; work returns false when
// it did not do what it should (the benchmark then stops, naming it).
double Median(int rounds, const std::string& what, const std::function<bool()>& work) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        Clock::time_point start = Clock::now();
        if (!work()) {
            fprintf(stderr, "a run failed: %s\n", what.c_str());
            exit(1);
        }
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool Checker(const std::string& text) {
    std::string utf8;
    XmlFault fault;
    return XmlReadDocument(text.data(), text.size(), XmlTextSource::kBytes, utf8, fault);
}

bool CheckerRefuses(const std::string& text) {
    std::string utf8;
    XmlFault fault;
    return !XmlReadDocument(text.data(), text.size(), XmlTextSource::kBytes, utf8, fault) && fault.line > 0;
}

// TinyXML's own parse, without the walk XmlParse makes first.
bool TinyXml(const std::string& text) {
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !document.Error();
}

bool Expat(const std::string& text) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

// What `sprocklet -i` did before the check: the file parsed and loaded.
bool Load(const std::string& text) {
    TiXmlDocument document;
    if (!XmlParse(document, text.data(), text.size(), TIXML_ENCODING_UTF8) || !document.RootElement()) return false;
    Ref<Sprocklet::Service> service = new Sprocklet::Service();
    return service->Load(document.RootElement());
}

bool InstallCheck(const std::string& text) {
    Sprocklet::DefinitionCheck check = Sprocklet::DefinitionCheck::Run(
        text.data(), text.size(), Sprocklet::DefinitionCheck::Root::Service, true, XmlTextSource::kBytes, true);
    if (check.HasErrors())
        fputs(check.Format("the definition", Sprocklet::DefinitionCheck::Where::FileLine).c_str(), stderr);
    return !check.HasErrors();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    bool smallest = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--smallest")
            smallest = true;
        else
            rounds = std::max(1, atoi(argv[i]));
    }
    std::vector<size_t> sizes = {size_t{10} << 10, size_t{100} << 10, size_t{1} << 20};
    std::vector<int> definitions = {1000, MostPrograms(Sprocklet::DefinitionCheck::kMaxBytes)};
    if (smallest) {
        sizes.resize(1);
        definitions.resize(1);
    }
    printf("ms per MB (median of %d rounds); the whole run's time in brackets\n", rounds);
    printf("%-34s %18s %18s %18s\n", "text", "checker", "TinyXML's parse", "expat's parse");
    // Each one's time per MB at the smallest size and at the largest.
    double first[3] = {}, last[3] = {};
    for (size_t size : sizes) {
        std::string text = EndTags(size);
        double megabytes = static_cast<double>(size) / (1 << 20);
        char label[64];
        snprintf(label, sizeof label, "%zu KB of end tags", size >> 10);
        double checker = Median(rounds, std::string("the checker, ") + label, [&] { return Checker(text); });
        double tinyxml = Median(rounds, std::string("TinyXML's parse, ") + label, [&] { return TinyXml(text); });
        double expat = Median(rounds, std::string("expat's parse, ") + label, [&] { return Expat(text); });
        printf("%-34s %8.2f (%7.2f) %8.2f (%7.2f) %8.2f (%7.2f)\n", label, checker * 1e3 / megabytes, checker * 1e3,
               tinyxml * 1e3 / megabytes, tinyxml * 1e3, expat * 1e3 / megabytes, expat * 1e3);
        double perMegabyte[3] = {checker / megabytes, tinyxml / megabytes, expat / megabytes};
        for (int i = 0; i < 3; ++i) {
            if (first[i] == 0) first[i] = perMegabyte[i];
            last[i] = perMegabyte[i];
        }
    }
    {
        // The largest text with its last end tag wrong: refused at its place.
        std::string text = EndTags(sizes.back());
        text.replace(text.rfind("</Root>"), 7, "</Rout>");
        char label[64];
        snprintf(label, sizeof label, "%zu KB, refused at its last line", sizes.back() >> 10);
        double refused = Median(rounds, std::string("the checker, ") + label, [&] { return CheckerRefuses(text); });
        printf("%-34s %8.2f (%7.2f)\n", label, refused * 1e3 / (static_cast<double>(sizes.back()) / (1 << 20)),
               refused * 1e3);
    }
    char ratio[64];
    snprintf(ratio, sizeof ratio, "time per MB at %zu KB / at %zu KB", sizes.back() >> 10, sizes.front() >> 10);
    printf("%-34s %18.2f %18.2f %18.2f\n", ratio, last[0] / first[0], last[1] / first[1], last[2] / first[2]);

    {
        // A runner's report, as the central server reads it once a second
        // from each: the call, then the document its string holds.
        const std::string document = bench::ReportDocument({"web", "worker"});
        const std::string report = bench::ReportCall("bench-report", document);
        const int times = 2000;
        auto each = [&](const std::string& what, const std::function<bool()>& one) {
            return Median(rounds, what, [&] {
                       for (int i = 0; i < times; ++i)
                           if (!one()) return false;
                       return true;
                   }) * 1e6 / times;
        };
        printf("\n%-34s %18s %18s %18s\n", "a runner's report, us each", "checker", "TinyXML's parse", "expat's parse");
        const std::pair<const char*, const std::string*> texts[] = {{"the call", &report}, {"the status document", &document}};
        for (const auto& [label, text] : texts) {
            char row[96];
            snprintf(row, sizeof row, "%s (%zu bytes)", label, text->size());
            double checker = each(std::string("the checker, ") + row, [&] { return Checker(*text); });
            double tinyxml = each(std::string("TinyXML's parse, ") + row, [&] { return TinyXml(*text); });
            double expat = each(std::string("expat's parse, ") + row, [&] { return Expat(*text); });
            printf("%-34s %18.2f %18.2f %18.2f\n", row, checker, tinyxml, expat);
        }
    }

    printf("\n%-34s %18s %18s %18s\n", "definition", "install check, ms", "load alone, ms", "TinyXML's parse, ms");
    for (int programs : definitions) {
        std::string text = Definition(programs);
        char label[64];
        snprintf(label, sizeof label, "%d programs (%.2f MB)", programs, static_cast<double>(text.size()) / (1 << 20));
        // Within the largest definition taken, else the check refuses it
        // unread.
        if (text.size() > Sprocklet::DefinitionCheck::kMaxBytes) {
            fprintf(stderr, "a run failed: %s is %zu bytes, over the %zu a definition may have\n", label, text.size(),
                    Sprocklet::DefinitionCheck::kMaxBytes);
            return 1;
        }
        double check = Median(rounds, std::string("the install check, ") + label, [&] { return InstallCheck(text); });
        double load = Median(rounds, std::string("the load alone, ") + label, [&] { return Load(text); });
        double tinyxml = Median(rounds, std::string("TinyXML's parse, ") + label, [&] { return TinyXml(text); });
        printf("%-34s %18.1f %18.1f %18.1f\n", label, check * 1e3, load * 1e3, tinyxml * 1e3);
    }
    return 0;
}
