// A body packed in pieces from the packing of another: whatever changed, and
// wherever, the gzip form reads back (zlib's own reader, its check and its
// length) as exactly the new body, as small as the body packed at once, and
// only the pieces around a change are packed again.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <string>

#include "Gunzip.h"
#include "net/xmlrpc/GzipPieces.h"

using Net::XMLRPC::GzipPieces;
using rpctest::Gunzip;

namespace {

constexpr int kLevel = 3;

Ref<Buffer<unsigned char>> Bytes(const std::string& text) {
    return new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<uint32_t>(text.size()));
}

// The size of the body packed at once by zlib at the same level.
size_t WholeSize(const std::string& body) {
    z_stream stream{};
    deflateInit2(&stream, kLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, body.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    size_t made = stream.total_out;
    deflateEnd(&stream);
    return made;
}

// Whether the gzip form reads back as the body; what it read otherwise (a
// listing is too long to print whole).
::testing::AssertionResult ReadsBackAs(const std::string& body, const Ref<Buffer<unsigned char>>& gzip) {
    std::string read = Gunzip(gzip);
    if (read == body) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < read.size() && at < body.size() && read[at] == body[at]) ++at;
    return ::testing::AssertionFailure() << "read " << read.size() << " bytes for " << body.size()
                                         << ", the first difference at " << at << ": "
                                         << read.substr(at, 60) << " for " << body.substr(at, 60);
}

// A listing's text of count services, each with its figures, as an escaped
// document: some 3.5 KB a service, like the server's.
std::string Listing(int count, int tick = 0, int changed = -1) {
    std::string text = "<?xml version=\"1.0\" ?><methodResponse><params><param><value><array><data>";
    for (int i = 0; i < count; ++i) {
        int uptime = 1000 + i * 7 + (i == changed ? tick : 0);
        text += "<value><string>&lt;DaemonWithStatus&gt;&lt;Daemon Name=&quot;load" + std::to_string(i) +
                "&quot;&gt;&lt;Definition&gt;&lt;Settings Type=&quot;16&quot; Start=&quot;2&quot; /&gt;";
        for (int p = 0; p < 24; ++p)
            text += "&lt;Program Name=&quot;program" + std::to_string(p) + "&quot; Path=&quot;/usr/bin/sleep&quot; "
                    "Arguments=&quot;" + std::to_string(1000 + p * i) + "&quot; Restart=&quot;true&quot; /&gt;";
        text += "&lt;/Definition&gt;&lt;/Daemon&gt;&lt;Status State=&quot;4&quot; Uptime=&quot;" +
                std::to_string(uptime) + "&quot; Memory=&quot;" + std::to_string(4096 + i * 13) +
                "&quot; /&gt;&lt;/DaemonWithStatus&gt;</string></value>";
    }
    return text + "</data></array></value></param></params></methodResponse>";
}

}  // namespace

