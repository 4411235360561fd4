// GzipPieces: a body in the gzip format, packed piece by piece so that a
// body that differs from one packed before only in places packs again only
// the pieces around those places. A listing of a hundred services changes
// with every runner's report in one service's figures: its 350 KB are then
// packed again in one or two pieces of 32 KB instead of whole.
//
// Each piece is a run of deflate blocks that ends on a byte (a sync flush),
// packed with the 32 KB of the body before it as its dictionary, which is
// what a reader of the whole stream has seen by then: the pieces put one
// after the other, with a last empty block, are one deflate stream, and the
// packing is as small as the body packed at once (give or take a few bytes
// a piece). A piece packed before is taken again only when its bytes and
// the 32 KB before it are the same.
//
// A packing never changes once made: any number of threads may read it and
// pack from it at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Framework/Buffer.h"

namespace Net {
namespace XMLRPC {

class GzipPieces {
public:
    // The length of a new piece (the last one of a run may be shorter).
    static constexpr uint32_t kPieceBytes = 32 * 1024;
    // The dictionary of a piece: the bytes of the body just before it, as
    // far as a deflate stream reaches back.
    static constexpr uint32_t kWindowBytes = 32 * 1024;

    struct Piece {
        uint32_t offset = 0;  // in the body
        uint32_t length = 0;
        uint32_t crc = 0;     // of its bytes
        std::string packed;   // its deflate blocks, ending on a byte
    };

    // Packs bytes at level (zlib's 1-9), taking from before (a packing of
    // another body; may be null) every piece it can. Null when zlib fails.
    static std::shared_ptr<const GzipPieces> Pack(const Ref<Buffer<unsigned char>>& bytes, const GzipPieces* before,
                                                  int level);

    // The packing in the gzip format: a header, the pieces, the last empty
    // block, the check and the length.
    Ref<Buffer<unsigned char>> GzipBytes() const;
    // The bytes packed (shared with whoever gave them).
    const Ref<Buffer<unsigned char>>& GetBody() const { return m_body; }
    const std::vector<Piece>& GetPieces() const { return m_pieces; }
    // How many pieces were packed anew (the rest taken from before).
    uint32_t GetPackedAnew() const { return m_packedAnew; }
    // The bytes the gzip form takes.
    size_t GetGzipSize() const;

private:
    Ref<Buffer<unsigned char>> m_body;
    std::vector<Piece> m_pieces;
    uint32_t m_packedAnew = 0;
};

}  // namespace XMLRPC
}  // namespace Net
