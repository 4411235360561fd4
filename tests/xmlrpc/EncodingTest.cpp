// Values of every kind encoded and decoded, the client decoders' defaults and
// the strict decoders' empty results, and the exchange with Python's own
// XML-RPC codec in both directions.
#include "RpcTestSupport.h"
#include "net/xmlrpc/Connector.h"
#include "net/xmlrpc/Encoding.h"
#include "remote/ConfigTypes.h"
#include "remote/StatusTypes.h"
#include "remote/SystemTypes.h"

using namespace Net::XMLRPC;
using rpctest::Doc;
using rpctest::Text;

namespace {

// The value as it would arrive: written into "value" and read back.
Ref<Value> Travel(Ref<Value> sent) {
    // One element stands for the wire: Save fills it and Load reads the same tree, so this helper
    // needs no document text and no connection. The tests compare a value before and after this
    // trip, because the two hold their text in different forms.
    TiXmlElement element("value");
    sent->Save(&element);
    Ref<Value> received = new Value();
    received->Load(&element);
    return received;
}

// Feeds the decoders XML written by hand, so the tests can use forms other than what the encoders
// here are seen to write, such as "i4" or bare text. The root must be the "value" element itself.
// The Doc ends with this function while the value lives on, so the tests also rely on Load keeping
// nothing that lives only as long as the document.
Ref<Value> Received(const char* valueXml) {
    Doc doc(valueXml);
    Ref<Value> value = new Value();
    value->Load(doc.Root());
    return value;
}

// Two characters of three UTF-8 bytes each (U+65E5 and U+672C), outside ASCII and Latin-1, so a
// conversion that narrows to one byte shows up. Written as escapes, the bytes do not depend on the
// encoding of the source.
const char* const kJapanese = "\xe6\x97\xa5\xe6\x9c\xac";

}  // namespace

TEST(XmlRpcEncoding, PrimitivesAndStringsTravel) {
    // A value fresh from an encoder holds the bare text and its type apart: "-5" and "int". Once
    // loaded from an element, its text includes the type's own element, as the object test below
    // shows.
    EXPECT_EQ(Text(IntToValue(-5)->GetText()), "-5");
    EXPECT_EQ(Text(IntToValue(-5)->GetType()), "int");
    EXPECT_EQ(Text(BoolToValue(true)->GetText()), "1");
    EXPECT_EQ(Text(BoolToValue(false)->GetType()), "boolean");

    // The smallest int is written as a subtraction because 2147483648 does not fit an int:
    // -2147483648 would have a wider type, and the list in the for would no longer have one
    // element type.
    for (int n : {0, -5, 2147483647, -2147483647 - 1}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ValueToInt(Travel(IntToValue(n)))->Get(), n);
    }
    EXPECT_TRUE(ValueToBool(Travel(BoolToValue(true)))->Get());
    EXPECT_FALSE(ValueToBool(Travel(BoolToValue(false)))->Get());

    // Each text can be lost in its own way: the empty one by becoming null, the Japanese one in
    // the conversion to wide characters, the one with markup in the escaping, and the spaced one
    // if the parser trimmed or joined blanks.
    for (const char* s : {"", "plain", kJapanese, "a <b> & \"c\"", "  spaced  "}) {
        SCOPED_TRACE(s);
        Ref<Value> arrived = Travel(StringToValue(FromUtf8(s)));
        EXPECT_EQ(Text(*Strict::ValueToString(arrived)), s);
    }
}

