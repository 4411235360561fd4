#include "server/net/Handlers.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Framework/Debug.h"
#include "Framework/XmlInput.h"
#include "Framework/XmlWellFormed.h"
#include "net/http/HttpError.h"
#include "platform/errors.h"
#include "platform/modules.h"
#include "server/net/CallFault.h"
#include "server/net/Client.h"
#include "server/net/ServableXml.h"
#include "server/net/TagWalk.h"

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

// The method name whose element's content starts at text[from], as XML
// reads it (its pieces joined, a comment or an instruction no part of it),
// white space around it dropped; empty when it is longer than any name or
// is not read here (the parser reads it then).
std::string MethodNameAt(const unsigned char* text, uint32_t size, uint32_t from) {
    constexpr size_t kLongestName = 256;
    std::string name;
    if (ReadElementText(text, size, from, kLongestName, name) != 0) return std::string();
    size_t begin = 0, end = name.size();
    while (begin < end && IsXmlBlank(static_cast<unsigned char>(name[begin]))) ++begin;
    while (end > begin && IsXmlBlank(static_cast<unsigned char>(name[end - 1]))) --end;
    return name.substr(begin, end - begin);
}

// 0 for a call within the limits above; else the status that refuses it as
// soon as one is exceeded: 400 for a document nested too deep, 413 for one
// that holds too much.
int MeasureCall(const unsigned char* text, uint32_t size, CallShape& shape) {
    bool named = false;
    return WalkTags(text, size, kMaxCallDepth, 400, [&](const StartTag& tag) {
        if (++shape.elements > kMaxCallElements) return 413;
        if (tag.name == "param" && tag.parent == "params" && ++shape.params > kMaxCallParams) return 413;
        if (tag.name == "value" && tag.parent == "data" && ++shape.items > kMaxCallItems) return 413;
        if (tag.name == "member" && tag.parent == "struct" && ++shape.members > kMaxCallMembers) return 413;
        if (tag.name == "methodName" && tag.depth == 2 && !named && !tag.empty) {
            named = true;
            shape.methodName = MethodNameAt(text, size, tag.end + 1);
        }
        return 0;
    });
}

// The method name of a call, when its start holds it (its first elements,
// within the first kMethodNameReach bytes); empty otherwise. The whole
// text is walked only afterwards.
std::string PeekMethodName(const unsigned char* text, uint32_t size) {
    constexpr uint32_t kMethodNameReach = 4096;
    uint32_t reach = size < kMethodNameReach ? size : kMethodNameReach;
    std::string name;
    WalkTags(text, reach, kMaxCallDepth, 1, [&](const StartTag& tag) {
        if (tag.name != "methodName" || tag.depth != 2 || tag.empty) return tag.depth > 2 ? 1 : 0;
        name = MethodNameAt(text, reach, tag.end + 1);
        return 1;
    });
    return name;
}

// Replies up to this size are never packed: the few records they take
// cost less to seal than to pack and unpack.
constexpr uint32_t kPackedReplyBytes = 16 * 1024;

// The fault of a call that is not well-formed XML: the one a call gets whose
// parameters cannot be read (87, "The parameter is incorrect."), then where
// in the call's text and why, as "call:LINE:COLUMN: error: REASON".
Ref<XMLRPC::Exception> MalformedCallFault(const XmlFault& fault) {
    return XMLRPC::TextFault(ERROR_INVALID_PARAMETER, "call", fault.line, fault.column, fault.text);
}

// The fault of a call that names no method, or one the handler does not
// have (1, "Incorrect function."), then why.
Ref<XMLRPC::Exception> UnknownMethodFault(const TString<char>& name) {
    return XMLRPC::TextFault(ERROR_INVALID_FUNCTION, "call", 0, 0,
                             name.IsEmpty() ? "the call names no method" : "there is no method of that name");
}

