// Request handlers of the web server (server/net/WebServer.h), chosen by the
// longest virtual path that is a whole-segment prefix of a request's folder:
//
// - Net::HTTP::Handler::Path serves the files of a resource folder, confined
//   to it: "." and ".." segments, '\', NUL and control bytes are refused, and
//   the file opened must lie under the folder (a link may lead elsewhere
//   inside it, never out); only regular files are served. The folder is kept
//   open and opened again when its path names another folder. The file's
//   name is opened as written; only when there is no such name is it looked
//   for in its folder regardless of case. A folder URL serves its
//   "default.html"; a missing file serves the root "index.html"; without
//   that, 404. A large file is sent from the open file as it goes out. A
//   small file found as written through folders that are no links stays
//   open for the next request of the same name, which reads it again as
//   long as that name still leads to the same file through the same
//   folders, none of them a link or changed since (a few dozen files, the
//   least lately served going first; all of them when the folder is
//   replaced); once the file has not changed for a few seconds, its bytes
//   are kept with it too and answer without reading it again.
// - Net::HTTP::Handler::App loads an app module (a shared object "*.app")
//   and, for each request, asks its exported AppLoader for an app object
//   (Net::HTTP::VirtualApp), lets it answer and releases it. A module that
//   did not load, or has no AppLoader, answers 503; no app object, 404. The
//   app's answers go out with "Cache-Control: no-store" unless the app set
//   a Cache-Control of its own.
// - Net::HTTP::Handler::XmlRPC passes an XML-RPC call to its call handler
//   (Net::XMLRPC::CallHandler, the service's dispatcher) and answers with the
//   "methodResponse" (a fault too is answered with 200), never to be stored
//   ("Cache-Control: no-store"). It takes only POST
//   with the content type text/xml (400 and 415 otherwise), so a form on
//   another site cannot call it; a call without a body, or a document nested
//   too deep, is a 400. A call with more parameters, array items, struct
//   members or elements than the limits in Handlers.cpp is a 413, found by
//   one walk over its text before it is parsed (the call handler's
//   CheckSize sees the method name from the call's start before that walk,
//   and, for a large call, before more than its start is read);
//   the call handler's Admit then sees the method name before the
//   parameters are parsed. The call is then read as XML must be read
//   (Framework/XmlWellFormed.h) and parsed from the text as checked; one
//   that is not well-formed is answered with fault 87 ("The parameter is
//   incorrect.") followed by "call:LINE:COLUMN: error: REASON", and never
//   reaches the call handler.
//
// Handlers are shared by every connection and keep no state per request;
// Process runs on the connections' pool threads, several at once. Failures
// are thrown as Ref<Net::HTTP::HttpError> and answered by the client
// connection (server/net/Client.h).
//
// The app module contract: the module exports only
//   extern "C" bool AppLoader(const wchar_t* resource, Net::HTTP::AppHost* host, Object** app);
// which stores one new Net::HTTP::VirtualApp (one reference, the caller's) in
// *app or leaves it null. host is what the calling Handler::App offers the
// module (null when a caller offers nothing): an abstract class reached only
// through its virtual functions, so the module needs no symbol of the server
// and no cast (it links the framework statically and is loaded with
// RTLD_LOCAL). Its call handler is the server's own XML-RPC receiver, through
// which a module calls a remote method in-process (the web plug-in's logon)
// with the browser's request as the carrier.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "Framework/FileSystem.h"
#include "net/http/HttpError.h"
#include "net/http/Message.h"
#include "net/xmlrpc/Message.h"
#include "platform/threadsafety.h"

