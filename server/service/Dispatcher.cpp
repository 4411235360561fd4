// The central server's XML-RPC dispatcher: see Dispatcher.h.
#include "server/service/Dispatcher.h"

#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "net/http/HttpError.h"
#include "net/xmlrpc/Encoding.h"
#include "Framework/XmlInput.h"
#include "Framework/XmlWellFormed.h"
#include "model/DefinitionCheck.h"
#include "platform/textconv.h"
#include "server/net/CallFault.h"
#include "server/net/TagWalk.h"

namespace Net {
namespace XMLRPC {
namespace Stub {

namespace {

using Call = IXmlRpcPrototypes::Call;
using Reply = IXmlRpcPrototypes::Reply;

// What the document inside a runner's report may hold. The reports need no
// logon, so their document is held to these as it is parsed (parsed, each
// element costs about a kilobyte; a text that could hold more elements is
// walked and refused before anything is built): a status lists a runner's
// programs' processes, a definition its programs, and a runner has a few
// hundred programs at most. Past these it is refused (413; 400 for one
// nested too deep).
struct ReportLimits {
    uint32_t bytes;      // the document's text
    uint32_t elements;   // of the whole document
    uint32_t depth;      // elements open at once
    const char* item;    // the element counted as items
    uint32_t items;
};
// docs/security.md's Limits table gives these figures; tests/docs/check_docs.py
// reads them here by name.
constexpr ReportLimits kStatusLimits{
    .bytes = 2u << 20, .elements = 4096, .depth = 16, .item = "ProcessStatus", .items = 2048};
constexpr ReportLimits kDefinitionLimits{
    .bytes = 1u << 20, .elements = 16384, .depth = 32, .item = "Program", .items = 1024};
// A runner registers the definition it was installed with: one as large as
// an install takes is taken here too.
static_assert(kDefinitionLimits.bytes == Sprocklet::DefinitionCheck::kMaxBytes);
// A report's whole call (its document escaped as a string's text): larger
// ones are refused before the call is parsed.
constexpr uint32_t kMaxReportCallBytes = 8u << 20;
// A logon's whole call: a user, and a password or a Negotiate token (whose
// own limit is some 8 KB, 11 KB in Base64). Larger ones are refused before
// the call is parsed.
constexpr uint32_t kMaxLogonCallBytes = 32u << 10;

// Holds a report's parsed tree to the depth and item limits, without
// reading its text again: 0, or the status that refuses it (400 for an
// element nested too deep, 413 for too many items).
int CheckReportTree(const TiXmlDocument& document, const ReportLimits& limits) {
    uint32_t items = 0;
    uint32_t depth = 1;
    const TiXmlElement* element = document.FirstChildElement();
    while (element) {
        if (depth > limits.depth) return 400;
        if (strcmp(element->Value(), limits.item) == 0 && ++items > limits.items) return 413;
        if (const TiXmlElement* child = element->FirstChildElement()) {
            element = child;
            ++depth;
            continue;
        }
        // Up to the nearest element with a next sibling (none above the root).
        while (element && !element->NextSiblingElement()) {
            const TiXmlNode* parent = element->Parent();
            element = parent ? parent->ToElement() : nullptr;
            --depth;
        }
        if (element) element = element->NextSiblingElement();
    }
    return 0;
}

// The limits of a report as the reader and the parser take them.
XmlLimits ReportXmlLimits(const ReportLimits& limits) {
    XmlLimits xml;
    xml.maxBytes = limits.bytes;
    xml.maxElements = limits.elements;
    xml.maxDepth = limits.depth;
    return xml;
}

// The status that refuses a report the reader refused by its limits: 400
// for one nested too deep, 413 for one that holds too much.
int RefusalStatus(const XmlFault& fault, const XmlLimits& xml) {
    return fault.text == XmlRefusalText(XmlRefusal::kDepth, xml) ? 400 : 413;
}

// The fault of a report whose document is not read as a definition is read
// (87, "The parameter is incorrect."), then where in the document and why,
// as "report:LINE:COLUMN: error: REASON".
Ref<Exception> MalformedReportFault(const XmlFault& fault) {
    return TextFault(ERROR_INVALID_PARAMETER, "report", fault.line, fault.column, fault.text);
}

// The document of a report as a T, read once as a definition is read
// (XmlWellFormed.h: XML 1.0, a reference to a control character refused as
// the character itself) with the report's byte, element and depth limits
// applied as it is read, then parsed from the text as read; the tree is
// held to the item limit before anything is loaded from it. Throws 413 past
// a limit of size, 400 past the depth, fault 87 for a document that is not
// read; empty for a text that is refused by the parser for its attributes,
// or is no T.
template <class T>
Ref<T> LoadReport(const std::string& text, const ReportLimits& limits) {
    XmlLimits xml = ReportXmlLimits(limits);
    std::string checked;
    XmlFault fault;
    if (!XmlReadDocument(text.data(), text.size(), XmlTextSource::kCharacters, checked, fault, xml)) {
        if (fault.refusedByLimits) throw Net::HTTP::HttpError::FromStatus(RefusalStatus(fault, xml));
        throw MalformedReportFault(fault);
    }
    TiXmlDocument document;
    if (!XmlParse(document, checked.data(), checked.size(), TIXML_ENCODING_UTF8, xml)) {
        XmlRefusal refusal = XmlLastRefusal();
        if (refusal == XmlRefusal::kBytes || refusal == XmlRefusal::kElements)
            throw Net::HTTP::HttpError::FromStatus(413);
        if (refusal == XmlRefusal::kDepth) throw Net::HTTP::HttpError::FromStatus(400);
        return Ref<T>();
    }
    std::string().swap(checked);
    if (int refused = CheckReportTree(document, limits)) throw Net::HTTP::HttpError::FromStatus(refused);
    TiXmlElement* root = document.RootElement();
    Ref<T> object = new T();
    if (!root || !object->CanLoad(root->Value()) || !object->Load(root)) return Ref<T>();
    return object;
}

// A report's call up to this size is read whole before its document's
// limits are applied: it costs little either way.
constexpr uint32_t kReportCallReadWhole = 64u << 10;

// The text of the call's parameter index as XML reads it, as the server's
// own reader of a string reads it (XmlElementText): the text of the
// "string" element its "value" holds (attributes on either taken as they
// stand), its pieces of text and CDATA sections joined in order, references
// decoded, line ends "\n"; comments and processing instructions are no text,
// and the text of an element inside it is not its own. 1 when it holds more
// than cap bytes (read no further: one byte past cap), 0 with the text in
// out, -1 when the call has no such parameter or its text is not read here
// (a reference that is none, a value that holds no "string", ...: the call's
// own check says why).
int ParamText(const unsigned char* text, uint32_t size, uint32_t index, size_t cap, std::string& out) {
    uint32_t params = 0, from = 0;
    bool found = false;
    Net::HTTP::WalkTags(text, size, 64, 1, [&](const Net::HTTP::StartTag& tag) {
        if (tag.name == "param" && tag.parent == "params") ++params;
        if (params != index + 1 || tag.name != "value" || tag.parent != "param") return params > index + 1 ? 1 : 0;
        found = !tag.empty && tag.end < size;
        from = tag.end + 1;
        return 1;
    });
    if (!found) return -1;
    // The value's first element, past its text, comments and instructions,
    // is what the server reads: a "string".
    uint32_t at = from;
    while (at < size) {
        if (text[at] != '<') {
            const void* next = memchr(text + at, '<', size - at);
            at = next ? static_cast<uint32_t>(static_cast<const unsigned char*>(next) - text) : size;
            continue;
        }
        uint32_t skipped = Net::HTTP::SkippedMarkupEnd(text, size, at);
        if (skipped == 0 && size - at >= 9 && memcmp(text + at, "<![CDATA[", 9) == 0) {
            const void* end = memmem(text + at + 9, size - at - 9, "]]>", 3);
            skipped = end ? static_cast<uint32_t>(static_cast<const unsigned char*>(end) - text + 3) : size;
        }
        if (skipped == 0) break;
        at = skipped;
    }
    if (size - at < 8 || memcmp(text + at, "<string", 7) != 0 ||
        !(Net::HTTP::IsXmlBlank(text[at + 7]) || text[at + 7] == '>' || text[at + 7] == '/'))
        return -1;
    uint32_t tagEnd = Net::HTTP::TagEnd(text, size, at);
    if (tagEnd >= size || text[tagEnd - 1] != '>') return -1;
    if (text[tagEnd - 2] == '/') return 0;  // <string/>: the empty text
    return Net::HTTP::ReadElementText(text, size, tagEnd, cap, out);
}

// Holds the document a report's call carries (parameter index) to the
// report's limits before the call is read as XML: the document's text is
// taken out of the call up to one byte past its byte limit, and read as
// LoadReport reads it, up to the first limit it exceeds. Throws 413 (400 for
// the depth) for a document that exceeds one; anything else about the call
// or the document is left to the call's check and LoadReport.
void CheckReportText(const unsigned char* text, uint32_t size, uint32_t index, const ReportLimits& limits) {
    std::string document;
    int taken = ParamText(text, size, index, limits.bytes, document);
    if (taken > 0) throw Net::HTTP::HttpError::FromStatus(413);
    if (taken < 0 || document.empty()) return;
    XmlLimits xml = ReportXmlLimits(limits);
    std::string checked;
    XmlFault fault;
    if (!XmlReadDocument(document.data(), document.size(), XmlTextSource::kCharacters, checked, fault, xml) &&
        fault.refusedByLimits)
        throw Net::HTTP::HttpError::FromStatus(RefusalStatus(fault, xml));
}

// The parameters of one call, decoded by position.
class Arguments {
public:
    Arguments(Ref<Params> params, const char* method) : m_params(params), m_method(method) {}

