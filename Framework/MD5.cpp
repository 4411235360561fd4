// MD5 message digest, RFC 1321.
#include "Framework/MD5.h"

namespace {

// Entry i is the integer part of 2^32 times |sin(i + 1)|, the angle in radians; step i of
// Transform adds it.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Each round of 16 steps repeats its own four amounts. All lie between 4 and 23, so the right
// shift by 32 - c in Rotl stays below the word width.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

inline uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Mixes one 64-byte block into the state. Words are put together byte by byte, low byte first (01
// 02 03 04 gives 0x04030201), so the result depends on neither the host's byte order nor the
// block's alignment, and Update can pass the caller's memory directly.
void Transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(block[i * 4 + 2]) << 16 | static_cast<uint32_t>(block[i * 4 + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // Each round has its own mixing function and its own order of message words, using every
        // word once: i = 16, 17 take words 1 and 6.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

template <class T>
TString<T> ToHex(const unsigned char digest[16]) {
    static const char kDigits[] = "0123456789abcdef";
    T text[33];
    for (int i = 0; i < 16; ++i) {
        text[i * 2] = static_cast<T>(kDigits[digest[i] >> 4]);
        text[i * 2 + 1] = static_cast<T>(kDigits[digest[i] & 0x0F]);
    }
    text[32] = 0;
    return TString<T>(text);
}

void Digest(const void* data, size_t length, unsigned char digest[16]) {
    MD5::Context ctx;
    MD5::Init(ctx);
    MD5::Update(ctx, data, length);
    MD5::Final(ctx, digest);
}

}  // namespace

void MD5::Init(Context& ctx) {
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    ctx.bits = 0;
}

// Input may come in pieces of any size. The bit count also tells how full the block is, so it is
// read before the new length is added: after 70 bytes it is 560, and 560 / 8 mod 64 leaves 6 bytes
// waiting.
void MD5::Update(Context& ctx, const void* data, size_t length) {
    auto* p = static_cast<const unsigned char*>(data);
    size_t used = static_cast<size_t>((ctx.bits >> 3) & 63);
    ctx.bits += static_cast<uint64_t>(length) << 3;
    if (used) {
        size_t take = 64 - used < length ? 64 - used : length;
        memcpy(ctx.block + used, p, take);
        p += take;
        length -= take;
        used += take;
        if (used < 64) return;
        Transform(ctx.state, ctx.block);
    }
    while (length >= 64) {
        Transform(ctx.state, p);
        p += 64;
        length -= 64;
    }
    // The block is empty again at this point, so the remainder goes to its start.
    if (length) memcpy(ctx.block, p, length);
}

void MD5::Final(Context& ctx, unsigned char digest[16]) {
    // Saved first, because the padding passed through Update raises ctx.bits too.
    uint64_t bits = ctx.bits;
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (8 * i));
    static const unsigned char kPad[64] = {0x80};
    size_t used = static_cast<size_t>((bits >> 3) & 63);
    // Padding brings the block to 56 bytes, leaving 8 for the length: 3 used bytes take 53. With
    // 60 used there is no room, so 60 more run on to 120 and a second block ends at 128. The
    // longest padding, 64 bytes at 56 used, just fits kPad.
    Update(ctx, kPad, used < 56 ? 56 - used : 120 - used);
    Update(ctx, length, 8);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) digest[i * 4 + k] = static_cast<unsigned char>(ctx.state[i] >> (8 * k));
    // The context is wiped, so it needs Init before it can serve another digest.
    memset(&ctx, 0, sizeof ctx);
}

TString<char> MD5::HexDigest(const void* data, size_t length) {
    unsigned char digest[16];
    // With a length of 0, data may be null; a valid pointer goes in its place.
    Digest(length ? data : "", length, digest);
    return ToHex<char>(digest);
}

TString<char> MD5::HexDigest(Ref<Buffer<char>> bytes) {
    if (!bytes) return HexDigest("", 0);
    return HexDigest(bytes->GetData(), bytes->GetSize());
}

TString<char> MD5::HexDigest(const TString<char>& text) { return HexDigest(text.GetString(), text.GetLength()); }

TString<wchar_t> MD5::HexDigestWide(const void* data, size_t length) {
    unsigned char digest[16];
    Digest(length ? data : "", length, digest);
    return ToHex<wchar_t>(digest);
}