// Each edit is made to the body the one before it left, and packed from the
// last packing: the gzip form always reads back as the new body.
TEST(GzipPiecesTest, APackingFromAnotherReadsBackAsTheNewBodyWhateverChanged) {
    const std::string listing = Listing(100);
    ASSERT_GT(listing.size(), 300000u);
    struct Edit {
        const char* what;
        std::function<std::string(const std::string&)> make;
        uint32_t mostAnew;  // pieces packed again at most
    };
    auto replaceAt = [](size_t at, size_t length, const std::string& with) {
        return [=](const std::string& body) { return body.substr(0, at) + with + body.substr(at + length); };
    };
    const size_t piece = GzipPieces::kPieceBytes;
    Edit edits[] = {
        {"the same body", [](const std::string& body) { return body; }, 0},
        {"one byte in the middle", replaceAt(160000, 1, "#"), 2},
        {"a figure one digit longer", replaceAt(200000, 4, "12345"), 2},
        {"a figure one digit shorter", replaceAt(200000, 5, "1234"), 2},
        {"the first byte", replaceAt(0, 1, "!"), 2},
        {"the last byte", [](const std::string& body) { return body.substr(0, body.size() - 1) + "!"; }, 1},
        {"just before a piece's end", replaceAt(3 * piece - 10, 2, "ab"), 2},
        {"just after a piece's start", replaceAt(3 * piece + 10, 2, "cd"), 2},
        {"two places far apart", [&](const std::string& body) { return replaceAt(250000, 3, "xyz")(replaceAt(20000, 3, "uvw")(body)); }, 12},
        {"a kilobyte put in", replaceAt(100000, 0, std::string(1024, 'k')), 2},
        {"ten kilobytes taken out", replaceAt(100000, 10240, ""), 3},
        {"bytes added at the end", [](const std::string& body) { return body + std::string(5000, 'e'); }, 2},
        {"the end cut off", [](const std::string& body) { return body.substr(0, body.size() - 70000); }, 1},
        {"a body shorter than a piece", [](const std::string&) { return Listing(3); }, 1},
        {"a body of one byte", [](const std::string&) { return std::string("x"); }, 1},
        {"an empty body", [](const std::string&) { return std::string(); }, 0},
        {"another listing whole", [](const std::string&) { return Listing(100, 5, 40); }, 12},
        {"one service's figure, as a report changes it", [](const std::string&) { return Listing(100, 6, 40); }, 2},
        {"another service's figure", [](const std::string&) { return Listing(100, 6, 41); }, 3},
    };
    std::string body = listing;
    std::shared_ptr<const GzipPieces> last = GzipPieces::Pack(Bytes(body), nullptr, kLevel);
    ASSERT_TRUE(last);
    EXPECT_TRUE(ReadsBackAs(body, last->GzipBytes()));
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        body = edit.make(body);
        std::shared_ptr<const GzipPieces> packed = GzipPieces::Pack(Bytes(body), last.get(), kLevel);
        ASSERT_TRUE(packed);
        Ref<Buffer<unsigned char>> gzip = packed->GzipBytes();
        EXPECT_EQ(packed->GetGzipSize(), gzip->GetCount());
        ASSERT_TRUE(ReadsBackAs(body, gzip));
        EXPECT_LE(packed->GetPackedAnew(), edit.mostAnew);
        // As small as the whole body packed at once: a few bytes more a piece.
        EXPECT_LE(gzip->GetCount(), WholeSize(body) + 16 * packed->GetPieces().size() + 16);
        // The pieces cover the body, in order.
        uint32_t offset = 0;
        for (const GzipPieces::Piece& p : packed->GetPieces()) {
            EXPECT_EQ(offset, p.offset);
            offset += p.length;
        }
        EXPECT_EQ(body.size(), offset);
        last = packed;
    }
}

// A long run of random edits, each packed from the packing before it: every
// gzip form reads back as its body, and the pieces stay near their length
// (none shrinks to a sliver, none grows without end).
TEST(GzipPiecesTest, ARunOfRandomEditsAlwaysReadsBack) {
    std::mt19937 random(20261217);
    std::string body = Listing(60);
    std::shared_ptr<const GzipPieces> last = GzipPieces::Pack(Bytes(body), nullptr, kLevel);
    ASSERT_TRUE(last);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits && !body.empty(); ++e) {
            size_t at = random() % body.size();
            size_t cut = std::min<size_t>(random() % 40, body.size() - at);
            std::string with(random() % 40, static_cast<char>('a' + random() % 26));
            body = body.substr(0, at) + with + body.substr(at + cut);
        }
        std::shared_ptr<const GzipPieces> packed = GzipPieces::Pack(Bytes(body), last.get(), kLevel);
        ASSERT_TRUE(packed);
        ASSERT_TRUE(ReadsBackAs(body, packed->GzipBytes()));
        // One change packs its piece again and the next (whose dictionary
        // it is), a third when it spans two; changes far apart pack what
        // lies between them too.
        if (edits == 1) {
            EXPECT_LE(packed->GetPackedAnew(), 3u);
        }
        for (const GzipPieces::Piece& p : packed->GetPieces()) {
            EXPECT_GE(p.length, GzipPieces::kPieceBytes / 4);
            EXPECT_LE(p.length, 2 * GzipPieces::kPieceBytes);
        }
        last = packed;
    }
}