TEST(XmlRpcEncoding, StringListsKeepOrderEmptinessAndWideText) {
    TStrings<wchar_t> empty;
    // An empty list still writes its "data" element. It has to come back as a list with no items
    // and not as null, so the pointer is asserted before the count is read.
    EXPECT_EQ(Text(StringsToValue(empty)->GetText()), "<array><data /></array>");
    Ref<TStrings<wchar_t>> none = ValueToStrings(Travel(StringsToValue(empty)));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->GetCount(), 0u);

    TStrings<wchar_t> list;
    list.Add(FromUtf8("a"));
    // The empty item stands in the middle on purpose: if it were dropped, the count would be 2 and
    // the Japanese text would move to index 1.
    list.Add(FromUtf8(""));
    list.Add(FromUtf8(kJapanese));
    Ref<TStrings<wchar_t>> back = ValueToStrings(Travel(StringsToValue(list)));
    ASSERT_EQ(back->GetCount(), 3u);
    EXPECT_EQ(Text((*back)[0]), "a");
    EXPECT_EQ(Text((*back)[1]), "");
    EXPECT_EQ(Text((*back)[2]), kJapanese);

    // A "value" without a "string" child is an empty item in its place.
    Ref<TStrings<wchar_t>> holes = ValueToStrings(Received(
        "<value><array><data><value><string>x</string></value><value><int>1</int></value>"
        "<value><string>y</string></value></data></array></value>"));
    ASSERT_EQ(holes->GetCount(), 3u);
    EXPECT_EQ(Text((*holes)[1]), "");
    EXPECT_EQ(Text((*holes)[2]), "y");
}

TEST(XmlRpcEncoding, ObjectsTravelAsTheirDocumentInAString) {
    Kestrevane::DaemonStatus status;
    status.State = 4;
    Ref<Value> value = ObjectToValue(&status);
    EXPECT_EQ(Text(value->GetType()), "string");
    // Here the object's document is still plain text. It is escaped only when it is placed in the
    // "string" element, which is the form checked after the trip.
    EXPECT_EQ(Text(value->GetText()), "<DaemonStatus State=\"4\"><Children /></DaemonStatus>");

    Ref<Value> arrived = Travel(value);
    EXPECT_EQ(Text(arrived->GetText()),
              "<string>&lt;DaemonStatus State=&quot;4&quot;&gt;&lt;Children /&gt;&lt;/DaemonStatus&gt;</string>");
    // Decoding takes two steps: the "string" content is unescaped to give back the document, and
    // that document is then read into a new object.
    Ref<Kestrevane::DaemonStatus> back = ValueToObject<Kestrevane::DaemonStatus>(arrived);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->State, 4u);
}

// Every row goes through all the decoders, though at most one or two of them fit its value. A row
// therefore also states the defaults of the others: 21600 for the timeout of a Config, -1 for an
// int and false for a boolean. A new row must fill in all three.
TEST(XmlRpcEncoding, ClientDecodersNeverGiveNullForAValue) {
    struct Row {
        const char* value;
        uint32_t timeout;  // of the Config decoded
        int number;
        bool flag;
    } rows[] = {
        {"<value><int>9</int></value>", 21600, 9, false},
        {"<value><i4>9</i4></value>", 21600, -1, false},
        {"<value><int></int></value>", 21600, -1, false},
        {"<value><boolean>TRUE</boolean></value>", 21600, -1, true},
        {"<value><boolean>no</boolean></value>", 21600, -1, false},
        {"<value><boolean>2</boolean></value>", 21600, -1, false},
        {"<value>bare text</value>", 21600, -1, false},
        {"<value><string>&lt;Config&gt;&lt;AccountTimeout&gt;5&lt;/AccountTimeout&gt;&lt;/Config&gt;</string></value>",
         5, -1, false},
        {"<value><string>&lt;UserAccount/&gt;</string></value>", 21600, -1, false},
        {"<value><struct/></value>", 21600, -1, false},
    };
    // Some rows look decodable and are not: "i4" gives -1 because only "int" is read as a number,
    // the boolean "2" gives false, and a well-formed UserAccount document gives a default Config
    // with 21600. "TRUE" does count as true.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        Ref<Value> value = Received(row.value);
        Ref<Kestrevane::Config> config = ValueToObject<Kestrevane::Config>(value);
        ASSERT_TRUE(config);
        EXPECT_EQ(config->AccountTimeout, row.timeout);
        ASSERT_TRUE(ValueToInt(value));
        EXPECT_EQ(ValueToInt(value)->Get(), row.number);
        ASSERT_TRUE(ValueToBool(value));
        EXPECT_EQ(ValueToBool(value)->Get(), row.flag);
        // For arrays and lists only the presence of a result is checked, not what it holds.
        ASSERT_TRUE(ValueToArray<Kestrevane::DriveInfo>(value));
        ASSERT_TRUE(ValueToStrings(value));
    }
    // A missing value is different from one that does not decode: a null Ref does give null, so a
    // caller can still tell that nothing was there.
    EXPECT_FALSE(ValueToInt(Ref<Value>()));
    EXPECT_FALSE(ValueToObject<Kestrevane::Config>(Ref<Value>()));
    EXPECT_FALSE(ValueToStrings(Ref<Value>()));
}

