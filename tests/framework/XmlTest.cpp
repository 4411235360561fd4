// XML serialisation: documents through files, buffers and one-line strings,
// and the text forms of the field writers and readers.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Framework/FileSystem.h"
#include "Framework/Serializable.h"
#include "tests/support/TempRoot.h"

namespace {

// A serialisable object with one field of every kind; some written as
// elements, some as attributes, as the model classes do.
class Sample : public SerializableObject {
    // The name given here matters to the tests: it is the saved root element's name and, with the
    // base class names, what a document's root may be called when it is loaded.
    KV_DECLARE_CLASS(Sample, SerializableObject)
public:
    // The initial values equal the defaults that Load passes to its readers, so a field absent
    // from a document ends up as in a new object. Keep the two in step.
    TString<wchar_t> name = L"default-name";
    TString<wchar_t> password;
    bool enabled = false;
    int32_t count = -1;
    uint32_t size = 7;
    uint64_t big = 0;
    float ratio = 0.5f;
    CDateTime start;
    CTime at;
    TStrings<wchar_t> args;
    // Not part of the document. LoadFailures clears it to make Load report failure after it has
    // read the fields.
    bool loadResult = true;

    // Field names here must match those in Load. Three fields go out as attributes and the rest as
    // child elements; Load need not know which, because the readers look for an element first and
    // then for an attribute.
    void Save(TiXmlElement* e) override {
        XmlSetAttributeLong(e, "Count", count);
        XmlSetAttributeFloat(e, "Ratio", ratio);
        XmlSetAttributeDateTime(e, "Start", start, L"%Y-%m-%d");
        XmlWriteString(e, "Name", name);
        XmlWriteString(e, "Password", password);
        XmlWriteBool(e, "Enabled", enabled);
        XmlWriteULong(e, "Size", size);
        XmlWriteUInt64(e, "Big", big);
        XmlWriteString(e, "At", at.Format(L"%H:%M:%S"));
        // The list gets an element of its own with one Arg child per entry, which is why Load
        // reads it by the path "Args/Arg".
        TiXmlElement* list = XmlAddElement(e, "Args");
        XmlWriteStrings(list, "Arg", args);
    }
    // Each reader gets the value to use when the field is missing or empty. The result is returned
    // last, so a failing Load leaves the fields already overwritten.
    bool Load(TiXmlElement* e) override {
        count = XmlReadLong(e, "Count", -1);
        ratio = XmlReadFloat(e, "Ratio", 0.5f);
        start = XmlReadDateTime(e, "Start", CDateTime(), L"%Y-%m-%d");
        name = XmlReadString(e, "Name", L"default-name");
        password = XmlReadString(e, "Password", L"");
        enabled = XmlReadBool(e, "Enabled", false);
        size = XmlReadULong(e, "Size", 7);
        big = XmlReadUInt64(e, "Big", 0);
        at = XmlReadTime(e, "At", CTime(), L"%H:%M:%S");
        args = XmlReadStrings(e, "Args/Arg", TStrings<wchar_t>());
        return loadResult;
    }
};

class Empty : public SerializableObject {
    KV_DECLARE_CLASS(Empty, SerializableObject)
public:
    // Writes nothing, so the output is the bare root element and shows what the document writer
    // adds by itself.
    void Save(TiXmlElement*) override {}
    bool Load(TiXmlElement*) override { return true; }
};

// Each field gets a value different from its default, so a field lost on the way shows up in
// ExpectSameFields. The texts mix markup characters, quotes, a character that needs four UTF-8
// bytes, and runs of blanks, tabs and line breaks. The two unsigned numbers are the largest of
// their 32 and 64 bits.
Ref<Sample> FilledSample() {
    Ref<Sample> s = new Sample();
    s->name = L"Grüße – 日本語 🎉 <&> \"q\" 'a'";
    s->password = L"  two  spaces\n\tand\r\na tab  ";
    s->enabled = true;
    s->count = -42;
    s->size = 4294967295u;
    s->big = 18446744073709551615ull;
    s->ratio = 0.1f;
    s->start = CDateTime(5, 3, 2024, 0, 0, 0, true);
    s->at = CTime(27000);
    s->args.Add(L"--path");
    s->args.Add(L" /tmp/with space ");
    s->args.Add(L"x\ty");
    return s;
}

// Compares the floats for exact equality, which holds because their text form reads back to the
// same value.
void ExpectSameFields(const Sample& a, const Sample& b) {
    EXPECT_TRUE(a.name == b.name) << a.name.ToUtf8().GetString();
    EXPECT_TRUE(a.password == b.password) << "[" << a.password.ToUtf8().GetString() << "]";
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.big, b.big);
    EXPECT_EQ(a.ratio, b.ratio);
    EXPECT_EQ(a.start.GetValue(), b.start.GetValue());
    EXPECT_EQ(a.at.GetValue(), b.at.GetValue());
    // The counts must match before the loop indexes both lists. A failed ASSERT leaves this
    // function but not the calling test.
    ASSERT_EQ(a.args.GetCount(), b.args.GetCount());
    for (uint32_t i = 0; i < a.args.GetCount(); ++i) EXPECT_TRUE(a.args[i] == b.args[i]) << i;
}