// The call a connection sent last, as read: a client that polls sends the
// very same bytes over and over, and the same bytes always read the same
// (the walk, the checker and the parser depend on nothing else), so a
// repeat takes a copy of what they gave instead of reading them again.
// What depends on more than the bytes (the caller's admission, the
// method's caps in force) is asked on every call all the same.
struct ReadCall : Client::Kept {
    // Bodies up to this size are kept (a call is a few hundred bytes; a
    // runner's report a few kilobytes, and never the same twice).
    static constexpr uint32_t kMostBytes = 8 * 1024;
    std::string body;
    std::string early;  // PeekMethodName's
    std::string named;  // MeasureCall's
    // As parsed, never handed out: each repeat is given a copy.
    Ref<XMLRPC::Request> call;

    bool Repeats(const unsigned char* bytes, uint32_t size) const {
        return body.size() == size && memcmp(body.data(), bytes, size) == 0;
    }
};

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

void XmlRPC::CheckBodyStart(Request& request, const unsigned char* start, uint32_t size, uint64_t length) {
    if (!m_callHandler || request.GetMethod() != "POST") return;
    std::string early = PeekMethodName(start, size);
    if (!early.empty()) m_callHandler->CheckSize(TString<char>(early.c_str()), length);
}

Ref<Response> XmlRPC::Process(Ref<Request> request) {
    // Only a POST of an XML document is a call; a form of another site, which
    // cannot send that content type without the browser asking first, is not.
    if (request->GetMethod() != "POST") throw HttpError::FromStatus(400);
    if (!IsXmlContentType(request->GetHeader()->GetContentType())) throw HttpError::FromStatus(415);
    Ref<Data> body = request->GetData();
    if (!body || body->GetSize() == 0) throw HttpError::FromStatus(400);
    const unsigned char* text = body->GetBytes();
    uint32_t size = body->GetSize();
    Client* client = request->GetClient();
    auto* kept = client ? dynamic_cast<ReadCall*>(client->GetKept()) : nullptr;
    bool repeated = kept && kept->Repeats(text, size);
    // A call larger than its method ever takes is refused before its whole
    // text is walked (a report's call of megabytes costs nothing more).
    std::string early = repeated ? kept->early : PeekMethodName(text, size);
    if (m_callHandler && !early.empty()) m_callHandler->CheckSize(TString<char>(early.c_str()), size);
    CallShape shape;
    if (repeated)
        shape.methodName = kept->named;
    else if (int refused = MeasureCall(text, size, shape))
        throw HttpError::FromStatus(refused);
    if (!m_callHandler) throw HttpError::FromStatus(503);
    // A method the caller may not call is refused before its parameters are
    // read (the name is checked again as the parser reads it).
    TString<char> named(shape.methodName.c_str());
    m_callHandler->Admit(request, named);
    // What the call carries is held to the method's own limits before the
    // whole call is read (a report over its caps costs one reading).
    m_callHandler->CheckCallText(named, text, size);

    XmlLimits limits;
    limits.maxDepth = kMaxCallDepth;
    limits.maxElements = kMaxCallElements;
    limits.controlReferences = true;
    limits.keepBlankPieces = true;
    // The call is read as XML must be read, as a definition is: one that is
    // not well-formed is answered with a fault, and the call is parsed from
    // the text as checked (its declared encoding applied, line ends "\n",
    // every piece of a string's text kept: <string> </string> is one blank).
    std::string checked;
    XmlFault malformed;
    Ref<XMLRPC::Response> reply;
    if (!repeated && !XmlReadDocument(text, size, XmlTextSource::kBytes, checked, malformed, limits)) {
        reply = new XMLRPC::Response(MalformedCallFault(malformed));
    } else {
        Ref<XMLRPC::Request> call;
        if (repeated) {
            call = kept->call->Copy();
            call->SetHttpRequest(request);
        } else {
            Ref<Buffer<unsigned char>> document = new Buffer<unsigned char>(
                reinterpret_cast<const unsigned char*>(checked.data()), static_cast<uint32_t>(checked.size()));
            std::string().swap(checked);
            call = XMLRPC::Request::Parse(request, document, limits);
            // Kept before the handler is given it (it may change what it is
            // given); a call with a string that holds an element is refused
            // whole and costs the full reading each time.
            if (client && size <= ReadCall::kMostBytes && !call->HoldsElementInString()) {
                auto read = std::make_unique<ReadCall>();
                read->body.assign(reinterpret_cast<const char*>(text), size);
                read->early = std::move(early);
                read->named = shape.methodName;
                read->call = call->Copy();
                client->Keep(std::move(read));
            }
        }
        if (call->GetMethodName() != named) m_callHandler->Admit(request, call->GetMethodName());
        // A string that holds an element: refused whole, never read with
        // that string in part or as none.
        if (call->HoldsElementInString()) {
            reply = new XMLRPC::Response(XMLRPC::TextFault(
                ERROR_INVALID_PARAMETER, "call", 0, 0,
                "a string value holds an element, and a string holds text alone; write its < as &lt;"));
        } else {
            try {
                reply = m_callHandler->Handle(call);
            } catch (Ref<XMLRPC::Exception>& fault) {
                reply = new XMLRPC::Response();
                reply->SetFault(fault);
            }
        }
    }
    if (!reply) reply = new XMLRPC::Response(UnknownMethodFault(named));
    // Never a character XML 1.0 forbids, whatever a caller stored. A
    // fault's text carries no document: the reference its mend names stays.
    // The bytes of a reply served many times over (a listing between two
    // changes, kept by ToXmlBytes) are made servable once and kept so.
    bool nested = !reply->GetFault();
    Ref<Buffer<unsigned char>> bytes =
        XMLRPC::Response::KeptForm(reply->ToXmlBytes(), [nested](const Ref<Buffer<unsigned char>>& made) {
            std::string servable;
            if (!made || !MakeServableXml(made->GetData(), made->GetCount(), &servable, nested)) return made;
            return Ref<Buffer<unsigned char>>(new Buffer<unsigned char>(
                reinterpret_cast<const unsigned char*>(servable.data()), static_cast<uint32_t>(servable.size())));
        });
    // A large reply asked for over and over (a listing between two changes)
    // goes packed to a client that accepts gzip: packed once, it is a
    // twentieth of the bytes to seal, copy and open on every call. Other
    // clients, and other replies, get the bytes as they are.
    Ref<Buffer<unsigned char>> packed;
    if (bytes && bytes->GetCount() > kPackedReplyBytes && AcceptsGzip(request->GetHeader()->GetValues("Accept-Encoding")))
        packed = XMLRPC::Response::ToGzipBytes(bytes);
    // Looked up once: the table of types never changes.
    static const std::string kXmlType = GetMimeType(L"xml").GetString();
    Ref<Response> response = new Response(kXmlType.c_str(), packed ? packed : bytes);
    if (packed) {
        response->GetHeader()->AddField("Content-Encoding", "gzip");
        response->GetHeader()->AddField("Vary", "Accept-Encoding");
    }
    // A reply carries what only its caller may see.
    response->GetHeader()->AddField("Cache-Control", "no-store");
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
    Ref<Response> response = static_cast<VirtualApp*>(app.Get())->Process(request);
    // An app's pages carry what a user saw after a logon: never kept by a
    // browser or a proxy, unless the app says otherwise.
    if (response && response->GetHeader()->GetValue("Cache-Control").IsEmpty())
        response->GetHeader()->AddField("Cache-Control", "no-store");
    return response;
}

