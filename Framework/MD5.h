// MD5 (RFC 1321) digests as 32 lower-case hexadecimal digits.
#pragma once

#include "Framework/Buffer.h"
#include "Framework/String.h"

class MD5 {
public:
    struct Context {
        uint32_t state[4];
        uint64_t bits;
        unsigned char block[64];
    };

    MD5() = default;
    virtual ~MD5() = default;

    static void Init(Context& ctx);
    static void Update(Context& ctx, const void* data, size_t length);
    static void Final(Context& ctx, unsigned char digest[16]);

    static TString<char> HexDigest(const void* data, size_t length);
    static TString<char> HexDigest(Ref<Buffer<char>> bytes);
    // The bytes of the UTF-8 text without its NUL.
    static TString<char> HexDigest(const TString<char>& text);
    // The wide form of the digest.
    static TString<wchar_t> HexDigestWide(const void* data, size_t length);
};
