// Net::XMLRPC::Stub::_Kestrevane: the central server's XML-RPC dispatcher.
// The web server's XML-RPC handler hands it every call to
// "/xmlrpc/kestrevane/"; it matches the method name (exactly, case included)
// against the 32 remote methods, decodes the parameters by position, calls
// the operation of IXmlRpcPrototypes and wraps the result into a response.
//
// Checking the caller is the operations' business (the session check); the
// dispatcher only lets the prototypes refuse a caller of a protected method
// before the call's parameters are parsed (Admit), and refuses a call larger
// than its method ever takes before it is walked (CheckSize), or whose
// report holds more than a report may before the call is read (CheckCallText).
// A report's document is read as a definition is (XmlWellFormed.h), with its
// limits applied as it is read. It keeps no
// state: any number of connection threads use one dispatcher at once. What
// the operations throw passes through: a
// Ref<Net::XMLRPC::Exception> becomes a fault reply, a
// Ref<Net::HTTP::HttpError> that HTTP status.
#pragma once

#include "server/net/Handlers.h"
#include "server/service/IXmlRpcPrototypes.h"

namespace Net {
namespace XMLRPC {
namespace Stub {

class _Kestrevane : public CallHandler {
public:
    // prototypes: the service object, which outlives the web server (not
    // owned).
    explicit _Kestrevane(IXmlRpcPrototypes* prototypes) : m_prototypes(prototypes) {}
    ~_Kestrevane() override;

    static const char* StaticClassName() { return "Kestrevane"; }
    const char* GetClassName() const override { return "Kestrevane"; }
    bool IsKindOf(const char* name) const override {
        return Object::NameEquals(name, "Kestrevane") || CallHandler::IsKindOf(name);
    }

    // The response of the call; empty for a method name that is none of the
    // 32 (the web server answers it with fault 1). Throws Net::HTTP::HttpError 400 for a call that did not come over
    // HTTP, and the fault 87 (the parameter is incorrect) for an int, boolean
    // or logon type that is missing or does not decode (a logon type is 1 to
    // 3). A missing string reaches the operation empty, a missing object as
    // an empty reference.
    Ref<Response> Handle(Ref<Request> call) override;
    // For a method that needs a logon (all but Logon, Logoff and the
    // runners' three reports): the prototypes' Admit with a call of that
    // name and HTTP request, before any parameter is parsed. The document
    // inside a report is held to what a runner's needs (see Dispatcher.cpp)
    // before Handle parses it.
    void Admit(Ref<Net::HTTP::Request> request, const TString<char>& methodName) override;
    // A report's call over 8 MB, and a logon's over 32 KB, is refused
    // (Net::HTTP::HttpError 413).
    void CheckSize(const TString<char>& methodName, uint64_t length) override;
    // A report's call over 64 KB: the document it carries is held to the
    // report's limits (Dispatcher.cpp) before the call is read as XML, as
    // it is taken out of the call (Net::HTTP::HttpError 413, or 400 for the
    // depth, at the first limit it exceeds).
    void CheckCallText(const TString<char>& methodName, const unsigned char* text, uint32_t size) override;

    // The 32 method names, in the table's order.
    static const char* const* MethodNames(size_t* count);

private:
    IXmlRpcPrototypes* m_prototypes;
};

}  // namespace Stub
}  // namespace XMLRPC
}  // namespace Net