    TString<wchar_t> String(uint32_t index) const {
        Ref<TString<wchar_t>> text = Strict::ValueToString(At(index));
        return text ? *text : TString<wchar_t>();
    }
    // A list of strings (names): none when the parameter is missing. A
    // value that is no array, or an item that is no string, is refused
    // naming the parameter, never read as an empty name or an empty list
    // (which would be every service).
    TStrings<wchar_t> Strings(uint32_t index) const {
        Ref<Value> value = At(index);
        if (!value) return TStrings<wchar_t>();
        std::string why;
        Ref<TStrings<wchar_t>> list = Strict::ValueToStrings(value, &why);
        if (!list)
            throw TextFault(ERROR_INVALID_PARAMETER, "call", 0, 0,
                            "parameter " + std::to_string(index + 1) + " of " + m_method +
                                " is a list of strings (<array><data><value><string>...), and " + why);
        return *list;
    }
    int Int(uint32_t index) const {
        Ref<PrimitiveType<int>> value = Strict::ValueToInt(At(index));
        if (!value) Refuse();
        return value->Get();
    }
    // One of the logon types (1-3); any other number is no type at all.
    Kestrevane::LogonTypes LogonType(uint32_t index) const {
        int type = Int(index);
        if (type < Kestrevane::LogonLocal || type > Kestrevane::LogonNegotiate) Refuse();
        return static_cast<Kestrevane::LogonTypes>(type);
    }
    bool Bool(uint32_t index) const {
        Ref<PrimitiveType<bool>> value = Strict::ValueToBool(At(index));
        if (!value) Refuse();
        return value->Get();
    }
    // An object from the document its string holds, read as XML reads it
    // (as the call is: blanks beside a comment, an instruction or a CDATA
    // section, and blanks alone, are text; <Name>web<!-- x --> </Name> is
    // "web "). A document the reader refuses is loaded as it stands, and
    // the method's own check says why (a definition's findings).
    template <class T>
    Ref<T> Object(uint32_t index) const {
        Ref<Value> value = At(index);
        Ref<TString<char>> text = value ? Strict::ValueToUtf8String(value) : Ref<TString<char>>();
        if (text && !text->IsEmpty()) {
            XmlLimits limits;
            limits.keepBlankPieces = true;
            std::string checked;
            XmlFault fault;
            if (XmlReadDocument(text->GetString(), text->GetLength(), XmlTextSource::kCharacters, checked, fault,
                                limits)) {
                Ref<T> object = new T();
                if (!LoadDocument(checked.data(), checked.size(), object.Get()) ||
                    !object->IsKindOf(T::StaticClassName()))
                    return Ref<T>();
                return object;
            }
        }
        return Strict::ValueToObject<T>(value);
    }
    // An object from a runner's report: its document is held to the limits
    // as it is parsed, once (throws Net::HTTP::HttpError 413, or 400 for
    // depth, past them).
    template <class T>
    Ref<T> Report(uint32_t index, const ReportLimits& limits) const {
        Ref<Value> value = At(index);
        if (!value) return Ref<T>();
        std::string decoded;
        const std::string* text = value->GetLoadedString();
        if (!text) {
            Ref<TString<wchar_t>> string = Strict::ValueToString(value);
            if (!string) return Ref<T>();
            TString<char> utf8 = string->ToUtf8();
            decoded.assign(utf8.GetString(), utf8.GetLength());
            text = &decoded;
        }
        if (text->size() > limits.bytes) throw Net::HTTP::HttpError::FromStatus(413);
        // An empty string is no document, as a missing one is.
        if (text->empty()) return Ref<T>();
        return LoadReport<T>(*text, limits);
    }

private:
    Ref<Value> At(uint32_t index) const {
        Ref<Param> param = m_params ? m_params->GetParam(index) : Ref<Param>();
        return param ? param->GetValue() : Ref<Value>();
    }
    // A parameter the method cannot do without.
    [[noreturn]] static void Refuse() {
        throw Ref<Exception>(new Exception(ERROR_INVALID_PARAMETER, TString<wchar_t>(ERROR_INVALID_PARAMETER, 0)));
    }

