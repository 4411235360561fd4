// A body in the gzip format packed piece by piece: see GzipPieces.h.
#include "net/xmlrpc/GzipPieces.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace Net {
namespace XMLRPC {

namespace {

// One raw deflate stream, reset for each piece.
class Deflater {
public:
    explicit Deflater(int level) {
        m_ready = deflateInit2(&m_stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (m_ready) deflateEnd(&m_stream);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The piece's blocks, flushed to a byte boundary and not the last: what
    // a stream that had the dictionary's bytes before it goes on with.
    bool Pack(const unsigned char* dictionary, uint32_t dictionaryLength, const unsigned char* bytes, uint32_t length,
              std::string* out) {
        if (!m_ready || deflateReset(&m_stream) != Z_OK) return false;
        if (dictionaryLength > 0 && deflateSetDictionary(&m_stream, dictionary, dictionaryLength) != Z_OK) return false;
        // The bound is for a finished stream; a flush adds an empty block.
        size_t room = deflateBound(&m_stream, length) + 16;
        out->resize(room);
        m_stream.next_in = const_cast<unsigned char*>(bytes);
        m_stream.avail_in = length;
        size_t made = 0;
        for (;;) {
            m_stream.next_out = reinterpret_cast<unsigned char*>(out->data()) + made;
            m_stream.avail_out = static_cast<uInt>(out->size() - made);
            int result = deflate(&m_stream, Z_SYNC_FLUSH);
            made = out->size() - m_stream.avail_out;
            if (result != Z_OK && result != Z_BUF_ERROR) return false;
            // Done once the flush left room behind it.
            if (m_stream.avail_out > 0 && m_stream.avail_in == 0) break;
            out->resize(out->size() * 2);
        }
        out->resize(made);
        return true;
    }

private:
    z_stream m_stream{};
    bool m_ready = false;
};

void PutLittleEndian(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

std::shared_ptr<const GzipPieces> GzipPieces::Pack(const Ref<Buffer<unsigned char>>& bytes, const GzipPieces* before,
                                                   int level) {
    auto packing = std::make_shared<GzipPieces>();
    packing->m_body = bytes;
    const unsigned char* data = bytes ? bytes->GetData() : nullptr;
    const uint32_t size = bytes ? bytes->GetCount() : 0;

    // What the new body holds of the old one: the pieces at its start, and
    // those at its end, each with the same bytes.
    const unsigned char* old = before && before->m_body ? before->m_body->GetData() : nullptr;
    const std::vector<Piece> none;
    const std::vector<Piece>& olds = old ? before->m_pieces : none;
    size_t head = 0;
    uint32_t start = 0;
    while (head < olds.size() && olds[head].length <= size - start &&
           memcmp(data + start, old + olds[head].offset, olds[head].length) == 0)
        start += olds[head++].length;
    size_t tail = olds.size();
    uint32_t end = size;
    while (tail > head && olds[tail - 1].length <= end - start &&
           memcmp(data + end - olds[tail - 1].length, old + olds[tail - 1].offset, olds[tail - 1].length) == 0)
        end -= olds[--tail].length;

    Deflater deflater(level);
    auto packAnew = [&](uint32_t offset, uint32_t length) {
        Piece piece;
        piece.offset = offset;
        piece.length = length;
        piece.crc = static_cast<uint32_t>(crc32(0, data + offset, length));
        uint32_t dictionary = std::min(offset, kWindowBytes);
        if (!deflater.Pack(data + offset - dictionary, dictionary, data + offset, length, &piece.packed)) return false;
        packing->m_pieces.push_back(std::move(piece));
        ++packing->m_packedAnew;
        return true;
    };

    // The pieces at the start come with all that was before them.
    for (size_t i = 0; i < head; ++i) packing->m_pieces.push_back(olds[i]);
    // What lies between is packed anew, in pieces as near the usual length as
    // an even split gives (no sliver left over to pack on its own later).
    if (end > start) {
        uint32_t length = end - start;
        uint32_t count = std::max<uint32_t>(1, (length + kPieceBytes / 2) / kPieceBytes);
        uint32_t offset = start;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t next = i + 1 == count ? end : start + static_cast<uint32_t>(uint64_t(length) * (i + 1) / count);
            if (!packAnew(offset, next - offset)) return nullptr;
            offset = next;
        }
    }
    // A piece at the end is taken when what comes before it, as far as the
    // stream reaches back, is the same too; otherwise it is packed anew as
    // it stands.
    uint32_t offset = end;
    for (size_t i = tail; i < olds.size(); ++i) {
        const Piece& was = olds[i];
        uint32_t window = std::min(offset, kWindowBytes);
        if (std::min(was.offset, kWindowBytes) == window &&
            memcmp(data + offset - window, old + was.offset - window, window) == 0) {
            Piece taken = was;
            taken.offset = offset;
            packing->m_pieces.push_back(std::move(taken));
        } else if (!packAnew(offset, was.length)) {
            return nullptr;
        }
        offset += was.length;
    }
    return packing;
}

size_t GzipPieces::GetGzipSize() const {
    size_t size = 10 + 2 + 8;
    for (const Piece& piece : m_pieces) size += piece.packed.size();
    return size;
}

Ref<Buffer<unsigned char>> GzipPieces::GzipBytes() const {
    Ref<Buffer<unsigned char>> out = new Buffer<unsigned char>(static_cast<uint32_t>(GetGzipSize()), false);
    unsigned char* at = out->GetData();
    // No name, no time; the system is Unix.
    static const unsigned char kHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    memcpy(at, kHeader, sizeof kHeader);
    at += sizeof kHeader;
    uLong crc = crc32(0, nullptr, 0);
    uint32_t length = 0;
    for (const Piece& piece : m_pieces) {
        memcpy(at, piece.packed.data(), piece.packed.size());
        at += piece.packed.size();
        crc = crc32_combine(crc, piece.crc, static_cast<z_off_t>(piece.length));
        length += piece.length;
    }
    // The last block: empty, with fixed codes.
    *at++ = 0x03;
    *at++ = 0x00;
    PutLittleEndian(at, static_cast<uint32_t>(crc));
    PutLittleEndian(at + 4, length);
    return out;
}

}  // namespace XMLRPC
}  // namespace Net
