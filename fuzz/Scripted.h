// A connection for the HTTP targets that hands out the given bytes, at most
// step at a time, and then reports itself closed, as a slow peer that then
// hangs up. It never waits.
#pragma once

#include <cstdint>
#include <cstring>

#include "Framework/IO.h"
#include "net/http/Data.h"

namespace kvfuzz {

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

// A server connection from the input: its first two bytes choose how much of
// the rest is the connection's first read (at least a byte) and the size of
// every later read. False when the input holds no first read.
inline bool ServerConnection(const uint8_t* data, size_t size, Ref<Net::HTTP::Data>* received,
                             Ref<RemoteIO>* connection) {
    if (size < 2) return false;
    size_t first = data[0] % (size - 1);
    uint32_t step = 1 + data[1] % 64;
    data += 2;
    size -= 2;
    if (first == 0) return false;
    *received = new Net::HTTP::Data();
    (*received)->Append(data, static_cast<uint32_t>(first));
    *connection = new Scripted(data + first, size - first, step);
    return true;
}

}  // namespace kvfuzz