    Ref<Params> m_params;
    const char* m_method;
};

// One method: its name and how it is called; the result value, or empty for
// a method without one (or a status the operation did not return).
struct Method {
    const char* name;
    std::function<Ref<Value>(IXmlRpcPrototypes*, Call, Reply, const Arguments&)> invoke;
};

template <class T>
Ref<Value> ObjectResult(Ref<T> object) {
    return object ? ObjectRefToValue(object) : Ref<Value>();
}

template <class T>
Ref<Value> ArrayResult(Ref<ObjArray<Ref<T>>> array) {
    ObjArray<Ref<T>> empty;
    return ObjectsToValue<T>(array ? array.Get() : &empty);
}

const Method kMethods[] = {
    {"Logon",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return ObjectResult(p->Logon(c, r, a.LogonType(0), a.String(1), a.String(2)));
     }},
    {"Logoff",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments&) {
         p->Logoff(c, r);
         return Ref<Value>();
     }},
    {"GetPreferences",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments&) { return ObjectResult(p->GetPreferences(c, r)); }},
    {"UpdatePreferences",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return BoolToValue(p->UpdatePreferences(c, r, a.Object<Kestrevane::UserPreferences>(0)));
     }},
    {"GetConfig", [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments&) { return ObjectResult(p->GetConfig(c, r)); }},
    {"UpdateConfig",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return BoolToValue(p->UpdateConfig(c, r, a.Object<Kestrevane::Config>(0)));
     }},
    {"RegisterDaemon",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         p->RegisterDaemon(c, r, a.Report<Sprocklet::Daemon>(0, kDefinitionLimits));
         return Ref<Value>();
     }},
    {"UpdateStatus",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         p->UpdateStatus(c, r, a.String(0), a.Report<Kestrevane::DaemonStatus>(1, kStatusLimits));
         return Ref<Value>();
     }},
    {"UnRegisterDaemon",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         p->UnRegisterDaemon(c, r, a.Report<Sprocklet::Daemon>(0, kDefinitionLimits));
         return Ref<Value>();
     }},
    {"GetRegisteredServers",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments&) {
         return StringsToValue(p->GetRegisteredServers(c, r));
     }},
    {"GetDaemons",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return ArrayResult(p->GetDaemons(c, r, a.String(0), a.Strings(1)));
     }},
    {"GetDaemonsWithStatus",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return ArrayResult(p->GetDaemonsWithStatus(c, r, a.String(0), a.Strings(1)));
     }},
    {"GetDaemonStatus",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return ArrayResult(p->GetDaemonStatus(c, r, a.String(0), a.Strings(1)));
     }},
    {"StartDaemon",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         // The arguments' text is one string, whatever it holds.
         TStrings<wchar_t> arguments;
         arguments.Add(a.String(2));
         return ObjectResult(p->StartDaemon(c, r, a.String(0), a.String(1), arguments));
     }},
    {"PauseDaemon",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return ObjectResult(p->PauseDaemon(c, r, a.String(0), a.String(1)));
     }},
    {"ResumeDaemon",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return ObjectResult(p->ResumeDaemon(c, r, a.String(0), a.String(1)));
     }},
    {"StopDaemon",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return ObjectResult(p->StopDaemon(c, r, a.String(0), a.String(1)));
     }},
    {"RestartDaemon",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return ObjectResult(p->RestartDaemon(c, r, a.String(0), a.String(1)));
     }},
    {"InstallDaemon",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return IntToValue(p->InstallDaemon(c, r, a.String(0), a.Object<Sprocklet::Daemon>(1)));
     }},
    {"UpdateDaemon",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return IntToValue(p->UpdateDaemon(c, r, a.String(0), a.Object<Sprocklet::Daemon>(1)));
     }},
    {"RemoveDaemon",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return IntToValue(p->RemoveDaemon(c, r, a.String(0), a.Object<Sprocklet::Daemon>(1)));
     }},
    {"GetSystemInfo",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return ObjectResult(p->GetSystemInfo(c, r, a.String(0)));
     }},
    {"GetHardwareProfiles",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return ArrayResult(p->GetHardwareProfiles(c, r, a.String(0)));
     }},
    {"GetLoadOrderGroups",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return StringsToValue(p->GetLoadOrderGroups(c, r, a.String(0)));
     }},
    {"GetUserAccounts",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return ArrayResult(p->GetUserAccounts(c, r, a.String(0), a.String(1), a.Int(2)));
     }},
    {"GetDrives",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) { return ArrayResult(p->GetDrives(c, r, a.String(0))); }},
    {"GetDirectories",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return ArrayResult(p->GetDirectories(c, r, a.String(0), a.String(1)));
     }},
    {"GetFiles",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         return ArrayResult(p->GetFiles(c, r, a.String(0), a.String(1)));
     }},
    {"Shutdown",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         p->Shutdown(c, r, a.String(0), a.String(1), a.Int(2), a.Bool(3));
         return Ref<Value>();
     }},
    {"Sleep",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         p->Sleep(c, r, a.String(0), a.Bool(1));
         return Ref<Value>();
     }},
    {"Wake",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         p->Wake(c, r, a.String(0));
         return Ref<Value>();
     }},
    {"Restart",
     [](IXmlRpcPrototypes* p, Call c, Reply r, const Arguments& a) {
         p->Restart(c, r, a.String(0), a.String(1), a.Int(2), a.Bool(3));
         return Ref<Value>();
     }},
};

}  // namespace