// Null instead of a default lets a caller tell a wrong argument from a real one: a default of -1
// could also have been sent as a number.
TEST(XmlRpcEncoding, StrictDecodersGiveNothingWhereTheValueDoesNotDecode) {
    Ref<Value> number = Received("<value><int>9</int></value>");
    Ref<Value> config = Travel(ObjectRefToValue(Ref<Kestrevane::Config>(new Kestrevane::Config())));
    // A well-formed object document of the wrong class. It fails as a Config for another reason
    // than the int, which is no string at all, or the cut "<Config", which does not parse.
    Ref<Value> account = Travel(ObjectRefToValue(Ref<Kestrevane::UserAccount>(new Kestrevane::UserAccount())));
    Ref<Value> list = Travel(StringsToValue(TStrings<wchar_t>(L"x")));

    EXPECT_EQ(Strict::ValueToInt(number)->Get(), 9);
    EXPECT_FALSE(Strict::ValueToInt(config));
    EXPECT_FALSE(Strict::ValueToInt(Received("<value><i4>9</i4></value>")));
    EXPECT_FALSE(Strict::ValueToBool(number));
    EXPECT_TRUE(Strict::ValueToObject<Kestrevane::Config>(config));
    EXPECT_FALSE(Strict::ValueToObject<Kestrevane::Config>(account));
    EXPECT_FALSE(Strict::ValueToObject<Kestrevane::Config>(number));
    EXPECT_FALSE(Strict::ValueToObject<Kestrevane::Config>(Received("<value><string>&lt;Config</string></value>")));
    EXPECT_FALSE(Strict::ValueToObject<Kestrevane::Config>(Ref<Value>()));
    EXPECT_EQ(Strict::ValueToStrings(list)->GetCount(), 1u);
    EXPECT_FALSE(Strict::ValueToStrings(number));
    EXPECT_FALSE(Strict::ValueToString(number));
}

TEST(XmlRpcEncoding, ArraysSkipItemsOfAnotherClass) {
    Ref<ObjArray<Ref<Kestrevane::DriveInfo>>> drives = ValueToArray<Kestrevane::DriveInfo>(Received(
        "<value><array><data>"
        "<value><string>&lt;DriveInfo Name=\"a\"/&gt;</string></value>"
        "<value><string>&lt;FileInfo Name=\"f\"/&gt;</string></value>"
        "<value><int>3</int></value>"
        "<value><string>&lt;DriveInfo Name=\"c\" Size=\"5000000000\"/&gt;</string></value>"
        "</data></array></value>"));
    // Two of the four items remain: the FileInfo has another class and the int holds no document.
    // The result closes up, so "c" moves from place 3 to index 1, whereas a string list keeps an
    // empty item where one does not decode.
    ASSERT_EQ(drives->GetCount(), 2u);
    EXPECT_EQ(Text((*drives)[0]->Name), "a");
    EXPECT_EQ(Text((*drives)[1]->Name), "c");
    // 5000000000 is more than 32 bits hold (at most 4294967295); a size cut to 32 bits would read
    // 705032704.
    EXPECT_EQ((*drives)[1]->Size, 5000000000ull);
}

// --- exchange with Python's codec ---------------------------------------------------

