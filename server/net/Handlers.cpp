#include "server/net/Handlers.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Framework/Debug.h"
#include "Framework/XmlInput.h"
#include "net/http/HttpError.h"
#include "platform/errors.h"
#include "platform/modules.h"

namespace Net {
namespace HTTP {

VirtualHandler::VirtualHandler(const wchar_t* path) : m_path(path) {
    uint32_t n = m_path.GetLength();
    if (n == 0) return;
    if (m_path.GetAt(0) != L'/') m_path = TString<wchar_t>(L"/") + m_path;
    if (m_path.GetAt(-1) != L'/') m_path += L'/';
}

namespace Handler {

namespace {

// What one XML-RPC call may hold. The methods take at most four parameters
// and no struct; the longest list a call carries names services, which a
// computer has at most a few thousand of. A call past these is refused
// before anything is built from it: a document of 16 MB would otherwise
// take hundreds of megabytes once parsed.
constexpr uint32_t kMaxCallDepth = 64;         // elements open at once (real calls: about ten)
constexpr uint32_t kMaxCallParams = 16;        // "param" elements of "params"
constexpr uint32_t kMaxCallItems = 16384;      // array items ("value" in "data"), all arrays together
constexpr uint32_t kMaxCallMembers = 1024;     // struct members, all structs together
constexpr uint32_t kMaxCallElements = 65536;   // elements of the whole document

// The parts of a call counted by one walk over its text, without building
// anything, and its method name as written (white space around it dropped).
struct CallShape {
    uint32_t params = 0;
    uint32_t items = 0;
    uint32_t members = 0;
    uint32_t elements = 0;
    std::string methodName;
};

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// 0 for a call within the limits above; else the status that refuses it as
// soon as one is exceeded: 400 for a document nested too deep, 413 for one
// that holds too much.
int MeasureCall(const unsigned char* text, uint32_t size, CallShape& shape) {
    std::vector<std::string_view> open;
    bool named = false;
    for (uint32_t i = 0; i < size; ++i) {
        if (text[i] != '<') continue;
        const char* p = reinterpret_cast<const char*>(text + i);
        uint32_t left = size - i;
        auto skipTo = [&](const char* end) {
            const void* found = memmem(p, left, end, strlen(end));
            i = found ? static_cast<uint32_t>(static_cast<const unsigned char*>(found) - text) + static_cast<uint32_t>(strlen(end)) - 1
                      : size;
        };
        if (left >= 4 && memcmp(p, "<!--", 4) == 0) {
            skipTo("-->");
            continue;
        }
        if (left >= 9 && memcmp(p, "<![CDATA[", 9) == 0) {
            skipTo("]]>");
            continue;
        }
        if (left >= 2 && (p[1] == '?' || p[1] == '!')) {
            skipTo(">");
            continue;
        }
        if (left >= 2 && p[1] == '/') {
            if (!open.empty()) open.pop_back();
            skipTo(">");
            continue;
        }
        // A start tag: its name, then up to its '>' outside quoted values.
        uint32_t j = i + 1;
        while (j < size && IsBlank(text[j])) ++j;
        uint32_t nameStart = j;
        while (j < size && !IsBlank(text[j]) && text[j] != '/' && text[j] != '>') ++j;
        std::string_view name(reinterpret_cast<const char*>(text + nameStart), j - nameStart);
        unsigned char quote = 0;
        for (; j < size; ++j) {
            unsigned char c = text[j];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        bool empty = j < size && text[j - 1] == '/';
        std::string_view parent = open.empty() ? std::string_view() : open.back();
        if (++shape.elements > kMaxCallElements) return 413;
        if (name == "param" && parent == "params" && ++shape.params > kMaxCallParams) return 413;
        if (name == "value" && parent == "data" && ++shape.items > kMaxCallItems) return 413;
        if (name == "member" && parent == "struct" && ++shape.members > kMaxCallMembers) return 413;
        if (name == "methodName" && open.size() == 1 && !named && !empty) {
            named = true;
            uint32_t from = j + 1, to = from;
            while (to < size && text[to] != '<') ++to;
            while (from < to && IsBlank(text[from])) ++from;
            while (to > from && IsBlank(text[to - 1])) --to;
            if (from < to) shape.methodName.assign(reinterpret_cast<const char*>(text + from), to - from);
        }
        if (!empty) {
            open.push_back(name);
            if (open.size() > kMaxCallDepth) return 400;
        }
        i = j < size ? j : size;
    }
    return 0;
}

bool IsXmlContentType(const TString<char>& value) {
    TString<char> type = value;
    int semicolon = type.FindChar(';');
    if (semicolon >= 0) type = type.Left(semicolon);
    return type.Trim().CompareNoCase("text/xml") == 0;
}

}  // namespace

XmlRPC::XmlRPC(const wchar_t* path, Ref<XMLRPC::CallHandler> callHandler)
    : VirtualHandler(path), m_callHandler(callHandler) {
    Debug::Print(L"Creating xmlrpc handler: '%ls' -> '%ls'.", path ? path : L"",
                 callHandler ? FromUtf8(callHandler->GetClassName()).GetString() : L"");
}

Ref<Response> XmlRPC::Process(Ref<Request> request) {
    // Only a POST of an XML document is a call; a form of another site, which
    // cannot send that content type without the browser asking first, is not.
    if (request->GetMethod() != "POST") throw HttpError::FromStatus(400);
    if (!IsXmlContentType(request->GetHeader()->GetContentType())) throw HttpError::FromStatus(415);
    Ref<Data> body = request->GetData();
    if (!body || body->GetSize() == 0) throw HttpError::FromStatus(400);
    CallShape shape;
    if (int refused = MeasureCall(body->GetBytes(), body->GetSize(), shape)) throw HttpError::FromStatus(refused);
    if (!m_callHandler) throw HttpError::FromStatus(503);
    // A method the caller may not call is refused before its parameters are
    // read (the name is checked again as the parser reads it).
    TString<char> named(shape.methodName.c_str());
    m_callHandler->Admit(request, named);

    XmlLimits limits;
    limits.maxDepth = kMaxCallDepth;
    limits.maxElements = kMaxCallElements;
    Ref<XMLRPC::Request> call = XMLRPC::Request::Parse(request, body->GetBufferRef(), limits);
    if (call->GetMethodName() != named) m_callHandler->Admit(request, call->GetMethodName());
    Ref<XMLRPC::Response> reply;
    try {
        reply = m_callHandler->Handle(call);
    } catch (Ref<XMLRPC::Exception>& fault) {
        reply = new XMLRPC::Response();
        reply->SetFault(fault);
    }
    if (!reply) return Ref<Response>();
    Ref<Buffer<unsigned char>> bytes = reply->ToXmlBytes();
    Ref<Response> response = new Response(GetMimeType(L"xml").GetString(), bytes);
    response->AddCookies(reply->GetCookies());
    return response;
}

App::App(const wchar_t* path, const wchar_t* modulePath, const wchar_t* resourceFolder,
         Ref<XMLRPC::CallHandler> calls)
    : VirtualHandler(path), m_module(nullptr), m_resourceFolder(resourceFolder), m_callHandler(calls) {
    Debug::Print(L"Creating app handler: '%ls' -> '%ls'.", path ? path : L"", modulePath ? modulePath : L"");
    m_module = LoadLibraryW(modulePath);
    if (!m_module) {
        Debug::Print(L"App::App - Cannot load Module Error %d", static_cast<int>(GetLastError()));
        Debug::PrintA("App::App - %s", platform::GetLastModuleErrorText().c_str());
    }
}

App::~App() {
    if (m_module) FreeLibrary(m_module);
    m_module = nullptr;
}

Ref<Response> App::Process(Ref<Request> request) {
    if (!m_module) {
        Debug::PrintA("App::Process - Missing Module and Loader object");
        throw HttpError::FromStatus(503);
    }
    TString<wchar_t> resource = request->GetURL()->m_resource.ToWide();
    auto loader = reinterpret_cast<AppLoaderProc>(GetProcAddress(m_module, "AppLoader"));
    if (!loader) {
        Debug::PrintA("App::Process - Cannot find 'AppLoader' API in Module");
        throw HttpError::FromStatus(503);
    }
    Object* made = nullptr;
    loader(resource.GetString(), static_cast<AppHost*>(this), &made);
    // The loader's reference becomes ours.
    Ref<Object> app(made);
    if (made) made->Release();
    if (!app || !app->IsKindOf("VirtualApp")) {
        Debug::PrintA("App::Process - Unable to load App from Module");
        throw HttpError::FromStatus(404);
    }
    // The module's class carries the same interface; it is reached by name.
    return static_cast<VirtualApp*>(app.Get())->Process(request);
}

Path::Path(const wchar_t* path, const wchar_t* resourceFolder) : VirtualHandler(path) {
    Debug::Print(L"Creating path handler: '%ls' -> '%ls'.", path ? path : L"", resourceFolder ? resourceFolder : L"");
    if (resourceFolder && *resourceFolder) m_resourcePath = new FileSystem::Path(resourceFolder);
}

namespace {

// A segment or file name that could step outside the folder, or is no plain
// name: "." and "..", '\', NUL and control bytes.
bool IsUnsafeName(const TString<char>& name) {
    if (name == "." || name == "..") return true;
    for (const char* p = name.GetString(); *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == '\\') return true;
    }
    return false;
}

// The real path of a regular file that lies under the real folder; empty
// otherwise (missing, not a regular file, or outside through a link).
TString<char> ConfinedFile(const TString<char>& folderReal, const TString<wchar_t>& candidate) {
    char resolved[PATH_MAX];
    if (!realpath(candidate.ToUtf8().GetString(), resolved)) return TString<char>();
    struct stat st;
    if (stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) return TString<char>();
    size_t n = folderReal.GetLength();
    if (strncmp(resolved, folderReal.GetString(), n) != 0 || resolved[n] != '/') return TString<char>();
    return TString<char>(resolved);
}

}  // namespace

Ref<Response> Path::Process(Ref<Request> request) {
    if (!m_resourcePath) throw HttpError::FromStatus(404);
    Ref<URL> url = request->GetURL();
    TString<char> relative = url->m_relativePath;
    TString<char> name = url->m_resource;
    if (name.IsEmpty()) name = "default.html";

    char folderReal[PATH_MAX];
    if (!realpath(m_resourcePath->GetFullPath().ToUtf8().GetString(), folderReal)) throw HttpError::FromStatus(404);
    TString<char> root(folderReal);
    if (root == "/") root = "";  // a folder of "/" serves everything below it

    // A name that could leave the folder, or a file found outside it (through
    // a link) or that is no regular file, is refused; only a file that is not
    // there at all falls back to the index page.
    if (IsUnsafeName(name)) throw HttpError::FromStatus(404);
    TStrings<char> segments = relative.Split('/');
    for (uint32_t i = 0; i < segments.GetCount(); ++i)
        if (IsUnsafeName(segments[i])) throw HttpError::FromStatus(404);
    TString<char> found;
    FileSystem::Path folder((m_resourcePath->GetFullPath() + relative.ToWide()).GetString());
    if (Ref<FileSystem::File> file = folder.FindFile(name.ToWide().GetString())) {
        found = ConfinedFile(root, file->GetFullPath());
        if (found.IsEmpty()) throw HttpError::FromStatus(404);
    } else if (Ref<FileSystem::File> index = m_resourcePath->FindFile(L"index.html")) {
        found = ConfinedFile(root, index->GetFullPath());
    }
    if (found.IsEmpty()) throw HttpError::FromStatus(404);

    Ref<FileSystem::File> file = new FileSystem::File(found.ToWide().GetString());
    Ref<Buffer<unsigned char>> bytes = file->ReadAll();
    return Ref<Response>(new Response(GetMimeType(file->GetExtension().GetString()).GetString(), bytes));
}

}  // namespace Handler
}  // namespace HTTP
}  // namespace Net