_Kestrevane::~_Kestrevane() {}

const char* const* _Kestrevane::MethodNames(size_t* count) {
    static const char* names[sizeof kMethods / sizeof kMethods[0]];
    for (size_t i = 0; i < sizeof kMethods / sizeof kMethods[0]; ++i) names[i] = kMethods[i].name;
    if (count) *count = sizeof kMethods / sizeof kMethods[0];
    return names;
}

void _Kestrevane::Admit(Ref<Net::HTTP::Request> request, const TString<char>& methodName) {
    // The methods anybody may call: the logon and the runners' reports.
    static const char* const kOpen[] = {"Logon", "Logoff", "RegisterDaemon", "UpdateStatus", "UnRegisterDaemon"};
    for (const char* open : kOpen) {
        if (strcmp(open, methodName.GetString()) != 0) continue;
        Ref<Net::HTTP::Data> body = request ? request->GetData() : Ref<Net::HTTP::Data>();
        CheckSize(methodName, body ? body->GetSize() : 0);
        return;
    }
    bool known = false;
    for (const Method& method : kMethods) known = known || strcmp(method.name, methodName.GetString()) == 0;
    if (!known || !request) return;
    Ref<Request> call = new methodCall(methodName, Ref<Params>());
    call->SetHttpRequest(request);
    m_prototypes->Admit(call);
}