TEST(XmlRpcExchange, PythonReadsOurCall) {
    nettest::TempDir dir;
    TStrings<wchar_t> list;
    list.Add(FromUtf8("a"));
    list.Add(FromUtf8(kJapanese));
    Kestrevane::DaemonStatus status;
    status.State = 7;
    Ref<Params> params = new Params();
    params->AddValue(StringToValue(FromUtf8("h\xc3\xa9llo <&>")));
    params->AddValue(IntToValue(-7));
    params->AddValue(BoolToValue(true));
    params->AddValue(StringsToValue(list));
    params->AddValue(StringsToValue(TStrings<wchar_t>()));
    params->AddValue(ObjectToValue(&status));
    params->AddValue(StringToValue(TString<wchar_t>()));
    Request call(TString<char>("Echo"), params);
    // The expected text is in Python's notation: the method name, then the tuple of parameters. It
    // shows types as well as values, so a boolean sent as an int would appear as 1 and not as
    // True. The empty list and the default string must arrive as [] and '', not drop out and shift
    // what follows.
    EXPECT_EQ(rpctest::Codec(dir, "loads", Text(call.ToXmlText())),
              "('Echo', ('héllo <&>', -7, True, ['a', '日本'], [], "
              "'<DaemonStatus State=\"7\"><Children /></DaemonStatus>', ''))");

    // A null Params must still give a document Python can load, with an empty tuple of parameters.
    Request bare(TString<char>("Logoff"), Ref<Params>());
    EXPECT_EQ(rpctest::Codec(dir, "loads", Text(bare.ToXmlText())), "('Logoff', ())");
}

TEST(XmlRpcExchange, WeReadPythonsCall) {
    nettest::TempDir dir;
    std::string text = rpctest::Codec(dir, "call");
    ASSERT_FALSE(text.empty());
    methodCall call;
    ASSERT_TRUE(LoadDocument(text.data(), text.size(), &call));
    EXPECT_EQ(Text(call.GetMethodName()), "Echo");
    Ref<Params> params = call.GetParams();
    ASSERT_TRUE(params);
    // The count is asserted before any access, since the value lambda below does no check of its
    // own. The strict decoders are used so that a parameter of the wrong type gives null and not a
    // plausible default.
    ASSERT_EQ(params->GetCount(), 9u);
    auto value = [&](uint32_t i) { return params->GetParam(i)->GetValue(); };
    EXPECT_EQ(Text(*Strict::ValueToString(value(0))), "h\xc3\xa9llo <&> \xe6\x97\xa5\xe6\x9c\xac");
    EXPECT_EQ(Strict::ValueToInt(value(1))->Get(), 5);
    EXPECT_EQ(Strict::ValueToInt(value(2))->Get(), -7);
    EXPECT_TRUE(Strict::ValueToBool(value(3))->Get());
    EXPECT_FALSE(Strict::ValueToBool(value(4))->Get());
    Ref<TStrings<wchar_t>> list = Strict::ValueToStrings(value(5));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetCount(), 3u);
    EXPECT_EQ(Text((*list)[1]), "");
    EXPECT_EQ(Text((*list)[2]), kJapanese);
    EXPECT_EQ(Strict::ValueToStrings(value(6))->GetCount(), 0u);
    Ref<Kestrevane::Config> config = Strict::ValueToObject<Kestrevane::Config>(value(7));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->AccountTimeout, 5u);
    EXPECT_EQ(Text(*Strict::ValueToString(value(8))), "");
}

