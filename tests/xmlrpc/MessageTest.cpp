// The call and reply documents: values written and read, calls with and
// without a parameter list, replies with parameters or faults, and what the
// reply parser accepts.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Gunzip.h"
#include "RpcTestSupport.h"
#include "net/xmlrpc/Encoding.h"
#include "net/xmlrpc/Message.h"
#include "remote/StatusTypes.h"

using namespace Net::XMLRPC;
using rpctest::Doc;
using rpctest::Gunzip;
using rpctest::Text;

static ::testing::Environment* const g_keep = ::testing::AddGlobalTestEnvironment(new rpctest::KeepWhiteSpace());

namespace {

// A listing's array of count services, each entry a small escaped
// document, with extra entries (written as given) before its end.
std::string ServiceArray(int count, const std::string& extra = "") {
    std::string array = "<array><data>";
    for (int i = 0; i < count; ++i)
        array += "<value><string>&lt;Service Name=&quot;service" + std::to_string(i) +
                 "&quot; State=&quot;Running&quot; /&gt;</string></value>";
    return array + extra + "</data></array>";
}

// The "value" element a Value writes, printed compact.
std::string Written(const char* type, const char* text) {
    Value value(type, TString<char>(text));
    TiXmlElement element("value");
    value.Save(&element);
    return Text(PrintCompact(&element));
}

Ref<Response> ParseReply(const std::string& body) {
    return methodResponse::Parse(
        Ref<Buffer<unsigned char>>(new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(body.data()),
                                                             static_cast<uint32_t>(body.size()))));
}

}  // namespace