// The buffer is loaded into the object passed in; the returned reference is used as the sign of
// success. On failure the caller gets null and not a half-filled object.
Ref<Sample> LoadText(const std::string& xml) {
    Ref<Sample> s = new Sample();
    Ref<SerializableObject> r = SerializableObject::LoadFromBuffer(xml.data(), static_cast<uint32_t>(xml.size()), s);
    return r ? s : Ref<Sample>();
}

// Parses a document and keeps it for reading fields off its root.
struct Doc {
    // Owns the whole tree, so element pointers taken from it hold as long as this Doc lives.
    TiXmlDocument doc;
    explicit Doc(const char* xml) {
        // Must come before Parse. TinyXML decides while parsing whether to condense white space,
        // by a setting shared by all documents, and blanks dropped then cannot be recovered.
        XmlKeepWhiteSpace();
        doc.Parse(xml, nullptr, TIXML_ENCODING_UTF8);
        EXPECT_FALSE(doc.Error()) << doc.ErrorDesc();
    }
    TiXmlElement* Root() { return doc.RootElement(); }
};

// The second argument of SaveToString leaves out the declaration. With it, the declaration carries
// a version but no encoding or standalone part, and the root follows on the same line.
TEST(XmlDocument, EmptyObjectPrintsOnOneLine) {
    Empty e;
    TString<char> with = SerializableObject::SaveToString(&e);
    std::string text = with.GetString();
    // rfind with position 0 matches at the start of the text alone, so this is a prefix check.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"", 0), 0u) << text;
    EXPECT_EQ(text.find("encoding"), std::string::npos) << text;
    EXPECT_EQ(text.find("standalone"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_NE(text.find("?><Empty />"), std::string::npos) << text;

    TString<char> without = SerializableObject::SaveToString(&e, true);
    EXPECT_STREQ(without.GetString(), "<Empty />");
}

TEST(XmlDocument, FullObjectIsOneLineWithoutWhiteSpaceBetweenElements) {
    Ref<Sample> s = FilledSample();
    std::string text = SerializableObject::SaveToString(s.Get()).GetString();
    // The password holds line breaks, yet the output may have none: breaks inside texts have to be
    // written in an escaped form.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.find("> <"), std::string::npos) << text;
    EXPECT_NE(text.find("<Enabled>true</Enabled>"), std::string::npos) << text;
    EXPECT_NE(text.find("Count=\"-42\""), std::string::npos) << text;
    EXPECT_NE(text.find("Start=\"2024-03-05\""), std::string::npos) << text;
    EXPECT_NE(text.find("<Size>4294967295</Size>"), std::string::npos) << text;
    EXPECT_NE(text.find("<At>07:30:00</At>"), std::string::npos) << text;
    // Non-ASCII text is written as UTF-8 bytes.
    EXPECT_NE(text.find("Grüße – 日本語 🎉"), std::string::npos) << text;
}

// Takes the path of a document kept as bytes: save to a string, turn it into a buffer, load from
// the buffer with its exact count.
TEST(XmlDocument, RoundTripThroughBufferAndBytes) {
    Ref<Sample> s = FilledSample();
    Ref<Buffer<unsigned char>> bytes = SerializableObject::ToBytes(SerializableObject::SaveToString(s.Get()));
    ASSERT_TRUE(bytes);
    EXPECT_NE(bytes->GetData()[bytes->GetCount() - 1], 0);  // no terminating NUL
    Ref<Sample> back = new Sample();
    ASSERT_TRUE(SerializableObject::LoadFromBuffer(bytes->GetData(), bytes->GetCount(), back));
    ExpectSameFields(*s, *back);
}

TEST(XmlDocument, RoundTripThroughStringWithoutDeclaration) {
    Ref<Sample> s = FilledSample();
    // CloneByXml saves the first object and loads the text into the second, so the caller supplies
    // the empty target.
    Ref<Sample> back = SerializableObject::CloneByXml(s.Get(), Ref<Sample>(new Sample()));
    ASSERT_TRUE(back);
    ExpectSameFields(*s, *back);
}

TEST(XmlDocument, RoundTripThroughFile) {
    TempRoot root;
    Ref<Sample> s = FilledSample();
    std::string path = root / "dir with space/sample é.xml";
    // SaveToFile does not create folders, as SaveReportsAFailedWrite shows, so the folder is made
    // first.
    std::filesystem::create_directories(root / "dir with space");
    ASSERT_TRUE(SerializableObject::SaveToFile(path.c_str(), s.Get()));

    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    // The stream is opened in binary so that the bytes compare exactly: the file holds what
    // SaveToString gives, with nothing added.
    EXPECT_EQ(content.str(), SerializableObject::SaveToString(s.Get()).GetString());

    Ref<Sample> back = new Sample();
    ASSERT_TRUE(SerializableObject::LoadFromFile(path.c_str(), back));
    ExpectSameFields(*s, *back);

    Ref<Sample> wide = new Sample();
    // The overload for wide paths has to reach the same file, including the "é" in its name.
    ASSERT_TRUE(SerializableObject::LoadFromFile(FromUtf8(path.c_str()).GetString(), wide));
    ExpectSameFields(*s, *wide);
}

// A missing folder must make both ways of saving return false, by path and through a File object.
// The last case uses a folder that exists, which proves that the File form can succeed.
TEST(XmlDocument, SaveReportsAFailedWrite) {
    TempRoot root;
    Empty e;
    std::string missingDir = root / "no/such/folder/x.xml";
    EXPECT_FALSE(SerializableObject::SaveToFile(missingDir.c_str(), &e));
    Ref<FileSystem::File> file = new FileSystem::File(FromUtf8(missingDir.c_str()).GetString());
    EXPECT_FALSE(SerializableObject::SaveToFileObject(file, &e));

    std::string good = root / "ok.xml";
    file = new FileSystem::File(FromUtf8(good.c_str()).GetString());
    EXPECT_TRUE(SerializableObject::SaveToFileObject(file, &e));
    EXPECT_TRUE(std::filesystem::exists(good));
}

TEST(XmlDocument, LoadFromHandWrittenFile) {
    TempRoot root;
    std::string path = root / "hand.xml";
    {
        // The inner block closes the stream, so the text is on disk before it is loaded. The
        // document has what hand-made files tend to have: a byte order mark, CR LF line ends,
        // indentation and a comment.
        std::ofstream out(path, std::ios::binary);
        out << "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
               "<Sample Count=\"3\">\r\n"
               "  <!-- indented by hand -->\r\n"
               "  <Name>Caf\xC3\xA9</Name>\r\n"
               "  <Args><Arg>a</Arg><Arg>b</Arg></Args>\r\n"
               "</Sample>\r\n";
    }
    Ref<Sample> s = new Sample();
    ASSERT_TRUE(SerializableObject::LoadFromFile(path.c_str(), s));
    EXPECT_EQ(s->count, 3);
    EXPECT_TRUE(s->name == L"Café");
    // The indentation and the comment between elements do not disturb the path lookup or add
    // entries to the list.
    ASSERT_EQ(s->args.GetCount(), 2u);
    EXPECT_TRUE(s->args[1] == L"b");
}

// Goes through the stages at which a load can fail: no file, a text that does not parse, a
// document without a root element, and an object whose own Load returns false.
TEST(XmlDocument, LoadFailures) {
    TempRoot root;
    Ref<Sample> s = new Sample();
    std::string missing = root / "missing.xml";
    EXPECT_FALSE(SerializableObject::LoadFromFile(missing.c_str(), s));

    std::string broken = root / "broken.xml";
    // The unnamed stream is closed at the end of the statement, so the next line reads the
    // complete file.
    std::ofstream(broken) << "<Sample><Name>x</Sample>";
    EXPECT_FALSE(SerializableObject::LoadFromFile(broken.c_str(), s));

    // A buffer that does not parse leaves the object untouched.
    s->name = L"kept";
    const char bad[] = "<Sample><Name>changed</Name>";
    // sizeof counts the closing NUL, which is taken off to pass the length of the text alone.
    EXPECT_FALSE(SerializableObject::LoadFromBuffer(bad, sizeof bad - 1, s));
    EXPECT_TRUE(s->name == L"kept");

    const char noRoot[] = "<?xml version=\"1.0\"?>";
    EXPECT_FALSE(SerializableObject::LoadFromBuffer(noRoot, sizeof noRoot - 1, s));

    // A Load that fails gives null (the object may be partly filled).
    s->loadResult = false;
    const char good[] = "<Sample><Name>partly</Name></Sample>";
    EXPECT_FALSE(SerializableObject::LoadFromBuffer(good, sizeof good - 1, s));
}

// A root element is accepted under the name of the class or of one it derives from, in any letter
// case. "Samples" shows that a matching beginning is not enough, and "Empty" that a sibling class
// with the same base is refused.
TEST(XmlDocument, CanLoadAcceptsOwnBaseAndRootNames) {
    struct Row {
        const char* root;
        bool loads;
    } rows[] = {
        {"Sample", true}, {"sample", true}, {"SerializableObject", true}, {"Object", true},
        {"OBJECT", true}, {"Empty", false}, {"Samples", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.root);
        std::string xml = std::string("<") + row.root + "><Count>5</Count></" + row.root + ">";
        Ref<Sample> s = LoadText(xml);
        EXPECT_EQ(static_cast<bool>(s), row.loads);
        if (s) {
            // Count is read back to show that the fields load under a base class name too.
            EXPECT_EQ(s->count, 5);
        }
    }
}

TEST(XmlFields, ElementWinsOverAttribute) {
    // Each field is present twice, with different values, so the result tells which one was read.
    Ref<Sample> both = LoadText("<Sample Name=\"attr\" Count=\"1\"><Name>elem</Name><Count>2</Count></Sample>");
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->name == L"elem");
    EXPECT_EQ(both->count, 2);

    // The attribute stands in when no child element has the name, also for fields that Save writes
    // as elements.
    Ref<Sample> attrOnly = LoadText("<Sample Name=\"attr\" Enabled=\"yes\" Size=\"9\"/>");
    ASSERT_TRUE(attrOnly);
    EXPECT_TRUE(attrOnly->name == L"attr");
    EXPECT_TRUE(attrOnly->enabled);
    EXPECT_EQ(attrOnly->size, 9u);

    // An element's text is what XML says it is: its pieces of text and CDATA
    // joined, comments and instructions left out (the first child alone used
    // to be read, so a comment first gave the default). An element that holds
    // no text gives the default, even when an attribute of the name exists.
    struct Row {
        const char* what;
        std::string text;
        std::wstring name;
    } rows[] = {
        {"a comment first", "<Sample Name=\"attr\"><Name><!-- c -->x</Name></Sample>", L"x"},
        {"a comment inside", "<Sample><Name>First half<!-- a note --> second half</Name></Sample>",
         L"First half second half"},
        {"an instruction and CDATA", "<Sample><Name>a<?pi x?>b<![CDATA[<c>]]>d</Name></Sample>", L"ab<c>d"},
        {"no text", "<Sample Name=\"attr\"><Name><!-- c --></Name></Sample>", L"default-name"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Ref<Sample> read = LoadText(row.text);
        ASSERT_TRUE(read);
        EXPECT_EQ(std::wstring(read->name.GetString()), row.name);
    }
}

TEST(XmlFields, EmptyTextReadsAsDefault) {
    // Written with an empty text, the element prints empty and reads back as
    // the default.
    Ref<Sample> s = new Sample();
    s->name = L"";
    std::string text = SerializableObject::SaveToString(s.Get()).GetString();
    EXPECT_NE(text.find("<Name></Name>"), std::string::npos) << text;
    Ref<Sample> back = LoadText(text);
    ASSERT_TRUE(back);
    // An empty text therefore does not survive a round trip in a field whose default is not empty;
    // the password keeps its emptiness because its default is empty.
    EXPECT_TRUE(back->name == L"default-name");

    // The short form and the open-and-close form both count as empty, for numbers and booleans as
    // well as for texts.
    Ref<Sample> empty = LoadText("<Sample><Name/><Count></Count><Enabled/><Size/></Sample>");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->name == L"default-name");
    EXPECT_EQ(empty->count, -1);
    EXPECT_FALSE(empty->enabled);
    EXPECT_EQ(empty->size, 7u);
}

// Yes, true and 1, or no, false and 0, are accepted, the words in any letter case. Anything else
// gives the default, including "2" and " yes", whose leading blank is not trimmed. The recognised
// rows have a default opposite to the expected result, so falling back to it would be noticed.
TEST(XmlFields, BooleanSpellings) {
    struct Row {
        const char* text;
        bool def;
        bool expected;
    } rows[] = {
        {"yes", false, true},  {"Yes", false, true},   {"TRUE", false, true}, {"true", false, true},
        {"1", false, true},    {"no", true, false},    {"False", true, false}, {"0", true, false},
        {"on", false, false},  {"on", true, true},     {"", true, true},      {"", false, false},
        {"2", true, true},     {" yes", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("[") + row.text + "] default " + (row.def ? "true" : "false"));
        std::string xml = std::string("<R><B>") + row.text + "</B></R>";
        Doc d(xml.c_str());
        EXPECT_EQ(XmlReadBool(d.Root(), "B", row.def), row.expected);
    }
    Doc d("<R/>");
    EXPECT_TRUE(XmlReadBool(d.Root(), "Missing", true));

    TiXmlElement e("E");
    XmlSetAttributeBool(&e, "A", true);
    XmlWriteBool(&e, "B", false);
    // Of the accepted spellings, the writers use true and false.
    EXPECT_STREQ(e.Attribute("A"), "true");
    EXPECT_STREQ(e.FirstChildElement("B")->GetText(), "false");
}

// Reading stops at the first character that does not fit a decimal number. Text without digits
// gives 0, not the default; the default 99 is kept for empty, missing or undecodable text. The two
// widths share their bits: "-5" read as unsigned is 4294967296 - 5 = 4294967291, and "4294967295"
// read as signed is -1 instead of being held at the maximum. "0x10" stops at the x and gives 0.
TEST(XmlFields, NumbersParseLikeTheRuntime) {
    struct Row {
        const char* text;
        int32_t asLong;
        uint32_t asULong;
    } rows[] = {
        {"12abc", 12, 12},   {"abc", 0, 0},          {"-5", -5, 4294967291u}, {"  42", 42, 42},
        {"+7", 7, 7},        {"2147483647", 2147483647, 2147483647u},          {"4294967295", -1, 4294967295u},
        {"0x10", 0, 0},
        // Text beyond ASCII reads up to it, as the runtime's wide readers do.
        {"7\xC3\xA9", 7, 7},  {"\xC3\xA9" "7", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::string xml = std::string("<R><N>") + row.text + "</N></R>";
        Doc d(xml.c_str());
        EXPECT_EQ(XmlReadLong(d.Root(), "N", 99), row.asLong);
        EXPECT_EQ(XmlReadULong(d.Root(), "N", 99), row.asULong);
    }
    Doc d("<R U=\"18446744073709551615\" F=\"2.5x\" N=\"\"/>");
    EXPECT_EQ(XmlReadUInt64(d.Root(), "U", 1), 18446744073709551615ull);
    EXPECT_EQ(XmlReadFloat(d.Root(), "F", 1.0f), 2.5f);
    EXPECT_EQ(XmlReadLong(d.Root(), "N", 99), 99);  // an empty text gives the default
    EXPECT_EQ(XmlReadLong(d.Root(), "Missing", 99), 99);
    // A text that is no valid UTF-8 reads as none at all: the default.
    TiXmlElement bad("R");
    // The byte C3 begins a two-byte sequence that never ends, so the whole text is refused, digits
    // included. "G" has a complete character after the number and is read up to it.
    bad.SetAttribute("N", "5\xC3");
    bad.SetAttribute("F", "2.5\xC3");
    bad.SetAttribute("G", "1.5\xC3\xA9");
    EXPECT_EQ(XmlReadLong(&bad, "N", 99), 99);
    EXPECT_EQ(XmlReadULong(&bad, "N", 99), 99u);
    EXPECT_EQ(XmlReadUInt64(&bad, "N", 1), 1u);
    EXPECT_EQ(XmlReadFloat(&bad, "F", 1.0f), 1.0f);
    EXPECT_EQ(XmlReadFloat(&bad, "G", 1.0f), 1.5f);

    TiXmlElement e("E");
    // Written as a subtraction because 2147483648 does not fit an int.
    XmlSetAttributeLong(&e, "L", -2147483647 - 1);
    XmlSetAttributeULong(&e, "U", 4294967295u);
    XmlSetAttributeUInt64(&e, "Q", 18446744073709551615ull);
    EXPECT_STREQ(e.Attribute("L"), "-2147483648");
    EXPECT_STREQ(e.Attribute("U"), "4294967295");
    EXPECT_STREQ(e.Attribute("Q"), "18446744073709551615");
}

TEST(XmlFields, FloatsReadBackExactly) {
    // The values sit where float text tends to fail: the largest float, the smallest normal one,
    // the smallest above zero, and 16777217, which a float cannot hold and stores as 16777216.
    const float values[] = {0.0f, 0.1f, 1.0f / 3.0f, -2.5f, 16777217.0f, 1e-30f, 3.4028235e38f, 1.17549435e-38f,
                            1e-45f, 123456.789f};
    for (float v : values) {
        SCOPED_TRACE(v);
        TiXmlElement e("E");
        XmlSetAttributeFloat(&e, "F", v);
        XmlWriteFloat(&e, "G", v);
        // The default 42 is not among the values, so a text that could not be read cannot pass for
        // a right answer.
        EXPECT_EQ(XmlReadFloat(&e, "F", 42.0f), v) << e.Attribute("F");
        EXPECT_EQ(XmlReadFloat(&e, "G", 42.0f), v);
    }
}

// The text of a float: its shortest text when that reads back (through a
// double, as the readers read it) as the same float, else the shortest text
// of the widened value. Written here with the C library's parser, over edge
// values and a spread of bit patterns, so that a faster way to the same
// choice cannot change a byte of what is written.
std::string ReferenceFloatText(float value) {
    char buffer[64];
    // to_chars gives the shortest digits that identify the float and adds no NUL, so the string is
    // built from the end pointer.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // Reading through a double rounds twice and can end on a neighbouring float, hence the check.
    // NaN differs from itself and could not pass it, so the second condition lets its text
    // through.
    if (static_cast<float>(strtod(text.c_str(), nullptr)) == value || value != value) return text;
    // The shortest text of the widened value reads back as exactly that double, and narrowing it
    // returns the float it came from.
    result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value));
    return std::string(buffer, result.ptr);
}

