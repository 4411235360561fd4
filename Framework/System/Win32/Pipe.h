// Pipe: one end of an anonymous or named pipe as a RemoteIO stream. Open
// from construction (with a valid handle) until Close or destruction.
// Failures come back through results (0xFFFFFFFF from a read, 0 from a
// write, empty references); nothing is thrown.
#pragma once

#include "Framework/Handle.h"
#include "Framework/IO.h"
#include "platform/pipes.h"

class Pipe : public RemoteIO {
    KV_DECLARE_CLASS(Pipe, RemoteIO)
public:
    explicit Pipe(HANDLE h) { m_handle.Attach(h); }

    bool Open(Ref<Object> target) override;
    void Close() override;
    uint32_t GetAvailable() override;
    bool IsOpen() override { return m_handle.IsValid(); }
    uint32_t Read(int reserved, void* buffer, uint32_t count) override;
    uint32_t Write(const void* buffer, uint32_t count) override;
    Ref<Buffer<unsigned char>> ReadBuffer(uint32_t n, int32_t timeoutMs) override;
    Ref<Buffer<unsigned char>> ReadFully(uint32_t n, int32_t timeoutMs) override;
    Ref<Object> GetRemoteAddress() override { return Ref<Object>(); }

    HANDLE GetHandle() const { return m_handle.Get(); }

private:
    Handle m_handle;
};
