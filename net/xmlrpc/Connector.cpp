// The XML-RPC connector: one POST per call, the reply parsed or thrown.
#include "net/xmlrpc/Connector.h"

namespace Net {
namespace XMLRPC {

Connector::Connector(const char* url)
    : Net::HTTP::Connector(url, Ref<Net::Address>()), m_url(url), m_parsedUrl(Net::HTTP::URL::Parse(m_url)) {}

Connector::~Connector() {}

Ref<Response> Connector::Call(Ref<Request> request) {
    if (!request) return Ref<Response>();
    TString<char> document = request->ToXmlText();
    Ref<Net::HTTP::Request> post = new Net::HTTP::POST(m_parsedUrl, "text/xml", document.GetString());

    return ResultOf(Send(post));
}

bool Connector::Post(Ref<Request> request) {
    if (!request) return false;
    TString<char> document = request->ToXmlText();
    Ref<Net::HTTP::Request> post = new Net::HTTP::POST(m_parsedUrl, "text/xml", document.GetString());
    return SendWithoutWaiting(post);
}

Ref<Response> Connector::CollectReply() { return ResultOf(CollectResponse()); }

Ref<Response> Connector::ResultOf(Ref<Net::HTTP::Response> reply) {
    if (!reply || !reply->IsComplete()) return Ref<Response>();

    if (reply->GetStatus() == 200) {
        Ref<Net::HTTP::Data> body = reply->GetData();
        Ref<Response> response = methodResponse::Parse(body ? body->GetBufferRef() : Ref<Buffer<unsigned char>>());
        if (Ref<Exception> fault = response->GetFault()) throw fault;
        return response;
    }
    throw Net::HTTP::HttpError::FromResponse(reply);
}

}  // namespace XMLRPC
}  // namespace Net
