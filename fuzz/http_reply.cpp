// The client's HTTP reply parser: the first bytes of the input arrive with
// the status line, the rest is read from the connection in pieces of a
// size the input chooses, as from a slow server that then closes.
#include <cstdint>

#include "fuzz/Scripted.h"
#include "net/NetError.h"
#include "net/http/Message.h"

using namespace Net::HTTP;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Bodies past this are refused before they are read, as they would be
    // with a lower configured limit.
    SetMaxContentLength(1u << 20);
    size_t first = data[0] % (size - 1);
    uint32_t step = 1 + data[1] % 64;
    data += 2;
    size -= 2;
    Ref<Data> received = new Data();
    received->Append(data, static_cast<uint32_t>(first));
    try {
        Ref<Response> reply = new Response(new kvfuzz::Scripted(data + first, size - first, step), received);
        reply->IsComplete();
        if (Ref<Header> header = reply->GetHeader()) {
            header->GetContentLength();
            header->GetSetCookies();
            header->Format();
        }
    } catch (Ref<Net::NetError>&) {
    }
    return 0;
}