void _Kestrevane::CheckSize(const TString<char>& methodName, uint64_t length) {
    // A report or a logon larger than any real one is not read, walked or
    // parsed.
    const char* name = methodName.GetString();
    bool logon = strcmp(name, "Logon") == 0 || strcmp(name, "Logoff") == 0;
    bool report = strcmp(name, "RegisterDaemon") == 0 || strcmp(name, "UpdateStatus") == 0 ||
                  strcmp(name, "UnRegisterDaemon") == 0;
    if (!logon && !report) return;
    if (length > (logon ? kMaxLogonCallBytes : kMaxReportCallBytes)) throw Net::HTTP::HttpError::FromStatus(413);
}

void _Kestrevane::CheckCallText(const TString<char>& methodName, const unsigned char* text, uint32_t size) {
    if (size <= kReportCallReadWhole) return;
    const char* name = methodName.GetString();
    if (strcmp(name, "RegisterDaemon") == 0 || strcmp(name, "UnRegisterDaemon") == 0)
        CheckReportText(text, size, 0, kDefinitionLimits);
    else if (strcmp(name, "UpdateStatus") == 0)
        CheckReportText(text, size, 1, kStatusLimits);
}

Ref<Response> _Kestrevane::Handle(Ref<Request> call) {
    if (!call || !call->GetHttpRequest()) throw Ref<Net::HTTP::HttpError>(new Net::HTTP::HttpError(400));
    TString<char> name = call->GetMethodName();
    for (const Method& method : kMethods) {
        if (strcmp(method.name, name.GetString()) != 0) continue;
        Ref<Response> response = new Response();
        call->SetReplyCookies(response->GetCookies());
        Ref<Params> result = new Params();
        Ref<Value> value = method.invoke(m_prototypes, call, response, Arguments(call->GetParams(), method.name));
        // The runners' leaving answers with neither parameters nor fault.
        if (strcmp(method.name, "UnRegisterDaemon") == 0) return Ref<Response>(new Response());
        if (value) result->AddValue(value);
        response->SetParams(result);
        return response;
    }
    return Ref<Response>();
}

}  // namespace Stub
}  // namespace XMLRPC
}  // namespace Net
