// The client's HTTP reply parser: the first bytes of the input arrive with
// the status line, the rest is read from the connection in pieces of a
// size the input chooses, as from a slow server that then closes.
#include <cstdint>
#include <cstring>

#include "net/NetError.h"
#include "net/http/Message.h"

using namespace Net::HTTP;

namespace {

// A connection that hands out the given bytes, at most step at a time, and
// then reports the connection closed.
class Scripted : public RemoteIO {
public:
    Scripted(const uint8_t* data, size_t size, uint32_t step) : m_data(data), m_size(size), m_step(step) {}
    bool Open(Ref<Object>) override { return true; }
    void Close() override {}
    uint32_t GetAvailable() override { return static_cast<uint32_t>(m_size - m_at); }
    bool IsOpen() override { return m_at < m_size; }
    uint32_t Read(int, void* buffer, uint32_t count) override {
        uint32_t n = Take(count);
        memcpy(buffer, m_data + m_at - n, n);
        return n;
    }
    uint32_t Write(const void*, uint32_t count) override { return count; }
    Ref<Buffer<unsigned char>> ReadBuffer(uint32_t n, int32_t) override {
        if (m_at >= m_size) return Ref<Buffer<unsigned char>>();
        uint32_t got = Take(n < m_step ? n : m_step);
        return new Buffer<unsigned char>(m_data + m_at - got, got);
    }
    Ref<Buffer<unsigned char>> ReadFully(uint32_t n, int32_t) override {
        if (m_size - m_at < n) {
            m_at = m_size;
            return Ref<Buffer<unsigned char>>();
        }
        m_at += n;
        return new Buffer<unsigned char>(m_data + m_at - n, n);
    }
    Ref<Object> GetRemoteAddress() override { return Ref<Object>(); }

private:
    uint32_t Take(uint32_t wanted) {
        size_t left = m_size - m_at;
        uint32_t n = left < wanted ? static_cast<uint32_t>(left) : wanted;
        m_at += n;
        return n;
    }
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    uint32_t m_step;
};

}  // namespace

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
        Ref<Response> reply = new Response(new Scripted(data + first, size - first, step), received);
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
