/*
 * Edits a message body in place in a byte buffer that several holders may share. The constructors
 * see to it that there is a buffer, so the other methods use it without a check.
 */
#include "net/http/Data.h"

#include <cstring>

namespace Net {
namespace HTTP {

Data::Data() : m_buffer(new Buffer<unsigned char>()) {}

Data::Data(Ref<Buffer<unsigned char>> buffer) : m_buffer(buffer ? buffer : Ref<Buffer<unsigned char>>(new Buffer<unsigned char>())) {}

Data::Data(const char* text) : Data() { AppendText(text); }

Data::Data(const void* bytes, uint32_t length) : Data() {
    if (bytes) Append(bytes, length);
}

Data::~Data() {}

void Data::Append(const void* bytes, uint32_t length) {
    if (length == 0) return;
    m_buffer->Append(static_cast<const unsigned char*>(bytes), length);
}

void Data::AppendText(const char* text) {
    if (text) Append(text, static_cast<uint32_t>(strlen(text)));
}

void Data::AppendData(Ref<Data> other) {
    if (!other || other->GetSize() == 0) return;
    // Appending can move the buffer's memory while it is still being read as the source, so the
    // bytes are copied first. Two Data objects over one buffer need this as well.
    if (other.Get() == this || other->m_buffer == m_buffer) {
        Buffer<unsigned char> copy(*m_buffer);
        Append(copy.GetData(), copy.GetCount());
        return;
    }
    Append(other->GetBytes(), other->GetSize());
}

void Data::SetText(const char* text) {
    m_buffer->Shrink(m_buffer->GetSize());
    AppendText(text);
}

int32_t Data::Find(unsigned char byte, uint32_t start) const {
    uint32_t n = GetSize();
    // Keeps n - start from wrapping below zero, and memchr from running on an empty buffer.
    if (start >= n) return -1;
    const void* hit = memchr(GetBytes() + start, byte, n - start);
    return hit ? static_cast<int32_t>(static_cast<const unsigned char*>(hit) - GetBytes()) : -1;
}

void Data::Remove(uint32_t offset, uint32_t count) {
    uint32_t n = GetSize();
    if (offset >= n || count == 0) return;
    // Compared with the remainder, because offset + count could overflow.
    if (count > n - offset) count = n - offset;
    m_buffer->Remove(offset, count);
}

}  // namespace HTTP
}  // namespace Net