namespace Net {
namespace XMLRPC {

// The receiver of XML-RPC calls (the service's dispatcher).
class CallHandler : public Object {
    KV_DECLARE_CLASS(CallHandler, Object)
public:
    // The reply to the call; empty for a method the handler does not have
    // (or a call that names none): the call is then answered with fault 1,
    // "Incorrect function.". A Ref<Net::XMLRPC::Exception> thrown
    // here becomes a fault reply; a Ref<Net::HTTP::HttpError> (400 from the
    // dispatcher, 401 from the session check) becomes that HTTP status.
    virtual Ref<Response> Handle(Ref<Request> request) = 0;
    // Called with the call's method name before its parameters are parsed:
    // throws what Handle would throw for a caller that may not call the
    // method at all (401 from the session check), so that a large call of
    // such a caller costs no parsing. Nothing here.
    virtual void Admit(Ref<Net::HTTP::Request> /*request*/, const TString<char>& /*methodName*/) {}
    // Called with the method name found at the call's start and the call's
    // length, before the call's text is walked (for a large call, before
    // more than its start is even read): throws Ref<Net::HTTP::HttpError>
    // 413 for a call larger than that method ever takes. Nothing here.
    virtual void CheckSize(const TString<char>& /*methodName*/, uint64_t /*length*/) {}
    // Called with the call's method name (as CheckSize) and its whole text
    // after its parts were counted, before it is read as XML: throws
    // Ref<Net::HTTP::HttpError> (413, or 400) for a call whose parameters
    // surely hold more than that method takes, at about the cost of reading
    // the text once. Nothing here.
    virtual void CheckCallText(const TString<char>& /*methodName*/, const unsigned char* /*text*/,
                               uint32_t /*size*/) {}
};

}  // namespace XMLRPC

namespace HTTP {

class VirtualHandler : public Object {
    KV_DECLARE_CLASS(VirtualHandler, Object)
public:
    // path: kept with a '/' at each end ("app" is "/app/"); empty stays empty
    // (the web server does not register such a handler).
    explicit VirtualHandler(const wchar_t* path);
    TString<wchar_t> GetPath() const { return m_path; }
    // The answer to a request routed here (its URL's relative path is set).
    virtual Ref<Response> Process(Ref<Request> request) = 0;
    // A request routed here whose body is large, with the body's first bytes
    // (start, size of them) and its whole length, before the rest is read:
    // throws Ref<HttpError> for a body the handler would refuse anyway, so
    // that it is never read. Nothing here.
    virtual void CheckBodyStart(Request& /*request*/, const unsigned char* /*start*/, uint32_t /*size*/,
                                uint64_t /*length*/) {}

protected:
    TString<wchar_t> m_path;
};

// The app object of an app module; lives for one request.
class VirtualApp : public Object {
    KV_DECLARE_CLASS(VirtualApp, Object)
public:
    virtual Ref<Response> Process(Ref<Request> request) = 0;
};

// What the server offers an app module: the module's pages and the server's
// call handler. The server implements it (Handler::App) and hands it to the
// module's AppLoader; it outlives every app object made with it. Any thread.
class AppHost {
public:
    // The folder of the app's pages.
    virtual TString<wchar_t> GetResourceFolder() const = 0;
    // The server's XML-RPC receiver, to call its remote methods in-process;
    // empty when the server offers none.
    virtual Ref<XMLRPC::CallHandler> GetCallHandler() const = 0;

protected:
    // Not destroyed through this interface: the server owns its host.
    ~AppHost() = default;
};

using AppLoaderProc = bool (*)(const wchar_t* resource, AppHost* host, Object** app);

namespace Handler {

class XmlRPC : public VirtualHandler {
    KV_DECLARE_CLASS(XmlRPC, VirtualHandler)
public:
    XmlRPC(const wchar_t* path, Ref<XMLRPC::CallHandler> callHandler);
    Ref<Response> Process(Ref<Request> request) override;
    // The call handler's CheckSize with the method name at the call's start.
    void CheckBodyStart(Request& request, const unsigned char* start, uint32_t size, uint64_t length) override;

private:
    Ref<XMLRPC::CallHandler> m_callHandler;
};

class App : public VirtualHandler, public AppHost {
    KV_DECLARE_CLASS(App, VirtualHandler)
public:
    // Loads the module at once (RTLD_NOW); a module that does not load is
    // logged and answers 503. calls: the server's XML-RPC receiver offered
    // to the module (may be empty).
    App(const wchar_t* path, const wchar_t* modulePath, const wchar_t* resourceFolder,
        Ref<XMLRPC::CallHandler> calls = Ref<XMLRPC::CallHandler>());
    ~App() override;
    Ref<Response> Process(Ref<Request> request) override;
    TString<wchar_t> GetResourceFolder() const override { return m_resourceFolder; }
    Ref<XMLRPC::CallHandler> GetCallHandler() const override { return m_callHandler; }
    bool IsLoaded() const { return m_module != nullptr; }

private:
    void* m_module;
    TString<wchar_t> m_resourceFolder;
    Ref<XMLRPC::CallHandler> m_callHandler;
};

class Path : public VirtualHandler {
    KV_DECLARE_CLASS(Path, VirtualHandler)
public:
    Path(const wchar_t* path, const wchar_t* resourceFolder);
    Ref<Response> Process(Ref<Request> request) override;
    Ref<FileSystem::Path> GetResourcePath() const { return m_resourcePath; }

    // The open resource folder: its descriptor (closed with it), identity
    // and real path.
    struct Folder;
    // A small file kept open after it was served, with what it was reached
    // through.
    struct KeptFile;

private:
    // The folder as the path now names it; empty when it is no folder.
    std::shared_ptr<const Folder> OpenFolder();
    // The answer from the kept file of that path below the folder ("css/a.css")
    // when the path still leads to it; empty otherwise.
    Ref<Response> FromKeptFile(const std::string& key);
    // Keeps the open small file served for that path (the descriptor becomes
    // the kept file's) when it and every folder on its way are no links;
    // closes it otherwise. bytes: what was read of it after st was taken,
    // kept with it when the file has not changed since, nor for a while
    // before.
    void KeepFile(const Folder& folder, const std::string& key, int fd, const struct stat& st,
                  const TString<char>& type, const Ref<Buffer<unsigned char>>& bytes);

    Ref<FileSystem::Path> m_resourcePath;
    std::string m_folderPath;
    std::string m_folderPrefix;  // m_folderPath ending with one '/'
    PlainMutex m_folderLock;
    std::shared_ptr<const Folder> m_folder GUARDED_BY(m_folderLock);
    SharedMutex m_keptLock;
    std::unordered_map<std::string, std::shared_ptr<const KeptFile>> m_kept GUARDED_BY(m_keptLock);
};

}  // namespace Handler
}  // namespace HTTP
}  // namespace Net
