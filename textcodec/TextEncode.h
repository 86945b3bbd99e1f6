#pragma once
// Encoders from bytes to Base64 (RFC 4648 standard alphabet, called Mime64 elsewhere in
// Tavelkin), Base32 (RFC 4648) and Base16 (upper-case hexadecimal).
//
// The functions keep no state and never allocate. The caller owns both buffers; the
// destination must hold encodedSizeXxx(count) characters. No terminating NUL is written.

#include <cstdint>

namespace textcodec {

// Characters an encoder writes for `count` bytes: (count + 2) / 3 * 4, (count + 4) / 5 * 8
// and 2 * count. No checks.
uint32_t encodedSizeBase64(uint32_t count);
uint32_t encodedSizeBase32(uint32_t count);
uint32_t encodedSizeBase16(uint32_t count);

// Encodes `count` bytes of `src` into `dest`, padding the last block with '=' (Base64,
// Base32). Returns the number of characters written. Throws std::runtime_error
// "Invalid parameter" when `dest` or `src` is null.
uint32_t encodeBase64(char* dest, const void* src, uint32_t count);
uint32_t encodeBase32(char* dest, const void* src, uint32_t count);
uint32_t encodeBase16(char* dest, const void* src, uint32_t count);

}  // namespace textcodec