TEST(XmlFields, FloatTextIsTheShortestThatReadsBack) {
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 1.0f / 3.0f, 16777217.0f, 1e-30f, 3.4028235e38f,
                                 -3.4028235e38f, 1.17549435e-38f, 1.1754942e-38f, 1e-45f, -1e-45f, 123456.789f,
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(), 0.5f, 100.0f, 12.345f};
    // A fixed seed gives the same patterns on each run, so a failure can be repeated.
    std::mt19937 bits(48);
    for (int i = 0; i < 200000; ++i) {
        uint32_t pattern = static_cast<uint32_t>(bits());
        float value;
        // Copies the bits unchanged, so a pattern may also be an infinity, a NaN or a value below
        // the normal range.
        memcpy(&value, &pattern, sizeof value);
        values.push_back(value);
    }
    int mismatches = 0;
    for (float v : values) {
        TiXmlElement e("E");
        XmlSetAttributeFloat(&e, "F", v);
        std::string expected = ReferenceFloatText(v);
        // The counter goes up only when the texts differ, as the right side of && is skipped
        // otherwise. Ten mismatches are printed and the rest are counted.
        if (expected != e.Attribute("F") && ++mismatches <= 10)
            ADD_FAILURE() << "value " << expected << " written as " << e.Attribute("F");
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(XmlFields, WhiteSpaceInTextsIsKeptExactly) {
    // A hand-written document: white space inside texts stays as written.
    Doc d("<R><A>  lead and trail  </A><B>a   b\tc</B><C>\n x \n</C></R>");
    EXPECT_TRUE(XmlReadString(d.Root(), "A", L"") == L"  lead and trail  ");
    EXPECT_TRUE(XmlReadString(d.Root(), "B", L"") == L"a   b\tc");
    EXPECT_TRUE(XmlReadString(d.Root(), "C", L"") == L"\n x \n");

    // Texts of blanks only, too: the parser would drop them as plain text.
    const char* texts[] = {"  p  w  ", "line1\nline2", "\ttab\t", "a\r\nb", " ", "   ", "\t\n", "\r\n"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        Ref<Sample> s = new Sample();
        // Each text makes the trip twice, here as an element's text and below as an attribute.
        s->password = FromUtf8(t);
        Ref<Sample> back = SerializableObject::CloneByXml(s.Get(), Ref<Sample>(new Sample()));
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->password == s->password) << "[" << back->password.ToUtf8().GetString() << "]";

        TiXmlElement e("E");
        XmlSetAttributeString(&e, "A", FromUtf8(t));
        TiXmlDocument doc;
        // The document deletes the nodes linked into it, so it gets a copy on the heap and not the
        // local element.
        doc.LinkEndChild(e.Clone());
        TiXmlPrinter printer;
        doc.Accept(&printer);
        Doc reparsed(printer.CStr());
        // "def" differs from all the texts, so an attribute that was dropped is not mistaken for
        // one kept.
        EXPECT_TRUE(XmlReadString(reparsed.Root(), "A", L"def") == FromUtf8(t)) << printer.CStr();
    }
}

