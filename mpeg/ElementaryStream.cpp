/*
 * Hands out the stream in pieces that each stay within one source file, either in place in the
 * window or read into the caller's buffer, both advancing the same cursor.
 */
#include "mpeg/ElementaryStream.h"

#include <algorithm>

namespace mpeg {

namespace {

constexpr size_t kElementaryChunk = 64 * 1024;

}  // namespace

bool ElementaryStreamReader::next(VideoPiece& piece) {
    if (window_.cursor() >= window_.end()) return false;
    const StreamPosition where = window_.files().locate(window_.cursor());
    const uint64_t leftInFile = window_.files().size(where.file) - where.offset;
    // Whatever the read buffer holds of this file, looked at where it lies.
    if (!window_.fill(1)) return false;
    piece.data = window_.at(0);
    // With 5,000 bytes available and 1,200 left in this file, the piece is 1,200 bytes.
    piece.size = static_cast<size_t>(std::min<uint64_t>(window_.available(), leftInFile));
    window_.advance(piece.size);
    piece.position = where;
    piece.perByte = true;
    piece.vobId = piece.cellId = 0;
    return piece.size > 0;
}

bool ElementaryStreamReader::read(ByteBuffer& bytes, VideoPiece& piece) {
    if (window_.cursor() >= window_.end()) return false;
    const StreamPosition where = window_.files().locate(window_.cursor());
    const uint64_t leftInFile = window_.files().size(where.file) - where.offset;
    const size_t size = static_cast<size_t>(std::min<uint64_t>(kElementaryChunk, leftInFile));
    bytes.resize(size);
    // The second resize cuts the buffer to what was really read, so the cursor moves by that much
    // and an empty read returns false.
    bytes.resize(window_.files().read(window_.cursor(), bytes.data(), size));
    window_.advance(bytes.size());
    piece.data = bytes.data();
    piece.size = bytes.size();
    piece.position = where;
    piece.perByte = true;
    piece.vobId = piece.cellId = 0;
    return piece.size > 0;
}

}  // namespace mpeg
