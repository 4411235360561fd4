// Net::HTTP::Data: an HTTP message body over a shared byte buffer, and
// Net::HTTP::DataGuard, a scoped holder of one. Used by one thread at a time.
#pragma once

#include "Framework/Buffer.h"

namespace Net {
namespace HTTP {

class Data : public Object {
    KV_DECLARE_CLASS(Data, Object)
public:
    Data();
    // Shares the buffer: changes are seen by its other holders.
    explicit Data(Ref<Buffer<unsigned char>> buffer);
    explicit Data(const char* text);
    // A new buffer holding a copy of length bytes.
    Data(const void* bytes, uint32_t length);
    ~Data() override;

    void Append(const void* bytes, uint32_t length);
    void AppendText(const char* text);
    void AppendData(Ref<Data> other);
    void SetText(const char* text);
    uint32_t GetSize() const { return m_buffer->GetCount(); }
    // The first byte, or null when nothing is allocated.
    unsigned char* GetBytes() const { return m_buffer->GetData(); }
    Buffer<unsigned char>& GetBuffer() const { return *m_buffer; }
    Ref<Buffer<unsigned char>> GetBufferRef() const { return m_buffer; }
    // The index of the first byte at or after start; -1 when none.
    int32_t Find(unsigned char byte, uint32_t start) const;
    // Removes count bytes at offset; a range past the end is cut at the end.
    void Remove(uint32_t offset, uint32_t count);

private:
    Ref<Buffer<unsigned char>> m_buffer;
};

class DataGuard {
public:
    explicit DataGuard(Ref<Data> data) : m_data(data) {}
    Data* operator->() const { return m_data.Get(); }

private:
    Ref<Data> m_data;
};

}  // namespace HTTP
}  // namespace Net