// Wide texts are stored as UTF-8 and converted back on reading. The emoji takes four bytes, which
// shows that characters beyond U+FFFF survive both directions. The UTF-8 pair takes and returns
// the bytes directly.
TEST(XmlFields, NonAsciiTextsAndAttributes) {
    TiXmlElement e("E");
    XmlSetAttributeString(&e, "A", L"Ärger ñ 中文 \U0001F600");
    XmlWriteString(&e, "T", L"Ωmega ✓");
    XmlWriteUtf8String(&e, "U", TString<char>("b\xC3\xA4r"));
    EXPECT_STREQ(e.Attribute("A"), "\xC3\x84rger \xC3\xB1 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80");
    EXPECT_TRUE(XmlReadString(&e, "A", L"") == L"Ärger ñ 中文 \U0001F600");
    EXPECT_TRUE(XmlReadString(&e, "T", L"") == L"Ωmega ✓");
    EXPECT_STREQ(XmlReadUtf8String(&e, "U", TString<char>("")).GetString(), "b\xC3\xA4r");
}

TEST(XmlFields, WriteCharsWithoutNameAppendsTextToTheNode) {
    TiXmlElement e("E");
    // With a null name no child is made: the text goes into the node itself, and that node is
    // returned. With a name, as below, the new child is returned. The readers treat a null name in
    // the same way.
    EXPECT_EQ(XmlWriteChars(&e, nullptr, "body"), &e);
    EXPECT_STREQ(e.GetText(), "body");
    EXPECT_TRUE(XmlReadString(&e, nullptr, L"") == L"body");
    TiXmlNode* child = XmlWriteString(&e, "Child", L"c");
    ASSERT_NE(child, nullptr);
    EXPECT_STREQ(child->Value(), "Child");
    EXPECT_EQ(XmlAddElement(&e, "Bare")->FirstChild(), nullptr);
}

