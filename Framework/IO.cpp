/*
 * Whole-buffer reading and writing for streams, built on the GetAvailable, Read and Write that
 * each stream supplies.
 */
#include "Framework/IO.h"

Ref<Buffer<unsigned char>> BaseIO::ReadAvailable() {
    uint32_t n = GetAvailable();
    // The failure value must be caught here, or it would become the size asked of Resize.
    if (n == 0xFFFFFFFFu) return Ref<Buffer<unsigned char>>();
    Ref<Buffer<unsigned char>> buffer = new Buffer<unsigned char>();
    buffer->Resize(n);
    uint32_t got = Read(0, buffer->GetData(), n);
    if (got == 0 || got == 0xFFFFFFFFu) return Ref<Buffer<unsigned char>>();
    if (got < n) buffer->Shrink(n - got);
    return buffer;
}

uint32_t BaseIO::WriteBuffer(Ref<Buffer<unsigned char>> data) {
    if (!data) return 0;
    uint32_t written = Write(data->GetData(), data->GetSize());
    data = Ref<Buffer<unsigned char>>();
    return written;
}
