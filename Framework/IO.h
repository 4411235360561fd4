// BaseIO: the byte streams of the system; RemoteIO: those with a far end (a
// pipe end, a network socket). Code that copies data works on Ref<RemoteIO>.
//
// A stream object is used by one thread at a time.
#pragma once

#include "Framework/Buffer.h"

class BaseIO : public Object {
    KV_DECLARE_CLASS(BaseIO, Object)
public:
    virtual bool Open(Ref<Object> target) = 0;
    virtual void Close() = 0;
    // Bytes readable now without waiting; 0xFFFFFFFF when none or on failure.
    virtual uint32_t GetAvailable() = 0;
    virtual bool IsOpen() = 0;
    // One read of at most count bytes; 0xFFFFFFFF on failure.
    virtual uint32_t Read(int reserved, void* buffer, uint32_t count) = 0;
    // One write; bytes written.
    virtual uint32_t Write(const void* buffer, uint32_t count) = 0;
    // What GetAvailable announces, read at once; empty when nothing.
    virtual Ref<Buffer<unsigned char>> ReadAvailable();
    virtual uint32_t WriteBuffer(Ref<Buffer<unsigned char>> data);
    // What arrives of up to n bytes, waiting at most about timeoutMs.
    virtual Ref<Buffer<unsigned char>> ReadBuffer(uint32_t n, int32_t timeoutMs) = 0;
    // Exactly n bytes, or an empty reference.
    virtual Ref<Buffer<unsigned char>> ReadFully(uint32_t n, int32_t timeoutMs) = 0;
    virtual Ref<Object> GetRemoteAddress() = 0;
};

class RemoteIO : public BaseIO {
    KV_DECLARE_CLASS(RemoteIO, BaseIO)
};
