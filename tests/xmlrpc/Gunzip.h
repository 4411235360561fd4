// A gzip body unpacked as a client does: one stream, read to its end, its
// check and its length verified by zlib; otherwise a text that says what
// went wrong.
#pragma once

#include <zlib.h>

#include <string>

#include "Framework/Buffer.h"

namespace rpctest {

inline std::string Gunzip(const Ref<Buffer<unsigned char>>& packed) {
    std::string out;
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::string("(no inflate)");
    stream.next_in = packed->GetData();
    stream.avail_in = packed->GetCount();
    char chunk[65536];
    int result;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    } while (result == Z_OK);
    bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? out : std::string("(broken: ") + std::to_string(result) + ")";
}

}  // namespace rpctest
