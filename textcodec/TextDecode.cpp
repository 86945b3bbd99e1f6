/*
 * Turns blocks of text digits back into bytes. Tables built at compile time map a character code
 * to its digit value; a decoder checks the code, looks the value up, shifts the digits of a block
 * together into whole bytes and works out from the pads how many of those bytes are data. The
 * order matters: a code must be known to lie below 128 before it may index a table. Null pointers
 * and broken lengths throw in all three decoders, but bad characters throw only in Base64 and fail
 * an assertion in the other two.
 */
#include "textcodec/TextDecode.h"

#include <stdexcept>

#include "platform/Assert.h"

namespace textcodec {

namespace {

// Block sizes: characters in, bytes out.
constexpr uint32_t BASE64_INPUT = 4;
constexpr uint32_t BASE64_OUTPUT = 3;
constexpr uint32_t BASE32_INPUT = 8;
constexpr uint32_t BASE32_OUTPUT = 5;
constexpr uint32_t BASE16_INPUT = 2;
constexpr uint32_t BASE16_OUTPUT = 1;

// One above the largest digit, so a range check can exclude the pad (`> 63`) or admit it (`>
// BASE64_PAD`).
constexpr int BASE64_PAD = 64;
constexpr int BASE32_PAD = 32;

const char invalidParameter[] = "Invalid parameter";
const char notMultipleOf8[] = "Invalid source, size is not a multiple of 8";
const char notMultipleOf4[] = "Invalid source, size is not a multiple of 4";
const char notMultipleOf2[] = "Invalid source, size is not a multiple of 2";
// Covers two cases in decodeBase64: a code above 0x7f, and an ASCII character that is no Base64
// digit or is a pad standing too early.
const char notAscii[] = "Couldn't validate input as Ascii!";

// Digit value by character code 0 to 127; 0xFF for a character outside the alphabet.
// Codes from 128 up are rejected before any lookup, so 128 entries suffice.
struct DecodingTable {
    unsigned char value[128];
};

// Every entry is first marked 0xFF, which no digit can equal since the longest alphabet ends at
// 64; then each alphabet character gets its own index. With acceptLowerCase a capital letter fills
// two entries: 'M' in Base32 puts 12 at both 'M' and 'm'. The alphabet must be plain ASCII, as its
// characters index the 128 entries directly.
constexpr DecodingTable makeTable(const char* alphabet, bool acceptLowerCase) {
    DecodingTable table{};
    for (int c = 0; c < 128; ++c) table.value[c] = 0xFF;
    for (int digit = 0; alphabet[digit] != '\0'; ++digit) {
        const char c = alphabet[digit];
        table.value[static_cast<int>(c)] = static_cast<unsigned char>(digit);
        if (acceptLowerCase && c >= 'A' && c <= 'Z') {
            table.value[c - 'A' + 'a'] = static_cast<unsigned char>(digit);
        }
    }
    return table;
}

// The pad character is part of each alphabet, at the index of its value.
constexpr DecodingTable base64Table =
    makeTable("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", false);
constexpr DecodingTable base32Table = makeTable("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567=", true);
// This alphabet has no pad, so '=' keeps 0xFF and fails like any other foreign character.
constexpr DecodingTable base16Table = makeTable("0123456789ABCDEF", true);

// The tables are indexed by character codes, as ints.
constexpr int kPad = '=';
// The decoders compare looked-up values with the pad constants, so an alphabet edit that moves the
// pad has to stop the build here.
static_assert(base64Table.value[kPad] == BASE64_PAD, "Base64 pad value");
static_assert(base32Table.value[kPad] == BASE32_PAD, "Base32 pad value");
static_assert(base32Table.value[int{'m'}] == 12 && base16Table.value[int{'f'}] == 15, "lower case");

// Plain char may be signed: the byte 0xE9 would then be -23 and index before the table. Through
// unsigned char it becomes 233, which the range checks turn away.
int code(char c) {
    return static_cast<unsigned char>(c);
}

// Left shifts push bits that already went into the previous byte above bit 7, and they are dropped
// here: 22 << 4 is 352, of which 96 stays.
unsigned char low8(int value) {
    return static_cast<unsigned char>(value & 0xFF);
}

}  // namespace

// After the check the rounding up changes nothing: 8 characters give (8 + 3) / 4 * 3 = 6. The sum
// cannot wrap, as the largest accepted length, 4294967292, plus 3 still fits. Pads are not looked
// at, so the result is an upper bound for the data.
uint32_t decodedSizeBase64(uint32_t length) {
    if (length % BASE64_INPUT != 0) throw std::runtime_error(notMultipleOf4);
    return (length + BASE64_INPUT - 1) / BASE64_INPUT * BASE64_OUTPUT;
}

uint32_t decodedSizeBase32(uint32_t length) {
    if (length % BASE32_INPUT != 0) throw std::runtime_error(notMultipleOf8);
    return (length + BASE32_INPUT - 1) / BASE32_INPUT * BASE32_OUTPUT;
}

uint32_t decodedSizeBase16(uint32_t length) {
    if (length % BASE16_INPUT != 0) throw std::runtime_error(notMultipleOf2);
    return (length + BASE16_INPUT - 1) / BASE16_INPUT * BASE16_OUTPUT;
}

// Joins four 6-bit digits into three bytes. "TWE=" has the values 19, 22, 4 and 64, which give 76
// | 1 = 77, then 353 cut to 97, then 0: the bytes of "Ma" and a return value of 2. A length of 0
// returns 0, but the pointers must be non-null even then.
uint32_t decodeBase64(void* dest, const char* src, uint32_t length) {
    if (!dest || !src) throw std::runtime_error(invalidParameter);
    if (length % BASE64_INPUT != 0) throw std::runtime_error(notMultipleOf4);
    auto* out = static_cast<unsigned char*>(dest);
    uint32_t decoded = 0;
    for (uint32_t i = 0; i < length; i += BASE64_INPUT) {
        int in1 = code(src[i]), in2 = code(src[i + 1]), in3 = code(src[i + 2]),
            in4 = code(src[i + 3]);
        if (in1 > 0x7f || in2 > 0x7f || in3 > 0x7f || in4 > 0x7f) {
            throw std::runtime_error(notAscii);
        }
        in1 = base64Table.value[in1];
        in2 = base64Table.value[in2];
        in3 = base64Table.value[in3];
        in4 = base64Table.value[in4];
        // A pad may end a block but never stand in its first two places.
        if (in1 == 0xFF || in2 == 0xFF || in3 == 0xFF || in4 == 0xFF || in1 > 63 || in2 > 63 ||
            in3 > BASE64_PAD || in4 > BASE64_PAD) {
            throw std::runtime_error(notAscii);
        }
        // The pad value 64 has no bits inside the masks, so it contributes zeros.
        out[0] = low8((in1 << 2) | ((in2 & 0x30) >> 4));
        out[1] = low8((in2 << 4) | ((in3 & 0x3C) >> 2));
        out[2] = low8(((in3 & 0x03) << 6) | (in4 & 0x3F));
        out += BASE64_OUTPUT;

        // Pads lower the count, not the number of bytes written: "TQ==" stores three bytes and
        // counts one.
        uint32_t count = BASE64_OUTPUT;
        if (in4 == BASE64_PAD) {
            --count;
            if (in3 == BASE64_PAD) --count;
        }
        decoded += count;
    }
    return decoded;
}

// Joins eight 5-bit digits into five bytes. "MY======" has the values 12 and 24 followed by pads:
// 12 << 3 is 96 and (24 & 0x1C) >> 2 is 6, together 102, the letter f. The other four bytes come
// out as 0, and 1 is returned.
uint32_t decodeBase32(void* dest, const char* src, uint32_t length) {
    if (!dest || !src) throw std::runtime_error(invalidParameter);
    if (length % BASE32_INPUT != 0) throw std::runtime_error(notMultipleOf8);
    auto* out = static_cast<unsigned char*>(dest);
    uint32_t decoded = 0;
    for (uint32_t i = 0; i < length; i += BASE32_INPUT) {
        int in1 = code(src[i]), in2 = code(src[i + 1]), in3 = code(src[i + 2]),
            in4 = code(src[i + 3]), in5 = code(src[i + 4]), in6 = code(src[i + 5]),
            in7 = code(src[i + 6]), in8 = code(src[i + 7]);
        // These have to stay above the lookups, since a code from 128 up lies outside the table.
        TAVELKIN_ASSERT(0 <= in1 && in1 <= 0x7f);
        TAVELKIN_ASSERT(0 <= in2 && in2 <= 0x7f);
        TAVELKIN_ASSERT(0 <= in3 && in3 <= 0x7f);
        TAVELKIN_ASSERT(0 <= in4 && in4 <= 0x7f);
        TAVELKIN_ASSERT(0 <= in5 && in5 <= 0x7f);
        TAVELKIN_ASSERT(0 <= in6 && in6 <= 0x7f);
        TAVELKIN_ASSERT(0 <= in7 && in7 <= 0x7f);
        TAVELKIN_ASSERT(0 <= in8 && in8 <= 0x7f);
        in1 = base32Table.value[in1];
        in2 = base32Table.value[in2];
        in3 = base32Table.value[in3];
        in4 = base32Table.value[in4];
        in5 = base32Table.value[in5];
        in6 = base32Table.value[in6];
        in7 = base32Table.value[in7];
        in8 = base32Table.value[in8];
        TAVELKIN_ASSERT(in1 != 0xff);
        TAVELKIN_ASSERT(in2 != 0xff);
        TAVELKIN_ASSERT(in3 != 0xff);
        TAVELKIN_ASSERT(in4 != 0xff);
        TAVELKIN_ASSERT(in5 != 0xff);
        TAVELKIN_ASSERT(in6 != 0xff);
        TAVELKIN_ASSERT(in7 != 0xff);
        TAVELKIN_ASSERT(in8 != 0xff);
        // The first two digits may not be pads, because even a single byte needs both: 5 bits from
        // the first and 3 from the second.
        TAVELKIN_ASSERT(0 <= in1 && in1 <= 31);
        TAVELKIN_ASSERT(0 <= in2 && in2 <= 31);
        TAVELKIN_ASSERT(0 <= in3 && in3 <= 32);
        TAVELKIN_ASSERT(0 <= in4 && in4 <= 32);
        TAVELKIN_ASSERT(0 <= in5 && in5 <= 32);
        TAVELKIN_ASSERT(0 <= in6 && in6 <= 32);
        TAVELKIN_ASSERT(0 <= in7 && in7 <= 32);
        TAVELKIN_ASSERT(0 <= in8 && in8 <= 32);
        // The pad value 32 lies outside every mask or is shifted out of the byte.
        out[0] = low8((in1 << 3) | ((in2 & 0x1C) >> 2));
        out[1] = low8((in2 << 6) | ((in3 & 0x1F) << 1) | ((in4 & 0x10) >> 4));
        out[2] = low8((in4 << 4) | ((in5 & 0x1E) >> 1));
        out[3] = low8((in5 << 7) | ((in6 & 0x1F) << 2) | ((in7 & 0x18) >> 3));
        out[4] = low8((in7 << 5) | (in8 & 0x1F));
        out += BASE32_OUTPUT;

        // Only 1, 3, 4 or 6 pad characters form a valid end of a block.
        uint32_t count = 5;
        // Walks back from the end of the block. Four bytes need 7 digits, three need 5, two need 4
        // and one needs 2, so a pad at the eighth, sixth, fifth and third digit takes off one byte
        // each.
        if (in8 == BASE32_PAD) {
            count = 4;
            TAVELKIN_ASSERT((in7 == 32 && in6 == 32) || (in7 != 32));
            if (in6 == BASE32_PAD) {
                count = 3;
                if (in5 == BASE32_PAD) {
                    count = 2;
                    TAVELKIN_ASSERT((in4 == 32 && in3 == 32) || (in4 != 32));
                    if (in3 == BASE32_PAD) count = 1;
                }
            }
        }
        decoded += count;
    }
    return decoded;
}

// Two 4-bit digits make one byte: "4a" gives 4 << 4 | 10 = 74. There is no padding, so every byte
// written is data and the result is half of `length`.
uint32_t decodeBase16(void* dest, const char* src, uint32_t length) {
    if (!dest || !src) throw std::runtime_error(invalidParameter);
    if (length % BASE16_INPUT != 0) throw std::runtime_error(notMultipleOf2);
    auto* out = static_cast<unsigned char*>(dest);
    uint32_t decoded = 0;
    for (uint32_t i = 0; i < length; i += BASE16_INPUT) {
        int in1 = code(src[i]), in2 = code(src[i + 1]);
        TAVELKIN_ASSERT(0 <= in1 && in1 <= 0x7f);
        TAVELKIN_ASSERT(0 <= in2 && in2 <= 0x7f);
        in1 = base16Table.value[in1];
        in2 = base16Table.value[in2];
        TAVELKIN_ASSERT(in1 != 0xff);
        TAVELKIN_ASSERT(0 <= in2 && in2 <= 15);
        *out++ = low8((in1 << 4) | in2);
        decoded += BASE16_OUTPUT;
    }
    return decoded;
}

}  // namespace textcodec