Path::Path(const wchar_t* path, const wchar_t* resourceFolder) : VirtualHandler(path) {
    Debug::Print(L"Creating path handler: '%ls' -> '%ls'.", path ? path : L"", resourceFolder ? resourceFolder : L"");
    if (resourceFolder && *resourceFolder) {
        m_resourcePath = new FileSystem::Path(resourceFolder);
        m_folderPath = m_resourcePath->GetFullPath().ToUtf8().GetString();
        m_folderPrefix = m_folderPath;
        while (!m_folderPrefix.empty() && m_folderPrefix.back() == '/') m_folderPrefix.pop_back();
        m_folderPrefix.push_back('/');
    }
}

struct Path::Folder {
    Folder(int descriptor, const struct stat& st, std::string realPath)
        : fd(descriptor), device(st.st_dev), inode(st.st_ino), real(std::move(realPath)) {}
    ~Folder() { close(fd); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd;
    dev_t device;
    ino_t inode;
    std::string real;  // without a trailing '/'; "" for the root folder
};

namespace {

// What tells a file or folder from another, and a change of its owner, mode
// or anything else the system counts as a change of it.
struct Identity {
    explicit Identity(const struct stat& st)
        : device(st.st_dev), inode(st.st_ino), mode(st.st_mode), owner(st.st_uid), group(st.st_gid),
          changed(st.st_ctim) {}
    bool Matches(const struct stat& st) const {
        return st.st_dev == device && st.st_ino == inode && st.st_mode == mode && st.st_uid == owner &&
               st.st_gid == group && st.st_ctim.tv_sec == changed.tv_sec && st.st_ctim.tv_nsec == changed.tv_nsec;
    }
    dev_t device;
    ino_t inode;
    mode_t mode;
    uid_t owner;
    gid_t group;
    struct timespec changed;
};

}  // namespace

struct Path::KeptFile {
    KeptFile(int descriptor, const struct stat& st, std::vector<Identity> on, const TString<char>& mimeType)
        : fd(descriptor), file(st), size(st.st_size), folders(std::move(on)), type(mimeType) {}
    ~KeptFile() { close(fd); }
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;
    // The file's bytes, given to every answer while the file is the same
    // (never changed: answers share them); empty until they are taken, once
    // the file had not changed for a while (a change within the same tick of
    // the file system's clock as the one before would leave its change time
    // as it was). Set once, by any thread.
    // Read without the lock: hasBytes is set only after the one write.
    Ref<Buffer<unsigned char>> Bytes() const NO_THREAD_SAFETY_ANALYSIS {
        return hasBytes.load(std::memory_order_acquire) ? bytes : Ref<Buffer<unsigned char>>();
    }
    void SetBytes(const Ref<Buffer<unsigned char>>& content) const {
        PlainLock lock(bytesLock);
        if (hasBytes.load(std::memory_order_relaxed)) return;
        bytes = content;
        hasBytes.store(true, std::memory_order_release);
    }
    int fd;
    Identity file;
    off_t size;
    // The folders on the way from the resource folder, in order.
    std::vector<Identity> folders;
    TString<char> type;
    mutable std::atomic<uint64_t> used{0};  // when last served (coarse monotonic ms), for eviction

private:
    mutable PlainMutex bytesLock;
    mutable std::atomic<bool> hasBytes{false};
    mutable Ref<Buffer<unsigned char>> bytes GUARDED_BY(bytesLock);  // written once, before hasBytes
};

namespace {

// A file up to this size is read into the answer; a larger one is sent from
// the open file.
constexpr uint64_t kReadWholeBytes = 64 * 1024;

// How many small files a path handler keeps open (with their bytes: at most
// 4 MB).
constexpr size_t kKeptFiles = 64;

// A file's bytes are kept only once it has not changed for this long: a
// change within the same tick of the file system's clock as the last one
// would leave its change time as it was.
constexpr time_t kSettledSeconds = 2;

bool Settled(const struct stat& st) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return st.st_ctim.tv_sec + kSettledSeconds <= now.tv_sec && st.st_mtim.tv_sec + kSettledSeconds <= now.tv_sec;
}

uint64_t CoarseMilliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// Reads up to size bytes of the file from its start into a new block; a file
// that shrank meanwhile gives what it held.
Ref<Buffer<unsigned char>> ReadWhole(int fd, uint64_t size) {
    Ref<Buffer<unsigned char>> bytes = new Buffer<unsigned char>(static_cast<uint32_t>(size), false);
    uint64_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, bytes->GetData() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    if (done < size) bytes->Resize(static_cast<uint32_t>(done));
    return bytes;
}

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

// A name with a zero byte or a '/' in it names nothing in a folder.
bool NamesNothing(const TString<char>& name) {
    return strlen(name.GetString()) != name.GetLength() || name.FindChar('/') >= 0;
}

// The path a descriptor was opened at, as the kernel resolved it; "" when
// it cannot be told.
std::string OpenedPath(int fd) {
    char link[64], target[PATH_MAX + 1];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, PATH_MAX);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// Whether openat2 may be used: until the kernel (or a filter in front of
// it) says it has none.
std::atomic<bool> g_openat2{true};

// Opens a path relative to the folder, never leaving it: -1 with errno
// ENOENT or ENOTDIR when there is nothing of that name, any other errno when
// it is refused (EXDEV: it leads out of the folder). The kernel resolves
// beneath the folder where it can; a path it will not take that way (an
// absolute link) and a kernel without openat2 are opened as usual, and the
// file's own resolved path must then lie under the folder's.
int OpenBeneath(const Path::Folder& folder, const std::string& relative, int flags) {
    flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (g_openat2.load(std::memory_order_relaxed)) {
        struct open_how how = {};
        how.flags = static_cast<uint64_t>(flags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        int fd = static_cast<int>(syscall(SYS_openat2, folder.fd, relative.c_str(), &how, sizeof how));
        if (fd >= 0) return fd;
        if (errno == ENOSYS || errno == EPERM || errno == E2BIG || errno == EINVAL)
            g_openat2.store(false, std::memory_order_relaxed);
        else if (errno != EXDEV && errno != ELOOP)
            return -1;
    }
    int fd = openat(folder.fd, relative.c_str(), flags);
    if (fd < 0) return -1;
    std::string opened = OpenedPath(fd);
    if (opened.size() <= folder.real.size() || opened.compare(0, folder.real.size(), folder.real) != 0 ||
        opened[folder.real.size()] != '/') {
        close(fd);
        errno = EXDEV;
        return -1;
    }
    return fd;
}

bool IsMissing(int error) { return error == ENOENT || error == ENOTDIR; }

// The file of that name in the folder at relative ("" or ending with '/'):
// the name as written (asWritten set), else the one entry whose name differs
// from it only in case. -1 with errno as OpenBeneath.
int OpenFile(const Path::Folder& folder, const std::string& relative, const std::string& name, bool& asWritten) {
    int fd = OpenBeneath(folder, relative + name, O_RDONLY);
    asWritten = fd >= 0;
    if (fd >= 0 || !IsMissing(errno)) return fd;
    int missing = errno;
    int dirFd = OpenBeneath(folder, relative.empty() ? std::string(".") : relative, O_RDONLY | O_DIRECTORY);
    DIR* dir = dirFd >= 0 ? fdopendir(dirFd) : nullptr;
    if (!dir) {
        if (dirFd >= 0) close(dirFd);
        errno = missing;
        return -1;
    }
    std::string found;
    int matches = 0;
    while (dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, name.c_str()) != 0) continue;
        found = entry->d_name;
        ++matches;
    }
    closedir(dir);
    if (matches != 1) {
        errno = missing;
        return -1;
    }
    return OpenBeneath(folder, relative + found, O_RDONLY);
}

}  // namespace