TEST(XmlRpcValue, WrittenByTypeAndText) {
    struct Row {
        const char* type;
        const char* text;
        const char* expected;
    } rows[] = {
        {"int", "5", "<value><int>5</int></value>"},
        {"string", "", "<value><string /></value>"},
        {"string", "a<b&c", "<value><string>a&lt;b&amp;c</string></value>"},
        {"", "<string>a</string>", "<value><string>a</string></value>"},
        {"", "<array><data><value><string>x</string></value></data></array>",
         "<value><array><data><value><string>x</string></value></data></array></value>"},
        {"", "abc", "<value>abc</value>"},
        {"", "", "<value />"},
        {"", "<string>unterminated", "<value />"},
        {"", "<a/><b/>", "<value><a /></value>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.type) + "|" + row.text);
        EXPECT_EQ(Written(row.type, row.text), row.expected);
    }
}

TEST(XmlRpcValue, ReadKeepsTheFirstElementAsText) {
    struct Row {
        const char* xml;
        const char* text;
    } rows[] = {
        {"<value><int>7</int></value>", "<int>7</int>"},
        // A value without a type is a string (XML-RPC): its text, as one.
        {"<value>7</value>", "<string>7</string>"},
        {"<value>a<!-- c -->b</value>", "<string>a<!-- c -->b</string>"},
        {"<value/>", "<string />"},
        {"<value> <!-- c --> <string>a &amp; b</string><int>1</int></value>", "<string>a &amp; b</string>"},
        {"<value><array><data><value><string>x</string></value></data></array></value>",
         "<array><data><value><string>x</string></value></data></array>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xml);
        Doc doc(row.xml);
        Value value;
        EXPECT_TRUE(value.Load(doc.Root()));
        EXPECT_EQ(Text(value.GetText()), row.text);
        EXPECT_TRUE(value.GetType().IsEmpty());
    }
    Value value;
    EXPECT_FALSE(value.Load(nullptr));
}

TEST(XmlRpcValue, WrittenThenReadGivesTheSameDocumentBack) {
    // A value read back and written again reproduces its element.
    const char* text = "<struct><member><name>x</name><value><string>\xe6\x97\xa5 &lt;&amp;&gt;</string></value>"
                       "</member></struct>";
    std::string first = Written("", text);
    Doc doc(first);
    Value read;
    ASSERT_TRUE(read.Load(doc.Root()));
    EXPECT_EQ(Text(read.GetText()), text);
    EXPECT_EQ(Written("", text), first);
}

TEST(XmlRpcRequest, CallDocumentWithAndWithoutParameterList) {
    Request bare(TString<char>("Logoff"), Ref<Params>());
    EXPECT_EQ(Text(bare.ToXmlText()), "<?xml version=\"1.0\" ?><methodCall><methodName>Logoff</methodName></methodCall>");

    Request empty(TString<char>("Logoff"), Ref<Params>(new Params()));
    EXPECT_EQ(Text(empty.ToXmlText()),
              "<?xml version=\"1.0\" ?><methodCall><methodName>Logoff</methodName><params /></methodCall>");

    Ref<Params> params = new Params();
    params->AddValue(new Value("int", TString<char>("5")));
    params->Add(new Param());  // a param without value writes no "value"
    params->AddValue(new Value("", TString<char>("<string>s</string>")));
    Request call(TString<char>("M"), params);
    EXPECT_EQ(Text(call.ToXmlText()),
              "<?xml version=\"1.0\" ?><methodCall><methodName>M</methodName><params><param><value><int>5</int>"
              "</value></param><param /><param><value><string>s</string></value></param></params></methodCall>");

    Request nameless(TString<char>(""), Ref<Params>());
    EXPECT_NE(Text(nameless.ToXmlText()).find("<methodName />"), std::string::npos);
}

TEST(XmlRpcRequest, LoadReadsNameAndParametersInOrder) {
    Doc doc("<methodCall><methodName>Start</methodName><params><param><value><string>a</string></value></param>"
            "<param/><param><value><int>2</int></value></param></params></methodCall>");
    methodCall call;
    ASSERT_TRUE(call.Load(doc.Root()));
    EXPECT_EQ(Text(call.GetMethodName()), "Start");
    ASSERT_TRUE(call.GetParams());
    ASSERT_EQ(call.GetParams()->GetCount(), 3u);
    EXPECT_EQ(Text(call.GetParams()->GetParam(0)->GetValue()->GetText()), "<string>a</string>");
    EXPECT_FALSE(call.GetParams()->GetParam(1)->GetValue());
    EXPECT_EQ(Text(call.GetParams()->GetParam(2)->GetValue()->GetText()), "<int>2</int>");
    EXPECT_FALSE(call.GetParams()->GetParam(3));

    // Without "params" a call keeps the list it had (none for a fresh call).
    Doc bare("<methodCall><methodName>Logoff</methodName></methodCall>");
    methodCall fresh;
    ASSERT_TRUE(fresh.Load(bare.Root()));
    EXPECT_FALSE(fresh.GetParams());
    EXPECT_FALSE(fresh.Load(nullptr));
}

// The body of a large reply of one printed value is kept for that value's
// text: the same text gives the same bytes again; a changed or another text
// gives its own.
TEST(XmlRpcResponse, LargeReplyBodiesFollowTheirValuesText) {
    auto large = [](char fill) {
        return "<array><data><value><string>" + std::string(100000, fill) + "</string></value></data></array>";
    };
    auto bytes = [](const Ref<Value>& value) {
        Ref<Params> params = new Params();
        params->AddValue(value);
        Ref<Buffer<unsigned char>> body = Response(params).ToXmlBytes();
        return body ? std::string(reinterpret_cast<const char*>(body->GetData()), body->GetCount()) : std::string();
    };
    auto text = [](const Ref<Value>& value) {
        Ref<Params> params = new Params();
        params->AddValue(value);
        return Text(Response(params).ToXmlText());
    };
    Ref<Value> value = new Value("", TString<char>(large('a').c_str()));
    value->SetPrinted(true);
    std::string first = bytes(value);
    EXPECT_NE(first.find(large('a')), std::string::npos);
    EXPECT_EQ(first, text(value));
    EXPECT_EQ(bytes(value), first);
    struct Row {
        const char* name;
        std::function<void()> change;
        std::string expected;
    } rows[] = {
        {"another text", [&] { value->SetText(TString<char>(large('b').c_str())); }, large('b')},
        {"changed through a writable pointer", [&] { value->m_text.GetBuffer()[40] = 'c'; },
         large('b').replace(40, 1, "c")},
        {"the same characters in another text", [&] { value->SetText(TString<char>(large('a').c_str())); }, large('a')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.change();
        std::string now = bytes(value);
        EXPECT_NE(now.find(row.expected), std::string::npos);
        EXPECT_EQ(now, text(value));
        EXPECT_EQ(bytes(value), now);
    }
}

TEST(XmlRpcResponse, FaultsCountOnlyWithACodeOrAText) {
    struct Row {
        const char* members;
        bool fault;
        int code;
        const char* text;
    } rows[] = {
        {"<member><name>faultCode</name><value><int>4</int></value></member>"
         "<member><name>faultString</name><value><string>Too many</string></value></member>",
         true, 4, "Too many"},
        {"<member><name>faultString</name><value><string>only text</string></value></member>", true, -1,
         "only text"},
        {"<member><name>faultCode</name><value><int>-1</int></value></member>"
         "<member><name>faultString</name><value><string></string></value></member>",
         false, -1, ""},
        {"<member><name>faultCode</name><value><i4>4</i4></value></member>", false, -1, ""},
        {"<member><name>faultcode</name><value><int>4</int></value></member>"
         "<member><name>faultCode</name><value><int>5</int></value></member>"
         "<member><name>faultCode</name><value><int>6</int></value></member>",
         true, 6, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.members);
        Ref<Response> reply = ParseReply(std::string("<?xml version=\"1.0\"?><methodResponse><fault><value><struct>") +
                                         row.members + "</struct></value></fault></methodResponse>");
        ASSERT_TRUE(reply);
        ASSERT_EQ(static_cast<bool>(reply->GetFault()), row.fault);
        EXPECT_FALSE(reply->GetParams());
        if (!row.fault) continue;
        EXPECT_EQ(reply->GetFault()->GetFaultCode(), row.code);
        EXPECT_EQ(Text(reply->GetFault()->GetFaultString()), row.text);
    }
}

TEST(XmlRpcResponse, ParserAcceptsOnlyResponseDocuments) {
    const std::string params = "<params><param><value><int>1</int></value></param></params>";
    struct Row {
        std::string body;
        bool loaded;
    } rows[] = {
        {"<methodResponse>" + params + "</methodResponse>", true},
        {"<RESPONSE>" + params + "</RESPONSE>", true},
        {"<methodCall>" + params + "</methodCall>", false},
        {"not xml at all", false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        Ref<Response> reply = ParseReply(row.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(static_cast<bool>(reply->GetParams()), row.loaded);
        EXPECT_FALSE(reply->GetFault());
    }
    // A reply with both a fault and parameters loads both.
    Ref<Response> both = ParseReply("<methodResponse><fault><value><struct><member><name>faultCode</name><value>"
                                    "<int>3</int></value></member></struct></value></fault>" +
                                    params + "</methodResponse>");
    EXPECT_TRUE(both->GetFault());
    EXPECT_TRUE(both->GetParams());
}

TEST(XmlRpcResponse, SavingWritesTheFaultAloneOrTheParameters) {
    Ref<Params> params = new Params();
    params->AddValue(new Value("boolean", TString<char>("1")));

    Response both(params);
    both.SetFault(new Exception(-32601, FromUtf8("no such method \xe2\x80\x93 \"X\"")));
    EXPECT_EQ(Text(both.ToXmlText()),
              "<?xml version=\"1.0\" ?><methodResponse><fault><value><struct><member><name>faultCode</name><value>"
              "<int>-32601</int></value></member><member><name>faultString</name><value><string>no such method "
              "\xe2\x80\x93 &quot;X&quot;</string></value></member></struct></value></fault></methodResponse>");

    Response success(params);
    EXPECT_EQ(Text(success.ToXmlText()), "<?xml version=\"1.0\" ?><methodResponse><params><param><value><boolean>1"
                                         "</boolean></value></param></params></methodResponse>");
    Response nothing;
    EXPECT_EQ(Text(nothing.ToXmlText()), "<?xml version=\"1.0\" ?><methodResponse />");

    // The body of each reply is its document, the reply without a value
    // (whose bytes are kept for every such reply) and one with a fault among
    // them.
    Response empty(Ref<Params>(new Params()));
    Response emptyFault(Ref<Params>(new Params()));
    emptyFault.SetFault(new Exception(5, FromUtf8("denied")));
    for (Response* reply : {&both, &success, &nothing, &empty, &emptyFault, &empty}) {
        Ref<Buffer<unsigned char>> bytes = reply->ToXmlBytes();
        ASSERT_TRUE(bytes);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->GetData()), bytes->GetCount()),
                  Text(reply->ToXmlText()));
    }
    EXPECT_NE(Text(emptyFault.ToXmlText()).find("<fault>"), std::string::npos);

    // The fault written is read back as the same fault.
    Ref<Response> back = ParseReply(Text(both.ToXmlText()));
    ASSERT_TRUE(back->GetFault());
    EXPECT_EQ(back->GetFault()->GetFaultCode(), -32601);
    EXPECT_EQ(Text(back->GetFault()->GetFaultString()), "no such method \xe2\x80\x93 \"X\"");
}

TEST(XmlRpcValue, ArraysOfObjectsAreWrittenAsTheirElementsPrint) {
    // Names with what the printer escapes or passes through: quotes, markup,
    // control characters, a character reference, text beyond ASCII.
    const char* names[] = {"plain", "q\"uo'te <a>&b;", "line\nfeed\ttab", "&#x41; and &#x", "caf\xc3\xa9 \xe2\x80\x93", " "};
    std::vector<Ref<Kestrevane::ProcessStatus>> made;
    for (const char* name : names) {
        made.push_back(new Kestrevane::ProcessStatus());
        made.back()->Name = FromUtf8(name);
        made.back()->ProcessId = static_cast<uint32_t>(made.size());
    }
    struct Row {
        std::vector<int> items;  // indexes into made; -1 for an empty reference
    } rows[] = {{{}}, {{0}}, {{1, 2, 3}}, {{4, -1, 5, 0}}};
    for (const Row& row : rows) {
        ObjArray<Ref<Kestrevane::ProcessStatus>> array;
        for (int i : row.items) array.Add(i < 0 ? Ref<Kestrevane::ProcessStatus>() : made[static_cast<size_t>(i)]);
        // What printing the elements of WriteObjectsArray gives.
        SerializableProxy<ObjArray<Ref<Kestrevane::ProcessStatus>>> wrapper(
            &array, &WriteObjectsArray<Kestrevane::ProcessStatus>, nullptr, "array");
        std::string expected = Text(SerializableObject::SaveToString(&wrapper, true));
        Ref<Value> value = ObjectsToValue(&array);
        EXPECT_EQ(Text(value->GetText()), expected) << row.items.size();

        // In a reply, the same document as the parsed text gives, and read
        // back, the same objects.
        Ref<Params> fast = new Params(), parsed = new Params();
        fast->AddValue(value);
        parsed->AddValue(new Value("", value->GetText()));
        std::string reply = Text(Response(fast).ToXmlText());
        EXPECT_EQ(reply, Text(Response(parsed).ToXmlText()));
        // The HTTP body is the same document's bytes, for both routes.
        for (Ref<Params> params : {fast, parsed}) {
            Ref<Buffer<unsigned char>> bytes = Response(params).ToXmlBytes();
            ASSERT_TRUE(bytes);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->GetData()), bytes->GetCount()), reply);
        }
        Ref<Response> back = ParseReply(reply);
        ASSERT_TRUE(back && back->GetParams() && back->GetParams()->GetParam(0));
        auto read = Strict::ValueToArray<Kestrevane::ProcessStatus>(back->GetParams()->GetParam(0)->GetValue());
        ASSERT_TRUE(read);
        // (The printer passes "&#x" through as a reference: that name reads
        // back changed either way.)
        std::vector<std::string> sent, got;
        for (uint32_t i = 0; i < array.GetCount(); ++i)
            if (array[i]) sent.push_back(Text(array[i]->Name.ToUtf8()));
        for (uint32_t i = 0; i < read->GetCount(); ++i) got.push_back(Text((*read)[i]->Name.ToUtf8()));
        ASSERT_EQ(got.size(), sent.size());
        for (size_t i = 0; i < got.size(); ++i) {
            if (sent[i].find("&#x") == std::string::npos) {
                EXPECT_EQ(got[i], sent[i]);
            }
        }
    }
}

