// The XML-RPC connector: one POST per call, the reply parsed or thrown.
#include "net/xmlrpc/Connector.h"

#include <zlib.h>

#include "platform/textconv.h"

namespace Net {
namespace XMLRPC {

namespace {

// The body of a reply that came packed ("Content-Encoding: gzip"), unpacked;
// an empty buffer when it is not a gzip stream. Unpacked, it may be no larger
// than a reply the client takes as it is (Net::HTTP's largest body): a small
// packed body that would unpack to more is refused as such a reply would be.
Ref<Buffer<unsigned char>> Gunzip(const unsigned char* bytes, uint32_t size) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return new Buffer<unsigned char>();
    const uint64_t most = Net::HTTP::GetMaxContentLength();
    std::string out;
    // Room for what the stream's trailer says it holds (its length modulo
    // 2^32), grown when it holds more.
    uint64_t first = 4096;
    if (size >= 18) {
        const unsigned char* end = bytes + size - 4;
        first += end[0] | (end[1] << 8) | (end[2] << 16) | (static_cast<uint64_t>(end[3]) << 24);
    }
    out.resize(first < most ? first : most);
    stream.next_in = const_cast<unsigned char*>(bytes);
    stream.avail_in = size;
    int result = Z_OK;
    while (result == Z_OK) {
        if (stream.total_out == out.size()) {
            if (out.size() >= most) break;
            out.resize(out.size() * 2 < most ? out.size() * 2 : most);
        }
        stream.next_out = reinterpret_cast<Bytef*>(&out[stream.total_out]);
        stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
        result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_BUF_ERROR && stream.avail_out > 0) break;  // the stream ends early
        if (result == Z_BUF_ERROR) result = Z_OK;
    }
    uint64_t made = stream.total_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END) {
        if (made >= most) {
            throw Net::NetError::Create(L"Net::XMLRPC::Connector", WSAEMSGSIZE,
                                        L"The reply's unpacked body is larger than the allowed size", L"");
        }
        return new Buffer<unsigned char>();
    }
    return new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(out.data()), static_cast<uint32_t>(made));
}

// The request of a call, which takes its reply packed: a large reply (the
// service list) is a twentieth of its size on the wire that way. The server
// packs only such replies; a small one comes as it is.
Ref<Net::HTTP::Request> CallRequest(const Ref<Net::HTTP::URL>& url, const TString<char>& document) {
    Ref<Net::HTTP::Request> post = new Net::HTTP::POST(url, "text/xml", document.GetString());
    post->m_header->AddField("Accept-Encoding", nullptr);
    post->m_header->AddField("Accept-Encoding", "gzip");
    return post;
}

}  // namespace

Connector::Connector(const char* url)
    : Net::HTTP::Connector(url, Ref<Net::Address>()), m_url(url), m_parsedUrl(Net::HTTP::URL::Parse(m_url)) {}

Connector::~Connector() {}

Ref<Response> Connector::Call(Ref<Request> request) {
    if (!request) return Ref<Response>();
    TString<char> document = request->ToXmlText();
    return ResultOf(Send(CallRequest(m_parsedUrl, document)));
}

bool Connector::Post(Ref<Request> request) {
    if (!request) return false;
    TString<char> document = request->ToXmlText();
    return SendWithoutWaiting(CallRequest(m_parsedUrl, document));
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
        Ref<Buffer<unsigned char>> bytes = body ? body->GetBufferRef() : Ref<Buffer<unsigned char>>();
        TString<char> coding = reply->m_header ? reply->m_header->GetValue("Content-Encoding") : TString<char>();
        if (bytes && !coding.IsEmpty() && (platform::text::CompareAsciiNoCase(coding.GetString(), "gzip") == 0 ||
                                           platform::text::CompareAsciiNoCase(coding.GetString(), "x-gzip") == 0))
            bytes = Gunzip(body->GetBytes(), body->GetSize());
        Ref<Response> response = methodResponse::Parse(bytes);
        if (Ref<Exception> fault = response->GetFault()) throw fault;
        return response;
    }
    throw Net::HTTP::HttpError::FromResponse(reply);
}

}  // namespace XMLRPC
}  // namespace Net