// One tree for the path tests, built so that a search going too far is seen: a B nested inside the
// first B, another element and a comment between the Programs, and a Program under E that belongs
// to no searched list.
class FindTest : public ::testing::Test {
protected:
    FindTest()
        : d("<A x=\"ax\"><B id=\"1\"><C id=\"c1\"/><B id=\"inner\"/></B><D/><B id=\"2\"/>"
            "<Programs><Program id=\"p1\"/><Other/><Program id=\"p2\"/><!-- note --><Program id=\"p3\"/></Programs>"
            "<E><Program id=\"elsewhere\"/></E></A>") {}
    // Turns a node into short text for comparison: its id, its tag name when it has none, "#" and
    // the value for a node that is not an element, "(none)" for null.
    static std::string Id(TiXmlNode* n) {
        if (!n) return "(none)";
        TiXmlElement* e = n->ToElement();
        if (!e) return std::string("#") + n->Value();
        const char* id = e->Attribute("id");
        return id ? id : e->Value();
    }
    Doc d;
};

// A path starts among the children of the given element, but its first part may also name that
// element itself: "B" and "A/B" find the same node. The first match is taken and deeper levels are
// not searched. A leading slash makes an empty first part, which matches nothing.
TEST_F(FindTest, FindElementPaths) {
    struct Row {
        const char* path;
        const char* expected;
    } rows[] = {
        {"B", "1"},      {"A/B", "1"},        {"B/C", "c1"},  {"A/B/C", "c1"},  {"A", "A"},
        {"/B", "(none)"}, {"/A/B", "(none)"}, {"", "(none)"}, {"X", "(none)"}, {"B/X", "(none)"},
        {"Programs/Program", "p1"}, {"D", "D"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(Id(XmlFindElement(d.Root(), row.path)), row.expected);
    }
    EXPECT_EQ(XmlFindElement(d.Root(), nullptr), nullptr);
    EXPECT_EQ(XmlFindElement(nullptr, "B"), nullptr);
}

TEST_F(FindTest, FindElementsListsSameNamedSiblings) {
    // Uses the list without a null check: a search that finds nothing, or starts from null, has to
    // return an empty list.
    auto ids = [](Ref<SimplePtrArray<TiXmlNode>> list) {
        std::string out;
        for (uint32_t i = 0; i < list->GetCount(); ++i) out += (i ? "," : "") + Id((*list)[i]);
        return out;
    };
    TiXmlElement* programs = XmlFindElement(d.Root(), "Programs");
    ASSERT_NE(programs, nullptr);
    EXPECT_EQ(ids(XmlFindElements(programs, "Programs/Program")), "p1,p2,p3");
    EXPECT_EQ(ids(XmlFindElements(programs, "Program")), "p1,p2,p3");
    // The nested B with the id "inner" is left out, since the list runs along the siblings of the
    // first match.
    EXPECT_EQ(ids(XmlFindElements(d.Root(), "B")), "1,2");
    EXPECT_EQ(ids(XmlFindElements(d.Root(), "/B")), "");
    EXPECT_EQ(ids(XmlFindElements(d.Root(), "Missing")), "");
    EXPECT_EQ(ids(XmlFindElements(nullptr, "B")), "");
    // Without a path: the first child element and every later sibling node.
    EXPECT_EQ(ids(XmlFindElements(programs, nullptr)), "p1,Other,p2,# note ,p3");
}

TEST_F(FindTest, AttributeFallbackUsesTheWholePath) {
    EXPECT_TRUE(XmlReadString(d.Root(), "x", L"def") == L"ax");
    // The root does have x, so trying the last part of the path on it would give "ax". The
    // fallback asks for an attribute named "B/x", and there is none.
    EXPECT_TRUE(XmlReadString(d.Root(), "B/x", L"def") == L"def");
    EXPECT_TRUE(XmlReadString(nullptr, "x", L"def") == L"def");
}

// The path finds the first I, and from there the siblings are taken whatever their name, so J adds
// "two". Elements without text of their own are passed over, including the one that holds K, and
// blanks around " three " stay.
TEST(XmlFields, ReadStringsTakesEveryLaterSiblingWithText) {
    Doc d("<R><L><I>one</I><I/><J>two</J><I><K/></I><I> three </I></L><Empty><I/></Empty></R>");
    TStrings<wchar_t> def(L"fallback");
    TStrings<wchar_t> got = XmlReadStrings(d.Root(), "L/I", def);
    ASSERT_EQ(got.GetCount(), 3u);
    EXPECT_TRUE(got[0] == L"one");
    EXPECT_TRUE(got[1] == L"two");
    EXPECT_TRUE(got[2] == L" three ");

    TStrings<wchar_t> none = XmlReadStrings(d.Root(), "Empty/I", def);
    // Comparing the item pointers shows that the default comes back sharing its storage. Here the
    // path does match an element, but one without text, which counts as nothing found.
    EXPECT_EQ(none.GetItems(), def.GetItems());  // the default list itself
    EXPECT_EQ(XmlReadStrings(d.Root(), "Missing", def).GetItems(), def.GetItems());
}

TEST(XmlFields, DatesAndTimesAsText) {
    TiXmlElement e("E");
    CDateTime day(5, 3, 2024, 0, 0, 0, true);
    XmlWriteDateTime(&e, "D", day, L"%Y-%m-%d");
    // 784111777 is 6 November 1994, 08:49:37 UTC. The format is the one from the HTTP date tests,
    // here taken through an attribute and back.
    XmlSetAttributeDateTime(&e, "H", CDateTime(static_cast<uint64_t>(784111777)), L"%a, %#d %b %Y %H:%M:%S GMT");
    XmlWriteDateTime(&e, "Open", CDateTime::MaxValue(), L"%Y-%m-%d");
    EXPECT_STREQ(e.FirstChildElement("D")->GetText(), "2024-03-05");
    EXPECT_STREQ(e.Attribute("H"), "Sun, 6 Nov 1994 08:49:37 GMT");

    EXPECT_EQ(XmlReadDateTime(&e, "D", CDateTime(), L"%Y-%m-%d").GetValue(), day.GetValue());
    EXPECT_EQ(XmlReadDateTime(&e, "H", CDateTime(), L"%a, %#d %b %Y %H:%M:%S GMT").GetValue(), 784111777u);
    // An open end date is written empty and reads back as the default.
    EXPECT_EQ(XmlReadDateTime(&e, "Open", CDateTime::MaxValue(), L"%Y-%m-%d").GetValue(),
              CDateTime::MaxValue().GetValue());
    XmlWriteString(&e, "T", L"23:59:59");
    // 23:59:59 is 86399 seconds; the default 5 is far from it, so the two outcomes cannot be
    // confused.
    EXPECT_EQ(XmlReadTime(&e, "T", CTime(5), L"%H:%M:%S").GetValue(), 86399);
    EXPECT_EQ(XmlReadTime(&e, "Missing", CTime(5), L"%H:%M:%S").GetValue(), 5);
}

}  // namespace
