/*
 * Cuts the source into blocks, splits the bits of a block into digits and writes the alphabet
 * character for each digit. In Base64 and Base32 a short last block is filled up with zero bits,
 * and the digits that carry no data are then replaced by the pad value, which indexes the '=' at
 * the end of the alphabet. Digits are range-checked before that replacement, because the pad value
 * lies one above the valid range.
 */
#include "textcodec/TextEncode.h"

#include <stdexcept>

#include "platform/Assert.h"

namespace textcodec {

namespace {

// Block sizes: bytes in, characters out.
constexpr uint32_t BASE64_INPUT = 3;
constexpr uint32_t BASE64_OUTPUT = 4;
constexpr uint32_t BASE32_INPUT = 5;
constexpr uint32_t BASE32_OUTPUT = 8;
constexpr uint32_t BASE16_INPUT = 1;
constexpr uint32_t BASE16_OUTPUT = 2;

// Indexed by digit value; the last character of the first two is the pad (value 64, 32).
const char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
const char base32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567=";
const char base16Alphabet[] = "0123456789ABCDEF";

const char invalidParameter[] = "Invalid parameter";

uint32_t smaller(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

}  // namespace

// Rounds up to whole blocks, as a started block is written in full: 4 bytes give (4 + 2) / 3 * 4 =
// 8 characters, and 0 bytes give 0.
uint32_t encodedSizeBase64(uint32_t count) {
    return (count + BASE64_INPUT - 1) / BASE64_INPUT * BASE64_OUTPUT;
}

uint32_t encodedSizeBase32(uint32_t count) {
    return (count + BASE32_INPUT - 1) / BASE32_INPUT * BASE32_OUTPUT;
}

uint32_t encodedSizeBase16(uint32_t count) {
    return count * BASE16_OUTPUT / BASE16_INPUT;
}

// Splits three bytes into four 6-bit digits. "Ma" is 77 and 97 with the third byte taken as 0: the
// digits 19, 22 and 4 give T, W and E, the fourth becomes the pad, and "TWE=" is written. A count
// of 0 writes nothing and returns 0, but null pointers throw even then.
uint32_t encodeBase64(char* dest, const void* src, uint32_t count) {
    if (!dest || !src) throw std::runtime_error(invalidParameter);
    const auto* in = static_cast<const unsigned char*>(src);
    uint32_t written = 0;
    while (count > 0) {
        const uint32_t blockSize = smaller(count, BASE64_INPUT);
        if (blockSize < 1 || blockSize > BASE64_INPUT) throw std::runtime_error("Wrong blocksize!");
        const int b1 = in[0];
        // A byte beyond the block is taken as 0 instead of being read, so the source is not read
        // past `count`.
        const int b2 = blockSize > 1 ? in[1] : 0;
        const int b3 = blockSize > 2 ? in[2] : 0;

        int n1 = b1 >> 2;
        int n2 = ((b1 & 0x03) << 4) | (b2 >> 4);
        int n3 = ((b2 & 0x0F) << 2) | (b3 >> 6);
        int n4 = b3 & 0x3F;
        // The shifts and masks hold the digits within 0 to 63 for any input. The test has to stay
        // above the switch, which may set digits to 64.
        if (n1 > 63 || n2 > 63 || n3 > 63 || n4 > 63) {
            throw std::runtime_error("Validation of input failes!");
        }
        // One byte reaches into two digits and two bytes into three; the digits after those hold
        // no data and become '='.
        switch (blockSize) {
            case 1:
                n3 = 64;
                n4 = 64;
                break;
            case 2:
                n4 = 64;
                break;
            case 3:
                break;
            default:
                TAVELKIN_ASSERT(false);
        }
        dest[0] = base64Alphabet[n1];
        dest[1] = base64Alphabet[n2];
        dest[2] = base64Alphabet[n3];
        dest[3] = base64Alphabet[n4];
        dest += BASE64_OUTPUT;
        written += BASE64_OUTPUT;
        in += blockSize;
        count -= blockSize;
    }
    return written;
}

// Splits five bytes into eight 5-bit digits. The single byte 102, the letter f, gives 102 >> 3 =
// 12 and (102 & 7) << 2 = 24, which are M and Y; the other six digits are pads, so the text is
// "MY======".
uint32_t encodeBase32(char* dest, const void* src, uint32_t count) {
    if (!dest || !src) throw std::runtime_error(invalidParameter);
    const auto* in = static_cast<const unsigned char*>(src);
    uint32_t written = 0;
    while (count > 0) {
        const uint32_t dwBlockSize = smaller(count, BASE32_INPUT);
        TAVELKIN_ASSERT(1 <= dwBlockSize && dwBlockSize <= BASE32_INPUT);
        int b[BASE32_INPUT] = {0, 0, 0, 0, 0};
        for (uint32_t i = 0; i < dwBlockSize; ++i) b[i] = in[i];
        const int b1 = b[0], b2 = b[1], b3 = b[2], b4 = b[3], b5 = b[4];

        int n1 = b1 >> 3;
        int n2 = ((b1 & 0x07) << 2) | (b2 >> 6);
        int n3 = (b2 & 0x3E) >> 1;
        int n4 = ((b2 & 0x01) << 4) | (b3 >> 4);
        int n5 = ((b3 & 0x0F) << 1) | (b4 >> 7);
        int n6 = (b4 & 0x7C) >> 2;
        int n7 = ((b4 & 0x03) << 3) | (b5 >> 5);
        int n8 = b5 & 0x1F;
        // Checked before the switch for the same reason as in encodeBase64: the pad value 32 would
        // fail here.
        TAVELKIN_ASSERT(0 <= n1 && n1 <= 31);
        TAVELKIN_ASSERT(0 <= n2 && n2 <= 31);
        TAVELKIN_ASSERT(0 <= n3 && n3 <= 31);
        TAVELKIN_ASSERT(0 <= n4 && n4 <= 31);
        TAVELKIN_ASSERT(0 <= n5 && n5 <= 31);
        TAVELKIN_ASSERT(0 <= n6 && n6 <= 31);
        TAVELKIN_ASSERT(0 <= n7 && n7 <= 31);
        TAVELKIN_ASSERT(0 <= n8 && n8 <= 31);
        // A case pads the digits that its block size is the first to leave unused, then falls
        // through to pad the later ones. One byte ends in 6 pads, two in 4, three in 3 and four in
        // 1, the endings from which decodeBase32 finds the byte count.
        switch (dwBlockSize) {
            case 1:
                n3 = n4 = 32;
                [[fallthrough]];
            case 2:
                n5 = 32;
                [[fallthrough]];
            case 3:
                n6 = n7 = 32;
                [[fallthrough]];
            case 4:
                n8 = 32;
                [[fallthrough]];
            case 5:
                break;
            default:
                TAVELKIN_ASSERT(false);
        }
        const int digits[BASE32_OUTPUT] = {n1, n2, n3, n4, n5, n6, n7, n8};
        for (uint32_t i = 0; i < BASE32_OUTPUT; ++i) dest[i] = base32Alphabet[digits[i]];
        dest += BASE32_OUTPUT;
        written += BASE32_OUTPUT;
        in += dwBlockSize;
        count -= dwBlockSize;
    }
    return written;
}

// The high half goes first, so 0x4A becomes "4A". A block is one byte and thus never short, which
// is why no padding occurs.
uint32_t encodeBase16(char* dest, const void* src, uint32_t count) {
    if (!dest || !src) throw std::runtime_error(invalidParameter);
    const auto* in = static_cast<const unsigned char*>(src);
    uint32_t written = 0;
    for (uint32_t i = 0; i < count; i += BASE16_INPUT) {
        dest[0] = base16Alphabet[in[i] >> 4];
        dest[1] = base16Alphabet[in[i] & 0x0F];
        dest += BASE16_OUTPUT;
        written += BASE16_OUTPUT;
    }
    return written;
}

}  // namespace textcodec
