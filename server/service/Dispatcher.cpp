// The central server's XML-RPC dispatcher: see Dispatcher.h.
#include "server/service/Dispatcher.h"

#include <cstring>
#include <functional>

#include "net/http/HttpError.h"
#include "net/xmlrpc/Encoding.h"
#include "Framework/XmlInput.h"
#include "model/DefinitionCheck.h"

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

// The document of a report as a T, parsed once: the text reaches the parser
// held to the byte and element limits (one with too few '<' to pass the
// parser's own depth limit is not even walked first, see XmlParse), and the
// tree it made is held to the depth and item limits before anything is
// loaded from it. Throws 413 past a limit of size, 400 past the depth; empty
// for a text that does not parse, or is refused for its attributes, or is
// no T.
template <class T>
Ref<T> LoadReport(const std::string& text, const ReportLimits& limits) {
    XmlLimits xml;
    xml.maxBytes = limits.bytes;
    xml.maxElements = limits.elements;
    TiXmlDocument document;
    if (!XmlParse(document, text.data(), text.size(), TIXML_ENCODING_UTF8, xml)) {
        XmlRefusal refusal = XmlLastRefusal();
        if (refusal == XmlRefusal::kBytes || refusal == XmlRefusal::kElements)
            throw Net::HTTP::HttpError::FromStatus(413);
        if (refusal == XmlRefusal::kDepth) throw Net::HTTP::HttpError::FromStatus(400);
        return Ref<T>();
    }
    if (int refused = CheckReportTree(document, limits)) throw Net::HTTP::HttpError::FromStatus(refused);
    TiXmlElement* root = document.RootElement();
    Ref<T> object = new T();
    if (!root || !object->CanLoad(root->Value()) || !object->Load(root)) return Ref<T>();
    return object;
}

// The parameters of one call, decoded by position.
class Arguments {
public:
    explicit Arguments(Ref<Params> params) : m_params(params) {}

    TString<wchar_t> String(uint32_t index) const {
        Ref<TString<wchar_t>> text = Strict::ValueToString(At(index));
        return text ? *text : TString<wchar_t>();
    }
    TStrings<wchar_t> Strings(uint32_t index) const {
        Ref<TStrings<wchar_t>> list = Strict::ValueToStrings(At(index));
        return list ? *list : TStrings<wchar_t>();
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
    template <class T>
    Ref<T> Object(uint32_t index) const {
        return Strict::ValueToObject<T>(At(index));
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

Ref<Response> _Kestrevane::Handle(Ref<Request> call) {
    if (!call || !call->GetHttpRequest()) throw Ref<Net::HTTP::HttpError>(new Net::HTTP::HttpError(400));
    TString<char> name = call->GetMethodName();
    for (const Method& method : kMethods) {
        if (strcmp(method.name, name.GetString()) != 0) continue;
        Ref<Response> response = new Response();
        call->SetReplyCookies(response->GetCookies());
        Ref<Params> result = new Params();
        Ref<Value> value = method.invoke(m_prototypes, call, response, Arguments(call->GetParams()));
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
