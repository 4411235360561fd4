// MD5 digests against the RFC 1321 test suite.
#include <gtest/gtest.h>

#include <string>

#include "Framework/MD5.h"

namespace {

// Checks each way of getting a digest against known answers, then checks the incremental calls
// against the one-shot ones. The first test must hold for the second to mean much, as the second
// takes HexDigest as its reference.
TEST(MD5, Rfc1321TestSuite) {
    struct Row {
        const char* text;
        const char* digest;
    } rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_STREQ(r.digest, MD5::HexDigest(TString<char>(r.text)).GetString());
        EXPECT_STREQ(r.digest, MD5::HexDigest(r.text, strlen(r.text)).GetString());
        // The buffer holds exactly the text without its closing NUL, which would change the
        // digest.
        Ref<Buffer<char>> bytes = new Buffer<char>(r.text, static_cast<uint32_t>(strlen(r.text)));
        EXPECT_STREQ(r.digest, MD5::HexDigest(bytes).GetString());
        std::string d(r.digest);
        EXPECT_EQ(std::wstring(d.begin(), d.end()), MD5::HexDigestWide(r.text, strlen(r.text)).GetString());
    }
}

// Feeding the bytes in uneven pieces gives the digest of the whole, across
// block boundaries and padding lengths.
TEST(MD5, IncrementalUpdatesMatchOneShot) {
    std::string data;
    for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
    // Padding adds one byte and an 8-byte length to 64-byte blocks: 55 + 1 + 8 just fills one
    // block, while 56 needs a second. 119 and 120 repeat this one block later.
    for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        SCOPED_TRACE(length);
        MD5::Context ctx;
        MD5::Init(ctx);
        size_t at = 0, step = 1;
        while (at < length) {
            size_t n = std::min(step, length - at);
            MD5::Update(ctx, data.data() + at, n);
            at += n;
            // Pieces grow 1, 4, 13, 40, 121 and so on; for 55 bytes the fourth is cut to 37.
            step = step * 3 + 1;
        }
        unsigned char digest[16];
        MD5::Final(ctx, digest);
        // Each snprintf writes two digits and a NUL that the next one overwrites; the last NUL
        // lands in hex[32].
        char hex[33];
        for (int i = 0; i < 16; ++i) snprintf(hex + i * 2, 3, "%02x", digest[i]);
        EXPECT_STREQ(MD5::HexDigest(data.data(), length).GetString(), hex);
    }
}

}  // namespace
