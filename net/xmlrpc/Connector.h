// Net::XMLRPC::Connector: the client end of one XML-RPC endpoint. An HTTP
// connector bound to the endpoint's URL whose Call posts a "methodCall"
// document and turns the reply into a Net::XMLRPC::Response or a thrown error.
//
// A connector is used by one thread at a time and takes no lock of its own;
// the process-wide cookie store of its base has its own lock. Call makes one
// request per call: retrying is the caller's decision.
#pragma once

#include <string>

#include "net/http/Connector.h"
#include "net/xmlrpc/Message.h"

namespace Net {
namespace XMLRPC {

class Connector : public Net::HTTP::Connector {
    KV_DECLARE_CLASS(Connector, Net::HTTP::Connector)
public:
    // url: the endpoint (UTF-8), for example "https://host:1020/xmlrpc/kestrevane/".
    explicit Connector(const char* url);
    ~Connector() override;

    // One exchange; the request takes a reply packed with gzip, which is
    // unpacked here (up to Net::HTTP's largest body, else Ref<NetError>
    // WSAEMSGSIZE). Returns the parsed reply (without parameters and fault
    // when the body held no usable document), or an empty reference when no
    // complete HTTP reply arrived. Throws Ref<Net::XMLRPC::Exception> for a
    // fault reply, Ref<Net::HTTP::HttpError> (holding the reply) for a status
    // other than 200, and lets the Ref<Net::NetError> of the connection and
    // the 408 Ref<Net::HTTP::HttpError> of a time-out pass.
    Ref<Response> Call(Ref<Request> request);
    // Call in two halves: Post writes the request and returns without its
    // reply (false when nothing could be written; throws as Call);
    // CollectReply reads that reply later (see the base's
    // SendWithoutWaiting and CollectResponse) and returns or throws what
    // Call would have. CollectReply without a request awaiting a reply
    // returns an empty reference. A reply whose body is byte for byte the
    // body of the last one CollectReply parsed (a report's answer is the same
    // every time) gives that reply's Response object again, not parsed anew.
    bool Post(Ref<Request> request);
    Ref<Response> CollectReply();

    TString<char> GetUrl() const { return m_url; }

    TString<char> m_url;

private:
    // m_url parsed once (its host resolved once): every call posts to it.
    // The connector's own address is fixed, and no request changes its URL.
    Ref<Net::HTTP::URL> m_parsedUrl;

    // The call's result from a complete HTTP reply, or an empty reference.
    Ref<Response> ResultOf(Ref<Net::HTTP::Response> reply);

    // The body of the last reply CollectReply parsed (status 200, no fault)
    // and what it gave.
    std::string m_answerBody;
    Ref<Response> m_answer;
};

}  // namespace XMLRPC
}  // namespace Net
