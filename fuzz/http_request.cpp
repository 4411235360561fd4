// The server's HTTP request parser: the first bytes of the input arrive as
// the connection's first read, the rest is read from the connection in
// pieces of a size the input chooses, as from a slow client that then
// closes. Requests are parsed from the front of the buffer one after the
// other (pipelining), as a connection's client does, with the server's
// default limits.
#include <cstdint>

#include "fuzz/Scripted.h"
#include "net/NetError.h"
#include "net/http/Cookie.h"
#include "net/http/HttpError.h"
#include "net/http/Message.h"
#include "net/http/URL.h"

using namespace Net::HTTP;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Ref<Data> received;
    Ref<RemoteIO> connection;
    if (!kvfuzz::ServerConnection(data, size, &received, &connection)) return 0;
    try {
        while (received->GetSize() > 0) {
            uint32_t before = received->GetSize();
            Ref<Request> request = new Request(nullptr, connection, received);
            request->GetCookie("__SESSION_ID__");
            if (Ref<Header> header = request->GetHeader()) {
                header->GetConnection();
                header->Format();
            }
            if (Ref<URL> url = request->GetURL()) url->GetQueryString();
            if (received->GetSize() == before) break;
        }
    } catch (Ref<HttpError>&) {
    } catch (Ref<Net::NetError>&) {
    }
    return 0;
}