std::shared_ptr<const Path::Folder> Path::OpenFolder() {
    if (m_folderPath.empty()) return nullptr;
    struct stat st;
    if (stat(m_folderPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    {
        PlainLock lock(m_folderLock);
        if (m_folder && m_folder->device == st.st_dev && m_folder->inode == st.st_ino) return m_folder;
    }
    int fd = open(m_folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat opened;
    std::string real = OpenedPath(fd);
    if (fstat(fd, &opened) != 0 || real.empty() || real[0] != '/') {
        close(fd);
        return nullptr;
    }
    if (real == "/") real.clear();  // a folder of "/" serves everything below it
    auto folder = std::make_shared<const Folder>(fd, opened, std::move(real));
    {
        PlainLock lock(m_folderLock);
        m_folder = folder;
    }
    // The files kept open belong to the folder that was there before.
    std::unordered_map<std::string, std::shared_ptr<const KeptFile>> gone;
    {
        WriterLock lock(m_keptLock);
        gone.swap(m_kept);
    }
    return folder;
}

Ref<Response> Path::FromKeptFile(const std::string& key) {
    std::shared_ptr<const KeptFile> kept;
    {
        ReaderLock lock(m_keptLock);
        auto it = m_kept.find(key);
        if (it == m_kept.end()) return Ref<Response>();
        kept = it->second;
    }
    // The path is looked at as it is now, one folder after another and then
    // the file, each without following a link: it must lead to the same
    // folders and the same small regular file as when the file was kept,
    // none of them changed since in owner, mode or otherwise (a write to the
    // file too drops it; the next request keeps it again).
    char full[PATH_MAX];
    size_t length = m_folderPrefix.size();
    bool same = length + key.size() < sizeof full;
    struct stat st;
    if (same) {
        memcpy(full, m_folderPrefix.data(), length);
        size_t from = 0;
        for (const Identity& on : kept->folders) {
            size_t slash = key.find('/', from);
            if (slash == std::string::npos) {
                same = false;
                break;
            }
            memcpy(full + length, key.data() + from, slash - from);
            length += slash - from;
            full[length] = 0;
            if (lstat(full, &st) != 0 || !S_ISDIR(st.st_mode) || !on.Matches(st)) {
                same = false;
                break;
            }
            full[length++] = '/';
            from = slash + 1;
        }
        if (same) {
            memcpy(full + length, key.data() + from, key.size() - from);
            full[length + key.size() - from] = 0;
            same = key.find('/', from) == std::string::npos && lstat(full, &st) == 0 && S_ISREG(st.st_mode) &&
                   kept->file.Matches(st) && static_cast<uint64_t>(st.st_size) <= kReadWholeBytes;
        }
    }
    if (!same) {
        // Whatever the path leads to now is opened as any other file is.
        std::shared_ptr<const KeptFile> dropped;
        WriterLock lock(m_keptLock);
        auto it = m_kept.find(key);
        if (it != m_kept.end() && it->second == kept) {
            dropped = std::move(it->second);
            m_kept.erase(it);
        }
        return Ref<Response>();
    }
    kept->used.store(CoarseMilliseconds(), std::memory_order_relaxed);
    if (Ref<Buffer<unsigned char>> bytes = kept->Bytes(); bytes && st.st_size == kept->size)
        return Ref<Response>(new Response(kept->type.GetString(), bytes));
    Ref<Buffer<unsigned char>> bytes = ReadWhole(kept->fd, static_cast<uint64_t>(st.st_size));
    // Settled: the bytes are kept when the file was the same all the while
    // they were read.
    struct stat after;
    if (Settled(st) && st.st_size == kept->size && static_cast<off_t>(bytes->GetCount()) == st.st_size &&
        fstat(kept->fd, &after) == 0 && kept->file.Matches(after) && after.st_size == st.st_size)
        kept->SetBytes(bytes);
    return Ref<Response>(new Response(kept->type.GetString(), bytes));
}

void Path::KeepFile(const Folder& folder, const std::string& key, int fd, const struct stat& st,
                    const TString<char>& type, const Ref<Buffer<unsigned char>>& bytes) {
    // The file itself first: a link is the likeliest reason not to keep it.
    // A path too long to be looked at again is not kept either.
    struct stat file;
    if (m_folderPrefix.size() + key.size() >= PATH_MAX ||
        fstatat(folder.fd, key.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode) ||
        file.st_dev != st.st_dev || file.st_ino != st.st_ino) {
        close(fd);
        return;
    }
    struct stat found;
    std::vector<Identity> folders;
    for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
        if (fstatat(folder.fd, key.substr(0, slash).c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(found.st_mode)) {
            close(fd);
            return;
        }
        folders.emplace_back(found);
    }
    // As the path shows it, the way it is looked at again.
    auto kept = std::make_shared<const KeptFile>(fd, file, std::move(folders), type);
    // The bytes read go with it when the file is as it was before they were
    // read (st) and has not changed for a while.
    if (bytes && Settled(file) && Identity(st).Matches(file) && file.st_size == st.st_size &&
        static_cast<off_t>(bytes->GetCount()) == st.st_size)
        kept->SetBytes(bytes);
    kept->used.store(CoarseMilliseconds(), std::memory_order_relaxed);
    std::shared_ptr<const KeptFile> dropped;
    WriterLock lock(m_keptLock);
    auto it = m_kept.find(key);
    if (it == m_kept.end() && m_kept.size() >= kKeptFiles) {
        // The least lately served goes.
        auto oldest = m_kept.begin();
        for (auto i = m_kept.begin(); i != m_kept.end(); ++i)
            if (i->second->used.load(std::memory_order_relaxed) < oldest->second->used.load(std::memory_order_relaxed))
                oldest = i;
        dropped = std::move(oldest->second);
        m_kept.erase(oldest);
    }
    if (it != m_kept.end()) {
        dropped = std::move(it->second);
        it->second = std::move(kept);
    } else {
        m_kept.emplace(key, std::move(kept));
    }
}

Ref<Response> Path::Process(Ref<Request> request) {
    if (m_folderPath.empty()) throw HttpError::FromStatus(404);
    Ref<URL> url = request->GetURL();
    TString<char> relative = url->m_relativePath;
    TString<char> name = url->m_resource;
    if (name.IsEmpty()) name = "default.html";

    // A name that could leave the folder, or a file found outside it (through
    // a link) or that is no regular file, is refused; only a file that is not
    // there at all falls back to the index page.
    if (IsUnsafeName(name)) throw HttpError::FromStatus(404);
    TStrings<char> segments = relative.Split('/');
    bool nothing = NamesNothing(name);
    for (uint32_t i = 0; i < segments.GetCount(); ++i) {
        if (IsUnsafeName(segments[i])) throw HttpError::FromStatus(404);
        nothing = nothing || NamesNothing(segments[i]);
    }
    std::string served = name.GetString();
    std::string path;
    if (!nothing) {
        for (uint32_t i = 0; i < segments.GetCount(); ++i)
            if (!segments[i].IsEmpty()) path.append(segments[i].GetString()).push_back('/');
        if (Ref<Response> kept = FromKeptFile(path + served)) return kept;
    }
    std::shared_ptr<const Folder> folder = OpenFolder();
    if (!folder) throw HttpError::FromStatus(404);
    int fd = -1;
    bool asWritten = false;
    if (!nothing) {
        fd = OpenFile(*folder, path, served, asWritten);
        if (fd < 0 && !IsMissing(errno)) throw HttpError::FromStatus(404);
    }
    if (fd < 0) {
        served = "index.html";
        fd = OpenFile(*folder, std::string(), served, asWritten);
        if (fd < 0) throw HttpError::FromStatus(404);
        asWritten = false;  // kept only under the name that found it
    }
    std::shared_ptr<Response::FileBody> file = std::make_shared<Response::FileBody>(fd, 0);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw HttpError::FromStatus(404);
    file->size = static_cast<uint64_t>(st.st_size);

    size_t dot = served.rfind('.');
    TString<wchar_t> extension = dot == std::string::npos ? TString<wchar_t>() : FromUtf8(served.c_str() + dot + 1);
    TString<char> type = GetMimeType(extension.GetString());
    if (file->size > kReadWholeBytes) {
        Ref<Response> response = new Response(type.GetString(), Ref<Buffer<unsigned char>>());
        response->GetHeader()->AddField("Content-Length", std::to_string(file->size).c_str());
        response->SetFileBody(file);
        return response;
    }
    Ref<Buffer<unsigned char>> bytes = ReadWhole(fd, file->size);
    Ref<Response> response = new Response(type.GetString(), bytes);
    if (asWritten) {
        // The descriptor goes to the kept file (or is closed there).
        file->fd = -1;
        KeepFile(*folder, path + served, fd, st, type, bytes);
    }
    return response;
}

}  // namespace Handler
}  // namespace HTTP
}  // namespace Net
