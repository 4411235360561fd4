// The reference of definitions (docs/definitions.md) against the loader:
// the names the model's Load operations look for in each element, learnt by
// watching them load the fixture of every element, must be exactly the
// names the reference lists for that element, and every element the
// reference describes must be one the loader reads where the reference says.
//
// The reference describes each element in a section headed by its name (or
// several names sharing one table), an "Inside:" paragraph naming the
// elements it appears in, and a table whose first column names what it
// holds.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Framework/XmlInput.h"
#include "Framework/XmlReadWatch.h"
#include "model/Definition.h"
#include "tests/support/Files.h"

namespace {

using Names = std::set<std::string>;

std::string ParentName(const TiXmlElement* element) {
    const TiXmlNode* parent = element->Parent();
    return parent && parent->ToElement() ? parent->Value() : "";
}

// What the loader looks for, by "Parent/Element", and the names it looks for
// as elements (children and list items), wherever.
class Recorder : public XmlReadWatcher {
public:
    void Sought(const TiXmlElement* element, const char* name, bool field) override {
        known[ParentName(element) + "/" + element->Value()].insert(name);
        if (!field) elements.insert(name);
    }
    void Taken(const TiXmlElement*) override {}
    void Read(const TiXmlElement*, const char*, bool, const char*, const XmlTextRule&) override {}

    std::map<std::string, Names> known;
    Names elements;
};

void CollectElementNames(const TiXmlElement* element, Names& names) {
    names.insert(element->Value());
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        CollectElementNames(child, names);
}

// The names in backticks in text.
std::vector<std::string> Quoted(const std::string& text) {
    std::vector<std::string> names;
    static const std::regex quoted("`([^`]+)`");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    return names;
}

struct Section {
    int line = 0;
    std::vector<std::string> elements;  // the heading's names
    Names parents;                      // "" for the document's root
    Names rows;                         // the table's first column
};

std::vector<Section> ReadReference(const std::string& path) {
    std::vector<Section> sections;
    std::istringstream in(ReadFile(path));
    std::string line;
    bool inside = false;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.rfind("#", 0) == 0) {
            inside = false;
            if (line.rfind("### ", 0) != 0) continue;
            Section section;
            section.line = number;
            // "(of `Recovery`)" after the names only tells two sections apart.
            section.elements = Quoted(line.substr(0, line.find(" (")));
            sections.push_back(section);
            continue;
        }
        if (sections.empty()) continue;
        Section& section = sections.back();
        if (line.rfind("Inside:", 0) == 0) inside = true;
        if (line.empty()) inside = false;
        if (inside) {
            for (const std::string& name : Quoted(line)) section.parents.insert(name);
            if (line.find("the document's root") != std::string::npos) section.parents.insert("");
        }
        if (line.rfind("| `", 0) == 0) {
            std::string first = line.substr(1, line.find('|', 1) - 1);
            for (const std::string& name : Quoted(first)) section.rows.insert(name);
        }
    }
    return sections;
}

std::string List(const Names& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

}  // namespace

TEST(DefinitionReference, ListsExactlyTheNamesTheLoaderReadsInEachElement) {
    std::string fixture = ReadFile(std::string(KV_TEST_SOURCE_DIR) + "/model/data/rich.xml");
    TiXmlDocument document;
    ASSERT_TRUE(XmlParse(document, fixture.data(), fixture.size()));
    Recorder recorder;
    Ref<Sprocklet::Service> service = new Sprocklet::Service();
    XmlWatchReads(&recorder);
    service->Load(document.RootElement());
    XmlWatchReads(nullptr);
    ASSERT_FALSE(recorder.known.empty());

    // The fixture holds every element the loader knows, so that what the
    // loader reads inside each was seen.
    Names present;
    CollectElementNames(document.RootElement(), present);
    for (const std::string& name : recorder.elements)
        EXPECT_TRUE(present.count(name)) << "the loader reads <" << name
                                         << ">, which tests/model/data/rich.xml does not hold: add it there";

    std::string path = std::string(KV_TEST_SOURCE_DIR) + "/../docs/definitions.md";
    std::vector<Section> sections = ReadReference(path);
    ASSERT_FALSE(sections.empty()) << path;
    std::set<std::string> described;
    for (const Section& section : sections) {
        if (section.elements.empty()) continue;
        SCOPED_TRACE("docs/definitions.md:" + std::to_string(section.line));
        EXPECT_FALSE(section.parents.empty()) << "the section says inside which elements it appears";
        for (const std::string& element : section.elements) {
            for (const std::string& parent : section.parents) {
                std::string key = parent + "/" + element;
                described.insert(key);
                // The loader looks for the element where the reference puts it.
                bool sought = parent.empty() && element == document.RootElement()->Value();
                for (const auto& [where, names] : recorder.known)
                    sought = sought || (where.substr(where.rfind('/') + 1) == parent && names.count(element));
                EXPECT_TRUE(sought) << "the reference puts <" << element << "> inside <" << parent
                                    << ">, where the loader does not read it";
                auto it = recorder.known.find(key);
                if (it == recorder.known.end()) continue;  // an item kind the fixture has elsewhere
                for (const std::string& name : it->second)
                    EXPECT_TRUE(section.rows.count(name)) << "the reference does not list " << name << " of <"
                                                          << element << "> inside <" << parent << ">";
                for (const std::string& name : section.rows)
                    EXPECT_TRUE(it->second.count(name)) << "the reference lists " << name << " of <" << element
                                                        << "> inside <" << parent << ">, which the loader does not read"
                                                        << " (it reads: " << List(it->second) << ")";
            }
        }
    }
    for (const auto& [key, names] : recorder.known)
        EXPECT_TRUE(described.count(key)) << "the reference has no section for <" << key.substr(key.rfind('/') + 1)
                                          << "> inside <" << key.substr(0, key.rfind('/'))
                                          << ">, in which the loader reads " << List(names);
}
