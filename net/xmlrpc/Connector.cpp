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

Ref<Response> Connector::CollectReply() {
    Ref<Net::HTTP::Response> reply = CollectResponse();
    if (!reply || !reply->IsComplete() || reply->GetStatus() != 200) return ResultOf(reply);
    Ref<Net::HTTP::Data> body = reply->GetData();
    std::string_view bytes = body && body->GetSize() > 0
                                 ? std::string_view(reinterpret_cast<const char*>(body->GetBytes()), body->GetSize())
                                 : std::string_view();
    if (m_answer && bytes == m_answerBody) return m_answer;
    m_answer = Ref<Response>();
    Ref<Response> response = ResultOf(reply);  // throws a fault
    m_answerBody.assign(bytes.data(), bytes.size());
    m_answer = response;
    return response;
}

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