// A large reply packed again after each change of its text (a listing
// between reports): the packed body must always unpack to exactly the
// bytes of the new text, never to those of a body kept from before.
TEST(XmlRpcResponse, APackedListingUnpacksToItsBytesAfterEveryChange) {
    // Elements alike, as a listing's are, so that the packer's matches reach
    // from one element into those before it.
    auto element = [](int n, const std::string& status) {
        std::string e = "<value><string>&lt;Service&gt;&lt;Name&gt;service" + std::to_string(n) +
                        "&lt;/Name&gt;&lt;Status&gt;" + status + "&lt;/Status&gt;";
        for (int i = 0; i < 40; ++i) e += "&lt;Setting Name=&quot;s" + std::to_string(i) + "&quot; Value=&quot;" +
                                         std::to_string((n * 7 + i) % 13) + "&quot; /&gt;";
        return e + "&lt;/Service&gt;</string></value>";
    };
    std::vector<std::string> statuses(100, "Running 0.5%");
    auto packOnce = [&](const std::vector<std::string>& list) {
        std::string array = "<array><data>";
        for (size_t i = 0; i < list.size(); ++i) array += element(static_cast<int>(i), list[i]);
        array += "</data></array>";
        Ref<Value> value = new Value("", TString<char>(array.c_str()));
        value->SetPrinted(true);
        Ref<Params> params = new Params();
        params->AddValue(value);
        Response reply(params);
        Ref<Buffer<unsigned char>> bytes = reply.ToXmlBytes();
        Ref<Buffer<unsigned char>> packed = Response::ToGzipBytes(bytes);
        std::string plain(reinterpret_cast<const char*>(bytes->GetData()), bytes->GetCount());
        EXPECT_NE(std::string::npos, plain.find(array));
        if (!packed) return std::string("(not packed)");
        EXPECT_LT(packed->GetCount() * 10, bytes->GetCount());
        std::string unpacked = Gunzip(packed);
        return unpacked == plain ? std::string("same") : "differs: " + unpacked.substr(0, 80);
    };
    struct Row {
        const char* name;
        std::function<void(std::vector<std::string>&)> change;
    } rows[] = {
        {"the first body", [](std::vector<std::string>&) {}},
        {"one status, same length", [](std::vector<std::string>& l) { l[50] = "Running 0.7%"; }},
        {"one status longer", [](std::vector<std::string>& l) { l[50] = "Running 12.25%"; }},
        {"one status shorter", [](std::vector<std::string>& l) { l[51] = "Stopped"; }},
        {"the first element", [](std::vector<std::string>& l) { l[0] = "Paused"; }},
        {"the last element", [](std::vector<std::string>& l) { l[99] = "Start pending"; }},
        {"two far apart", [](std::vector<std::string>& l) { l[10] = "Running 1%", l[80] = "Running 2%"; }},
        {"an element added", [](std::vector<std::string>& l) { l.insert(l.begin() + 30, "New"); }},
        {"an element removed", [](std::vector<std::string>& l) { l.erase(l.begin() + 60); }},
        {"the last removed", [](std::vector<std::string>& l) { l.pop_back(); }},
        {"one added at the end", [](std::vector<std::string>& l) { l.push_back("Running 3%"); }},
        {"every status", [](std::vector<std::string>& l) { for (auto& s : l) s = "Running 9.9%"; }},
        {"nothing", [](std::vector<std::string>&) {}},
        {"back to the first", [](std::vector<std::string>& l) { l.assign(100, "Running 0.5%"); }},
        {"a short array", [](std::vector<std::string>& l) { l.resize(40); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.change(statuses);
        EXPECT_EQ("same", packOnce(statuses));
    }
}

// Calls that come at once for the same large reply (a listing just changed,
// asked for by many clients): they all get one body, packed once; a call
// that comes while another packs it waits for that packing.
TEST(XmlRpcResponse, CallsAtOnceForTheSameListingShareOneBodyPackedOnce) {
    // Past the size whose bodies are kept (64 KB).
    std::string array = ServiceArray(1500);
    Ref<Value> value = new Value("", TString<char>(array.c_str()));
    value->SetPrinted(true);
    constexpr int kCallers = 8;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // A new text object each round: a changed listing.
        value->SetText(TString<char>(array.c_str()));
        value->SetPrinted(true);
        std::vector<Ref<Buffer<unsigned char>>> bodies(kCallers), packed(kCallers);
        std::atomic<int> ready{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < kCallers; ++i)
            callers.emplace_back([&, i] {
                Ref<Params> params = new Params();
                params->AddValue(value);
                ready.fetch_add(1);
                while (ready.load() < kCallers) std::this_thread::yield();
                bodies[i] = Response(params).ToXmlBytes();
                packed[i] = Response::ToGzipBytes(bodies[i]);
            });
        for (std::thread& caller : callers) caller.join();
        // (A call that waited past its deadline for the packing, on a busy
        // machine, sends the body as it is: the packed body may be missing,
        // but it is never a second one.)
        Ref<Buffer<unsigned char>> once = Response::ToGzipBytes(bodies[0]);
        ASSERT_TRUE(once);
        for (int i = 0; i < kCallers; ++i) {
            ASSERT_TRUE(bodies[i]) << i;
            EXPECT_EQ(bodies[i].Get(), bodies[0].Get()) << i;
            if (packed[i]) {
                EXPECT_EQ(packed[i].Get(), once.Get()) << i;
            }
        }
    }
}

// What a reply is served as (its bytes made servable: KeptForm) is made once
// for a reply kept between calls (a large listing asked for over and over,
// the same text each time) and given to every call of it; a reply that is
// not kept has it made at each call. A form that is the bytes themselves
// keeps the kept reply's packed body.
TEST(XmlRpcResponse, AKeptReplysFormIsMadeOnceAndEveryOtherReplysAtEachCall) {
    struct Row {
        const char* what;
        int elements;  // past 64 KB of text the body is kept
        bool same;     // the form is the bytes themselves
        int makes;     // of five calls
    } rows[] = {
        {"a large listing, kept, a form of its own", 1500, false, 1},
        {"a large listing, kept, servable as it is", 1500, true, 1},
        {"a small reply, not kept", 3, false, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string array = ServiceArray(row.elements);
        // One text object for every call: the listing between two changes.
        Ref<Value> value = new Value("", TString<char>(array.c_str()));
        value->SetPrinted(true);
        int made = 0;
        auto make = [&](const Ref<Buffer<unsigned char>>& bytes) {
            ++made;
            if (row.same) return bytes;
            std::string form = "form of " + std::to_string(bytes->GetCount());
            return Ref<Buffer<unsigned char>>(new Buffer<unsigned char>(
                reinterpret_cast<const unsigned char*>(form.data()), static_cast<uint32_t>(form.size())));
        };
        Ref<Buffer<unsigned char>> first;
        for (int call = 0; call < 5; ++call) {
            Ref<Params> params = new Params();
            params->AddValue(value);
            Ref<Buffer<unsigned char>> bytes = Response(params).ToXmlBytes();
            Ref<Buffer<unsigned char>> form = Response::KeptForm(bytes, make);
            ASSERT_TRUE(form);
            if (row.same) {
                EXPECT_EQ(form.Get(), bytes.Get());
            } else {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(form->GetData()), form->GetCount()),
                          "form of " + std::to_string(bytes->GetCount()));
            }
            if (row.makes == 1 && first) {
                EXPECT_EQ(form.Get(), first.Get());
            }
            if (!first) first = form;
            if (row.same) {
                EXPECT_TRUE(Response::ToGzipBytes(form));
            }
        }
        EXPECT_EQ(made, row.makes);
    }
}

