#pragma once
// Decoders from Base64, Base32 and Base16 text to bytes.
//
// The functions keep no state and never allocate. The caller owns both buffers; the
// destination must hold decodedSizeXxx(length) bytes, because a decoder always writes
// whole blocks, also for a final block that ends in padding. Only the returned count of
// bytes is data. After a failure the destination may hold output of earlier blocks.

#include <cstdint>

namespace textcodec {

// Bytes to reserve for `length` characters: 3 * length / 4, 5 * length / 8 and
// length / 2. Throw std::runtime_error "Invalid source, size is not a multiple of 4"
// (8 for Base32, 2 for Base16) when `length` is not a whole number of blocks.
uint32_t decodedSizeBase64(uint32_t length);
uint32_t decodedSizeBase32(uint32_t length);
uint32_t decodedSizeBase16(uint32_t length);

// Decodes `length` characters of `src` into `dest` and returns the number of data bytes.
// Throws std::runtime_error "Invalid parameter" (a null pointer, checked first), the
// size message of decodedSizeBase64, or "Couldn't validate input as Ascii!" for a
// character outside the alphabet or a pad in the first two places of a block. Padding
// in the middle of the text is accepted.
uint32_t decodeBase64(void* dest, const char* src, uint32_t length);

// As decodeBase64, but the text must be valid Base32 / Base16: a bad character fails an
// assertion (the program stops). Callers validate the text first. Lower case is accepted.
uint32_t decodeBase32(void* dest, const char* src, uint32_t length);
uint32_t decodeBase16(void* dest, const char* src, uint32_t length);

}  // namespace textcodec