TEST(XmlRpcExchange, RepliesAndFaultsBothWays) {
    nettest::TempDir dir;
    Ref<Params> params = new Params();
    params->AddValue(ObjectRefToValue(Ref<Kestrevane::UserAccount>(new Kestrevane::UserAccount())));
    Response reply(params);
    // A response has no method name, which Python shows as None in the first place. The new
    // UserAccount writes its empty fields as empty attributes.
    EXPECT_EQ(rpctest::Codec(dir, "loads", Text(reply.ToXmlText())),
              "(None, ('<UserAccount Id=\"\" Name=\"\" Domain=\"\" FullName=\"\" Comment=\"\" Flags=\"0\" />',))");

    Response fault;
    // The bytes \xe2\x80\x93 are one en dash (U+2013), so the fault text tests a wide character
    // and escaped markup together.
    fault.SetFault(new Exception(4, FromUtf8("Nope \xe2\x80\x93 <denied>")));
    EXPECT_EQ(rpctest::Codec(dir, "loads", Text(fault.ToXmlText())), "('fault', 4, 'Nope – <denied>')");

    std::string text = rpctest::Codec(dir, "fault");
    Ref<Response> theirs =
        methodResponse::Parse(new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()),
                                                        static_cast<uint32_t>(text.size())));
    ASSERT_TRUE(theirs->GetFault());
    EXPECT_EQ(theirs->GetFault()->GetFaultCode(), 12);
    // The literal is split after \xa4 because a hex escape takes every hex digit that follows:
    // with "d" joined on, it would be read as \xa4d, which does not fit a char.
    EXPECT_EQ(Text(theirs->GetFault()->GetFaultString()), "b\xc3\xa4" "d <thing>");
}

TEST(XmlRpcExchange, PythonServerEchoesEveryKindBack) {
    rpctest::RpcServer server;
    ASSERT_NE(server.port, 0);
    Connector connector(server.Url("/echo/").c_str());
    // Sends one value as the only parameter and returns the one in the reply, so each check below
    // covers encoding, the HTTP exchange and decoding in one go. The check inside is an EXPECT
    // because gtest's ASSERT macros return without a value and do not compile in a lambda that
    // returns one.
    auto echo = [&](Ref<Value> value) {
        Ref<Params> params = new Params();
        params->AddValue(value);
        Ref<Response> reply = connector.Call(new Request(TString<char>("Echo"), params));
        EXPECT_TRUE(reply && reply->GetParams() && reply->GetParams()->GetCount() == 1u);
        return reply->GetParams()->GetParam(0)->GetValue();
    };
    EXPECT_EQ(ValueToInt(echo(IntToValue(-42)))->Get(), -42);
    EXPECT_TRUE(ValueToBool(echo(BoolToValue(true)))->Get());
    EXPECT_EQ(Text(*Strict::ValueToString(echo(StringToValue(FromUtf8(kJapanese))))), kJapanese);
    TStrings<wchar_t> list;
    list.Add(FromUtf8("x"));
    list.Add(FromUtf8(kJapanese));
    Ref<TStrings<wchar_t>> back = ValueToStrings(echo(StringsToValue(list)));
    ASSERT_EQ(back->GetCount(), 2u);
    EXPECT_EQ(Text((*back)[1]), kJapanese);

    Kestrevane::SystemInfo info;
    info.Name = FromUtf8("HOST");
    info.Environment = new Kestrevane::EnvironmentVariables();
    // The value's markup is escaped twice on its way: once in the SystemInfo document and again
    // when that document goes into the "string" element. One unescaping too few or too many would
    // change "v <&> w".
    info.Environment->Add(new Kestrevane::EnvironmentVariable(FromUtf8("K"), FromUtf8("v <&> w")));
    Ref<Kestrevane::SystemInfo> copy = ValueToObject<Kestrevane::SystemInfo>(echo(ObjectToValue(&info)));
    EXPECT_EQ(Text(copy->Name), "HOST");
    ASSERT_TRUE(copy->Environment);
    ASSERT_EQ(copy->Environment->GetVariables()->GetCount(), 1u);
    EXPECT_EQ(Text((*copy->Environment->GetVariables())[0]->Value), "v <&> w");
}

