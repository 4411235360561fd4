// Buffer<T>: a growable block of bytes or characters, the storage of strings
// and the carrier of file contents, network data and variable-length system
// structures (PtrBuffer<T>).
//
// Size and capacity are in bytes; offsets and counts passed to the operations
// are in elements of T. After an insertion the block has exactly the needed
// size. Not synchronised: one thread changes a buffer at a time.
#pragma once

#include <cstdlib>
#include <cstring>

#include "Framework/Object.h"

template <class T>
class TString;

template <class T>
class Buffer : public Object {
    KV_DECLARE_CLASS(Buffer, Object)
public:
    Buffer() : m_size(0), m_capacity(0), m_data(nullptr) {}
    Buffer(const T* data, uint32_t count) : Buffer() { Insert(data, 0, count); }
    // A block of exactly size bytes, zero-filled only when asked.
    Buffer(uint32_t size, bool zeroFill) : Buffer() { Allocate(size, zeroFill); }
    Buffer(const Buffer& other) : Object(), m_size(0), m_capacity(0), m_data(nullptr) {
        Insert(other.GetData(), 0, other.GetCount());
    }
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() override { free(m_data); }

    uint32_t GetSize() const { return m_size; }          // bytes in use
    uint32_t GetCapacity() const { return m_capacity; }  // bytes allocated
    uint32_t GetCount() const { return m_size / sizeof(T); }
    T* GetData() { return m_data; }
    const T* GetData() const { return m_data; }
    T& operator[](uint32_t i) { return m_data[i]; }
    const T& operator[](uint32_t i) const { return m_data[i]; }

    // Places count elements at offset, keeping what was at and after offset
    // behind them. Afterwards size == capacity. data may be null: the new
    // elements are then zero.
    void Insert(const T* data, uint32_t offset, uint32_t count) {
        if (count == 0) return;
        uint32_t bytes = count * sizeof(T);
        uint32_t at = offset * sizeof(T);
        uint32_t newSize = m_size + bytes;
        if (newSize != m_capacity) {
            if (at == m_size) {
                // Appending: realloc keeps the prefix and may grow in place.
                auto* block = static_cast<T*>(realloc(m_data, newSize));
                if (!block) abort();
                m_data = block;
            } else {
                auto* block = static_cast<T*>(malloc(newSize));
                if (!block) abort();
                if (at) memcpy(block, m_data, at);
                memcpy(reinterpret_cast<char*>(block) + at + bytes, reinterpret_cast<char*>(m_data) + at,
                       m_size - at);
                free(m_data);
                m_data = block;
            }
            m_capacity = newSize;
        } else if (at != m_size) {
            memmove(reinterpret_cast<char*>(m_data) + at + bytes, reinterpret_cast<char*>(m_data) + at,
                    m_size - at);
        }
        if (data)
            memcpy(reinterpret_cast<char*>(m_data) + at, data, bytes);
        else
            memset(reinterpret_cast<char*>(m_data) + at, 0, bytes);
        m_size = newSize;
    }

    void Append(const T* data, uint32_t count) { Insert(data, GetCount(), count); }

    // A new buffer holding the string's characters without the terminating
    // NUL (defined in Framework/String.h).
    static Ref<Buffer<T>> FromString(TString<T> text);

    // Drops the contents, then allocates exactly size bytes (zero-filled when
    // zeroFill, else left as the allocator gives them); size and capacity
    // become size. Returns the block (null for 0).
    void* Allocate(uint32_t size, bool zeroFill) {
        free(m_data);
        m_data = nullptr;
        m_size = m_capacity = 0;
        if (size == 0) return nullptr;
        m_data = static_cast<T*>(zeroFill ? calloc(1, size) : malloc(size));
        if (!m_data) abort();
        m_size = m_capacity = size;
        return m_data;
    }

    // REQUIRES: offset + count <= GetCount().
    void Remove(uint32_t offset, uint32_t count) {
        uint32_t at = offset * sizeof(T), bytes = count * sizeof(T);
        memmove(reinterpret_cast<char*>(m_data) + at, reinterpret_cast<char*>(m_data) + at + bytes,
                m_size - at - bytes);
        m_size -= bytes;
        ShrinkBlock();
    }

    // Lowers the size by count bytes at the end.
    void Shrink(uint32_t bytes) {
        m_size = bytes >= m_size ? 0 : m_size - bytes;
        ShrinkBlock();
    }

    // Sets the size in bytes without touching the block's contents beyond
    // what already exists (grows with zero bytes).
    void Resize(uint32_t bytes) {
        if (bytes > m_size)
            Insert(nullptr, GetCount(), (bytes - m_size) / sizeof(T));
        else
            Shrink(m_size - bytes);
    }

private:
    // With more than 8 spare bytes the block is freed (size 0) or cut to the size.
    void ShrinkBlock() {
        if (m_capacity - m_size <= 8) return;
        if (m_size == 0) {
            free(m_data);
            m_data = nullptr;
        } else {
            auto* block = static_cast<T*>(realloc(m_data, m_size));
            if (block) m_data = block;
        }
        m_capacity = m_size;
    }

    uint32_t m_size;
    uint32_t m_capacity;
    T* m_data;
};

// A byte buffer holding one variable-length system structure of type T,
// filled by the size-then-fill pattern.
template <class T>
class PtrBuffer : public Buffer<unsigned char> {
public:
    PtrBuffer() = default;
    explicit PtrBuffer(uint32_t bytes) { Insert(nullptr, 0, bytes); }
    T* Get() { return reinterpret_cast<T*>(GetData()); }
    const T* Get() const { return reinterpret_cast<const T*>(GetData()); }
    T* operator->() { return Get(); }
};

using ByteBuffer = Buffer<unsigned char>;
