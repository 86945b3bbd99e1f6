/*
 * Checks the Base64, Base32 and Base16 encoders and decoders against known texts, round trips, bad
 * input and null pointers. The three codecs share one set of function signatures, so a table of
 * function pointers lets the same test body run over them. Data goes through two helpers that ask
 * the codec for its size, allot that much plus eight guard bytes, and check the guard afterwards.
 * Refused sizes, null pointers and bad Base64 text are expected as exceptions whose message is
 * compared, while bad Base32 and Base16 characters are expected to end the process on an
 * assertion, so those cases are death tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Errors.h"
#include "textcodec/TextDecode.h"
#include "textcodec/TextEncode.h"

namespace {

using namespace textcodec;

using Bytes = std::vector<unsigned char>;
using SizeFunction = uint32_t (*)(uint32_t);
using EncodeFunction = uint32_t (*)(char*, const void*, uint32_t);
using DecodeFunction = uint32_t (*)(void*, const char*, uint32_t);

// Copies by the string's length, so embedded NULs survive. A case holding a NUL must still build
// its string with an explicit length, or the literal ends at the NUL.
Bytes bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string hex(const Bytes& data) {
    std::string out;
    // Two hex digits, a space and the terminating NUL fill the four bytes exactly.
    char buffer[4];
    for (unsigned char b : data) {
        std::snprintf(buffer, sizeof buffer, "%02X ", b);
        out += buffer;
    }
    return out;
}

using testsupport::errorOf;

// '#' belongs to none of the three alphabets and is not the pad '=', so encoded text that strays
// into the guard changes it visibly.
constexpr char sentinel = '#';

// One encoding as the tests see it. Both conversions take destination, source and source size, in
// that order, and return a count: characters written for encode, data bytes without padding for
// decode.
struct Codec {
    const char* name;
    SizeFunction encodedSize;
    EncodeFunction encode;
    SizeFunction decodedSize;
    DecodeFunction decode;
};

// The order matters: the known-text tests pick Base64, Base32 and Base16 by index 0, 1 and 2.
const Codec codecs[] = {
    {"Base64", encodedSizeBase64, encodeBase64, decodedSizeBase64, decodeBase64},
    {"Base32", encodedSizeBase32, encodeBase32, decodedSizeBase32, decodeBase32},
    {"Base16", encodedSizeBase16, encodeBase16, decodedSizeBase16, decodeBase16},
};

// Encodes into a buffer of exactly the reserved size plus a guard, checking that the
// encoder writes the reserved size and nothing beyond it.
std::string encodeWith(const Codec& codec, const Bytes& data) {
    const uint32_t reserved = codec.encodedSize(static_cast<uint32_t>(data.size()));
    std::string buffer(reserved + 8, sentinel);
    // An empty vector may have no storage at all; the encoder refuses a null source.
    const unsigned char none = 0;
    const uint32_t written = codec.encode(&buffer[0], data.empty() ? &none : data.data(),
                                          static_cast<uint32_t>(data.size()));
    // A mismatch here does not stop the helper, so the caller's own comparison still runs and
    // shows the text that came out.
    EXPECT_EQ(written, reserved) << codec.name << " " << hex(data);
    EXPECT_EQ(buffer.substr(reserved), std::string(8, sentinel)) << codec.name << " " << hex(data);
    return buffer.substr(0, written);
}

// The two fields differ when the text is padded: "YQ==" fills a block of three bytes, 61 00 00,
// but counts only 1.
struct Decoded {
    Bytes block;     // every byte the decoder wrote, whole blocks
    uint32_t count;  // the returned count of data bytes
};

// Decodes into a guarded buffer. The text must be whole blocks, since the size function throws on
// anything else before the buffer exists.
Decoded decodeWith(const Codec& codec, const std::string& text) {
    const uint32_t reserved = codec.decodedSize(static_cast<uint32_t>(text.size()));
    Bytes buffer(reserved + 8, sentinel);
    const uint32_t count =
        codec.decode(buffer.data(), text.data(), static_cast<uint32_t>(text.size()));
    // Not an equality, because the reserved size counts padded blocks in full: "MY======" reserves
    // 5 bytes and yields 1.
    EXPECT_LE(count, reserved) << codec.name << " " << text;
    EXPECT_EQ(Bytes(buffer.begin() + reserved, buffer.end()), Bytes(8, sentinel))
        << codec.name << " wrote past its reserved size for " << text;
    // Cuts off the guard but keeps the bytes after the count, so callers can check that padding
    // decodes to zeros.
    buffer.resize(reserved);
    return {buffer, count};
}

// Encoded sizes round a partial block up, so 4 bytes need two Base64 blocks, 8 characters. The
// largest decoded case guards against overflow: 0xFFFFFFFC / 4 * 3 is 0xBFFFFFFD, whereas
// multiplying by 3 first would wrap in 32 bits.
TEST(TextCodec, SizeFunctions) {
    const struct {
        const char* name;
        SizeFunction function;
        uint32_t argument;
        uint32_t expected;
    } cases[] = {
        {"decodedSizeBase64", decodedSizeBase64, 0, 0},
        {"decodedSizeBase64", decodedSizeBase64, 4, 3},
        {"decodedSizeBase64", decodedSizeBase64, 8, 6},
        {"decodedSizeBase64", decodedSizeBase64, 0xFFFFFFFC, 0xBFFFFFFD},
        {"decodedSizeBase32", decodedSizeBase32, 0, 0},
        {"decodedSizeBase32", decodedSizeBase32, 8, 5},
        {"decodedSizeBase32", decodedSizeBase32, 16, 10},
        {"decodedSizeBase16", decodedSizeBase16, 0, 0},
        {"decodedSizeBase16", decodedSizeBase16, 2, 1},
        {"decodedSizeBase16", decodedSizeBase16, 10, 5},
        {"encodedSizeBase64", encodedSizeBase64, 0, 0},
        {"encodedSizeBase64", encodedSizeBase64, 1, 4},
        {"encodedSizeBase64", encodedSizeBase64, 2, 4},
        {"encodedSizeBase64", encodedSizeBase64, 3, 4},
        {"encodedSizeBase64", encodedSizeBase64, 4, 8},
        {"encodedSizeBase32", encodedSizeBase32, 0, 0},
        {"encodedSizeBase32", encodedSizeBase32, 1, 8},
        {"encodedSizeBase32", encodedSizeBase32, 5, 8},
        {"encodedSizeBase32", encodedSizeBase32, 6, 16},
        {"encodedSizeBase16", encodedSizeBase16, 0, 0},
        {"encodedSizeBase16", encodedSizeBase16, 5, 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.function(c.argument), c.expected) << c.name << "(" << c.argument << ")";
    }
}

// The length 12 is a multiple of 4 but not of 8, so it tells the Base32 block size from the Base64
// one.
TEST(TextCodec, DecodedSizeRejectsPartialBlocks) {
    const struct {
        const char* name;
        SizeFunction function;
        uint32_t argument;
        const char* message;
    } cases[] = {
        {"decodedSizeBase64", decodedSizeBase64, 6, "Invalid source, size is not a multiple of 4"},
        {"decodedSizeBase64", decodedSizeBase64, 1, "Invalid source, size is not a multiple of 4"},
        {"decodedSizeBase32", decodedSizeBase32, 12, "Invalid source, size is not a multiple of 8"},
        {"decodedSizeBase32", decodedSizeBase32, 7, "Invalid source, size is not a multiple of 8"},
        {"decodedSizeBase16", decodedSizeBase16, 3, "Invalid source, size is not a multiple of 2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { c.function(c.argument); }), c.message)
            << c.name << "(" << c.argument << ")";
    }
}

// The cases step through the possible lengths of a last Base64 and Base32 block. For "f", 0x66 is
// 01100110: the first five bits give 12, 'M', and the remaining 110 filled up with zeros gives 24,
// 'Y', followed by six pads. The bytes FB FF BF split into 62, 63, 62, 63 and so reach the last
// two Base64 characters.
TEST(TextCodec, EncodeKnownTexts) {
    const struct {
        const Codec& codec;
        std::string data;
        std::string text;
    } cases[] = {
        {codecs[0], "", ""},
        {codecs[0], "a", "YQ=="},
        {codecs[0], "ab", "YWI="},
        {codecs[0], "abc", "YWJj"},
        {codecs[0], "abcd", "YWJjZA=="},
        {codecs[0], std::string("\0", 1), "AA=="},
        {codecs[0], "\xFB\xFF\xBF", "+/+/"},
        {codecs[1], "", ""},
        {codecs[1], "f", "MY======"},
        {codecs[1], "fo", "MZXQ===="},
        {codecs[1], "foo", "MZXW6==="},
        {codecs[1], "foob", "MZXW6YQ="},
        {codecs[1], "fooba", "MZXW6YTB"},
        {codecs[1], "foobar", "MZXW6YTBOI======"},
        {codecs[1], "\xFF\xFF\xFF\xFF\xFF", "77777777"},
        {codecs[2], "", ""},
        {codecs[2], "\xAB\x01", "AB01"},
        {codecs[2], std::string("\x00\xFF\x7F", 3), "00FF7F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeWith(c.codec, bytes(c.data)), c.text) << c.codec.name << " " << c.text;
    }
}

// Compares the whole written blocks as well as the count. In "AB=C" the pad supplies six zero
// bits, so the values 0, 1, 0, 2 pack into 00 10 02. Base32 and Base16 accept lower case; in
// Base64 case carries data.
TEST(TextCodec, DecodeKnownTexts) {
    const struct {
        const Codec& codec;
        std::string text;
        Bytes written;  // whole blocks, padding included
        uint32_t count;
    } cases[] = {
        {codecs[0], "", {}, 0},
        {codecs[0], "YQ==", {0x61, 0x00, 0x00}, 1},
        {codecs[0], "TWE=", {0x4D, 0x61, 0x00}, 2},
        {codecs[0], "YWJj", bytes("abc"), 3},
        {codecs[0], "QUJDRA==", {'A', 'B', 'C', 'D', 0, 0}, 4},
        // Padding mid-text is accepted and each block counts on its own.
        {codecs[0], "QQ==QUJD", {'A', 0, 0, 'A', 'B', 'C'}, 4},
        // A pad in the third place before a data character counts as a full block.
        {codecs[0], "AB=C", {0x00, 0x10, 0x02}, 3},
        {codecs[0], "+/+/", {0xFB, 0xFF, 0xBF}, 3},
        {codecs[1], "", {}, 0},
        {codecs[1], "MY======", {0x66, 0, 0, 0, 0}, 1},
        {codecs[1], "my======", {0x66, 0, 0, 0, 0}, 1},
        {codecs[1], "MZXQ====", {'f', 'o', 0, 0, 0}, 2},
        {codecs[1], "MZXW6===", {'f', 'o', 'o', 0, 0}, 3},
        {codecs[1], "mzxw6yq=", {'f', 'o', 'o', 'b', 0}, 4},
        {codecs[1], "MZXW6YTBOI======", {'f', 'o', 'o', 'b', 'a', 'r', 0, 0, 0, 0}, 6},
        {codecs[2], "", {}, 0},
        {codecs[2], "ab01", {0xAB, 0x01}, 2},
        {codecs[2], "00FF7f", {0x00, 0xFF, 0x7F}, 3},
    };
    for (const auto& c : cases) {
        const Decoded decoded = decodeWith(c.codec, c.text);
        // Compared as hex so that a failure prints readable bytes, zeros included.
        EXPECT_EQ(hex(decoded.block), hex(c.written)) << c.codec.name << " " << c.text;
        EXPECT_EQ(decoded.count, c.count) << c.codec.name << " " << c.text;
    }
}

TEST(TextCodec, RoundTripEveryByteAtEveryBlockLength) {
    Bytes all(256);
    // Descending from 255, so even the shortest inputs have their high bits set.
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(255 - i);
    for (const Codec& codec : codecs) {
        // Visits 0 to 16 one by one, which covers each remainder for blocks of 3 and 5 bytes, then
        // 77, 138 and 199.
        for (std::size_t length = 0; length <= all.size(); length += (length < 16 ? 1 : 61)) {
            const Bytes data(all.begin(), all.begin() + length);
            const Decoded decoded = decodeWith(codec, encodeWith(codec, data));
            // Must stop the test on failure: the next check slices the block at this length, which
            // could lie past its end if the decoder returned another size.
            ASSERT_EQ(decoded.count, length) << codec.name << " length " << length;
            EXPECT_EQ(Bytes(decoded.block.begin(), decoded.block.begin() + length), data)
                << codec.name << " length " << length;
        }
    }
}

// A pad is refused in the first two places of a block, and blanks, line ends, '-', NUL and bytes
// above 0x7F are refused anywhere tried here. The "\x80" literal is split because a following 'A'
// would be read as part of the hex escape. The last two cases show that the decoder itself reports
// a partial block, with the size function's message.
TEST(TextCodec, Base64RejectsBadText) {
    const char* const ascii = "Couldn't validate input as Ascii!";
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"=AAA", ascii},
        {"A=AA", ascii},
        {"==AA", ascii},
        {"AA A", ascii},
        {"AAA\n", ascii},
        {"AAA\r", ascii},
        {"AA-A", ascii},
        {"AA\x80"
         "A",
         ascii},
        {"AAA\xFF", ascii},
        {std::string("AA\0A", 4), ascii},
        {"YWJjY", "Invalid source, size is not a multiple of 4"},
        {"YQ=", "Invalid source, size is not a multiple of 4"},
    };
    for (const auto& c : cases) {
        Bytes buffer(16, 0);
        EXPECT_EQ(errorOf([&] {
                      decodeBase64(buffer.data(), c.text.data(),
                                   static_cast<uint32_t>(c.text.size()));
                  }),
                  c.message)
            << "[" << c.text << "]";
    }
}

// Blocks are written as they are decoded: "QUJD" has already become "ABC" when the pad opening the
// second block throws. The second block's bytes are left unchecked.
TEST(TextCodec, Base64KeepsEarlierBlocksWhenALaterOneFails) {
    Bytes buffer(6, sentinel);
    EXPECT_EQ(errorOf([&] { decodeBase64(buffer.data(), "QUJD=AAA", 8); }),
              "Couldn't validate input as Ascii!");
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), bytes("ABC"));
}

// Nine characters is no whole number of blocks of 4, 8 or 2, so one length serves the three
// codecs. Their messages differ, hence the check only that something was thrown.
TEST(TextCodec, SizeErrorsComeBeforeAnyOutput) {
    for (const Codec& codec : codecs) {
        Bytes buffer(16, sentinel);
        EXPECT_NE(errorOf([&] { codec.decode(buffer.data(), "AAAAAAAAA", 9); }), "(nothing thrown)")
            << codec.name;
        EXPECT_EQ(buffer, Bytes(16, sentinel)) << codec.name;
    }
}

// Null is refused even at length 0, where nothing would be read or written. This is why encodeWith
// passes the address of a dummy byte for empty data.
TEST(TextCodec, NullPointersAreRefusedFirst) {
    char text[16] = "AAAAAAAAAAAAAAA";
    unsigned char data[16] = {};
    for (const Codec& codec : codecs) {
        // Also with a length that is no whole block: the pointers are checked first.
        for (uint32_t length : {0u, 8u, 9u}) {
            const std::string where = std::string(codec.name) + " length " + std::to_string(length);
            EXPECT_EQ(errorOf([&] { codec.encode(nullptr, data, length); }), "Invalid parameter")
                << where;
            EXPECT_EQ(errorOf([&] { codec.encode(text, nullptr, length); }), "Invalid parameter")
                << where;
            EXPECT_EQ(errorOf([&] { codec.decode(nullptr, text, length); }), "Invalid parameter")
                << where;
            EXPECT_EQ(errorOf([&] { codec.decode(data, nullptr, length); }), "Invalid parameter")
                << where;
        }
    }
}

// With valid pointers, length 0 is no error: the count is 0 and the destination stays as it was.
TEST(TextCodec, ZeroLengthWritesNothing) {
    for (const Codec& codec : codecs) {
        char text[4] = {sentinel, sentinel, sentinel, sentinel};
        unsigned char data[4] = {1, 2, 3, 4};
        EXPECT_EQ(codec.encode(text, data, 0), 0u) << codec.name;
        EXPECT_EQ(std::string(text, 4), std::string(4, sentinel)) << codec.name;
        EXPECT_EQ(codec.decode(data, "AAAA", 0), 0u) << codec.name;
        EXPECT_EQ(hex(Bytes(data, data + 4)), hex({1, 2, 3, 4})) << codec.name;
    }
}

// A failed assertion names its expression on standard error; the death-test matcher
// takes a regular expression, so the expression's text is escaped.
std::string literal(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        // Without the backslashes, the parentheses and "||" in the assertions would act as regular
        // expression operators.
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    // Follows the message layout of the Microsoft C runtime, expression first and then the file.
    // The ".*" lets the source lie in any folder.
    return "Assertion failed: " + pattern + ", file .*TextDecode";
}

// The order of the checks shows in texts with two errors. "=\x80AAAAAA" fails on the 7-bit range
// of place 2 before the misplaced pad in place 1, and "=AAAAAA1" fails on the unknown '1' in place
// 8 before that same pad. A pad has the value 32, so "AAAAAA==" fails because place 7 is a pad and
// place 6 is not. The 16-character text shows that a second block is checked too.
TEST(TextCodecDeathTest, Base32AssertsOnInvalidText) {
    // This style starts the test program afresh for the dying statement, instead of running on in
    // a bare fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        std::string text;
        const char* assertion;
    } cases[] = {
        {"\x80"
         "AAAAAAA",
         "0 <= in1 && in1 <= 0x7f"},
        {"AAAAAAA\xFF", "0 <= in8 && in8 <= 0x7f"},
        // Within each kind of check the places go in order, and the kinds in turn.
        {"=\x80"
         "AAAAAA",
         "0 <= in2 && in2 <= 0x7f"},
        {"0AAAAAAA", "in1 != 0xff"},
        {"=AAAAAA1", "in8 != 0xff"},
        {"AAAAAAA ", "in8 != 0xff"},
        {"=AAAAAAA", "0 <= in1 && in1 <= 31"},
        {"A=AAAAAA", "0 <= in2 && in2 <= 31"},
        {"AAAAAA==", "(in7 == 32 && in6 == 32) || (in7 != 32)"},
        {"AAA=====", "(in4 == 32 && in3 == 32) || (in4 != 32)"},
        {"MY======AAA=====", "(in4 == 32 && in3 == 32) || (in4 != 32)"},
    };
    for (const auto& c : cases) {
        unsigned char buffer[16];
        // The statement runs in a child process, so the abort does not end the test run and the
        // loop goes on to the next case.
        EXPECT_DEATH(decodeBase32(buffer, c.text.data(), static_cast<uint32_t>(c.text.size())),
                     literal(c.assertion))
            << "[" << c.text << "]";
    }
}

// An unknown character is caught by different checks depending on its place: 'G' in the first
// fails the 0xff comparison, in the second the range 0 to 15. "AB0 " puts the error in the second
// pair.
TEST(TextCodecDeathTest, Base16AssertsOnInvalidText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        std::string text;
        const char* assertion;
    } cases[] = {
        {"\x80"
         "0",
         "0 <= in1 && in1 <= 0x7f"},
        {"0\xC3", "0 <= in2 && in2 <= 0x7f"},
        {"G0", "in1 != 0xff"},
        {"0G", "0 <= in2 && in2 <= 15"},
        {"AB0 ", "0 <= in2 && in2 <= 15"},
    };
    for (const auto& c : cases) {
        unsigned char buffer[4];
        EXPECT_DEATH(decodeBase16(buffer, c.text.data(), static_cast<uint32_t>(c.text.size())),
                     literal(c.assertion))
            << "[" << c.text << "]";
    }
}

}  // namespace