// A "string" value read from a call is decoded from the string the parser
// already gave, without parsing its printed text again: every decoder gives
// what it gives from the printed text, for plain text and for the texts the
// printer does not give back unchanged (left to the parser).
TEST(XmlRpcEncoding, AStringReadFromACallDecodesAsItsPrintedText) {
    // The rows marked false include texts that change when printed and parsed again. "&amp;#x41;"
    // is first read as "&#x41;"; the printer writes that unchanged, and the next parse reads "A".
    // The string kept from the first parse would give another result there, so it is not offered.
    struct Row {
        const char* value;
        bool direct;  // decoded from the string the parser gave
    } rows[] = {
        {"<value><string>plain name</string></value>", true},
        {"<value><string>&lt;Config&gt;&lt;AccountTimeout&gt;7&lt;/AccountTimeout&gt;&lt;/Config&gt;</string></value>",
         true},
        {"<value><string>&lt;Config&gt;&lt;AccountTimeout&gt;7&lt;/AccountTimeout&gt;&lt;Name&gt;a &amp;amp; &amp;lt;b"
         "&amp;quot;&lt;/Name&gt;&lt;/Config&gt;</string></value>",
         true},
        {"<value><string> two  lines\n\tand &#x01; a control </string></value>", true},
        {"<value><string>&amp;#x41; passed through by the printer</string></value>", false},
        {"<value><string>&lt;Config&gt;&lt;AccountTimeout&gt;&amp;#x37;&lt;/AccountTimeout&gt;&lt;/Config&gt;</string>"
         "</value>",
         false},
        {"<value><string>\xe6\x97\xa5\xe6\x9c\xac</string></value>", false},
        {"<value><string>bad \xff byte &amp;</string></value>", false},
        {"<value><string/></value>", true},
        {"<value><string>   </string></value>", true},
        {"<value><string><![CDATA[<Config><AccountTimeout>8</AccountTimeout></Config>]]></string></value>", true},
        {"<value><string><!-- note -->after</string></value>", false},
        {"<value><string>a<b/>c</string></value>", false},
        {"<value><int>5</int></value>", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        Ref<Value> loaded = Received(row.value);
        // This ties each row to its path. Without it the comparisons below would also pass if no
        // string were ever kept, as both values would then be parsed from the same text.
        EXPECT_EQ(loaded->GetLoadedString() != nullptr, row.direct);
        // The same printed text without the string kept: parsed again.
        Ref<Value> printed = new Value();
        // SetText leaves no loaded string behind, which the assertion after it confirms, so the
        // decoders have to parse this copy.
        printed->SetText(loaded->GetText());
        ASSERT_EQ(printed->GetLoadedString(), nullptr);

        Ref<TString<wchar_t>> a = Strict::ValueToString(loaded), b = Strict::ValueToString(printed);
        // Both results may rightly be null, as for the int row. They must agree on that first, and
        // only then is either one read.
        ASSERT_EQ(static_cast<bool>(a), static_cast<bool>(b));
        if (a) {
            EXPECT_EQ(Text(*a), Text(*b));
        }
        Ref<Kestrevane::Config> c = Strict::ValueToObject<Kestrevane::Config>(loaded);
        Ref<Kestrevane::Config> d = Strict::ValueToObject<Kestrevane::Config>(printed);
        ASSERT_EQ(static_cast<bool>(c), static_cast<bool>(d));
        if (c) {
            EXPECT_EQ(c->AccountTimeout, d->AccountTimeout);
        }
        // The client decoders give a default object where the strict ones give null, so these
        // results are read without a check. Rows that hold no Config compare the default timeout
        // on both sides.
        EXPECT_EQ(ValueToObject<Kestrevane::Config>(loaded)->AccountTimeout,
                  ValueToObject<Kestrevane::Config>(printed)->AccountTimeout);
        EXPECT_EQ(static_cast<bool>(Strict::ValueToInt(loaded)), static_cast<bool>(Strict::ValueToInt(printed)));
        EXPECT_EQ(static_cast<bool>(Strict::ValueToStrings(loaded)),
                  static_cast<bool>(Strict::ValueToStrings(printed)));
    }
    // A text set afterwards is what the value holds.
    Ref<Value> changed = Received("<value><string>old</string></value>");
    // The value was loaded with "old" as its kept string. If SetText did not discard it, the
    // decoder would still answer "old" although the text says "new". The new text includes the
    // "string" element, as the text of a loaded value does.
    changed->SetText("<string>new</string>");
    EXPECT_EQ(Text(*Strict::ValueToString(changed)), "new");
}
