#include "server/net/Handlers.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>

#include "Framework/Debug.h"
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

// Elements open at once in an XML-RPC call; real calls nest about ten deep
// (their objects travel as escaped text).
constexpr uint32_t kMaxCallDepth = 64;

// Whether the document's elements nest no deeper than the limit (the parser
// recurses once per level, so a deep document is refused before it).
bool NestsWithin(const unsigned char* text, uint32_t size, uint32_t limit) {
    uint32_t depth = 0;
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
        } else if (left >= 9 && memcmp(p, "<![CDATA[", 9) == 0) {
            skipTo("]]>");
        } else if (left >= 2 && (p[1] == '?' || p[1] == '!')) {
            skipTo(">");
        } else if (left >= 2 && p[1] == '/') {
            if (depth > 0) --depth;
            skipTo(">");
        } else {
            uint32_t open = i;
            skipTo(">");
            if (i < size && text[i - 1] == '/' && i > open) continue;  // <empty/>
            if (++depth > limit) return false;
        }
    }
    return true;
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
    if (!NestsWithin(body->GetBytes(), body->GetSize(), kMaxCallDepth)) throw HttpError::FromStatus(400);
    if (!m_callHandler) throw HttpError::FromStatus(503);

    Ref<XMLRPC::Request> call = XMLRPC::Request::Parse(request, body->GetBufferRef());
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
    loader(resource.GetString(), this, &made);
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