// A kept listing whose text holds a character that is replaced when served
// (a control character a store once took) is served as its own form: that
// form goes packed to a client that accepts gzip, packed once, and unpacks
// to the form, never to the bytes it replaced; the replaced bytes are never
// given the form's packing.
TEST(XmlRpcResponse, AKeptReplysOwnFormIsPackedOnceAndNeverServedForTheBytes) {
    std::string array = ServiceArray(1500, "<value><string>Esc \x1B end</string></value>");
    Ref<Value> value = new Value("", TString<char>(array.c_str()));
    value->SetPrinted(true);
    // What the reply filter does with the escape, on a copy.
    auto make = [](const Ref<Buffer<unsigned char>>& bytes) {
        std::string text(reinterpret_cast<const char*>(bytes->GetData()), bytes->GetCount());
        size_t at = text.find('\x1B');
        if (at == std::string::npos) return bytes;
        text.replace(at, 1, "\\x1B");
        return Ref<Buffer<unsigned char>>(new Buffer<unsigned char>(
            reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size())));
    };
    Ref<Buffer<unsigned char>> firstPacked;
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        Ref<Params> params = new Params();
        params->AddValue(value);
        Ref<Buffer<unsigned char>> bytes = Response(params).ToXmlBytes();
        Ref<Buffer<unsigned char>> form = Response::KeptForm(bytes, make);
        ASSERT_NE(form.Get(), bytes.Get());
        Ref<Buffer<unsigned char>> packed = Response::ToGzipBytes(form);
        ASSERT_TRUE(packed);
        EXPECT_LT(packed->GetCount() * 10, form->GetCount());
        EXPECT_EQ(Gunzip(packed), std::string(reinterpret_cast<const char*>(form->GetData()), form->GetCount()));
        if (firstPacked) {
            EXPECT_EQ(packed.Get(), firstPacked.Get());
        }
        firstPacked = packed;
        EXPECT_FALSE(Response::ToGzipBytes(bytes));
    }
}
