/*
 * Feeds headers built bit by bit to the MPEG header readers and compares the fields they return.
 * Small builder functions lay out a header with Bits, a test may cut the result short, and the
 * reader must then report it as incomplete while keeping the fields it could still read. The last
 * tests leave bytes behind: they check the frame rate arithmetic, and the pairing of field
 * pictures into frames, where the answer for a picture depends on those before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mpeg/MpegSyntax.h"

namespace {

// Header bytes from bit fields, most significant bit first, as the stream holds them.
class Bits {
public:
    // Appends the low `count` bits of `value`, highest first, and ignores bits above them. put(2,
    // 4).put(1, 3).put(1, 1) gives 0010 001 1, the byte 0x23. A zero byte is added whenever the
    // previous one is full, so unused bits at the end stay 0.
    Bits& put(unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (filled_ % 8 == 0) bytes_.push_back(0);
            if (value >> i & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> filled_ % 8);
            ++filled_;
        }
        return *this;
    }
    // The bytes, cut to `size` when given (a header cut off at the end of the stream).
    std::vector<uint8_t> bytes(size_t size = ~size_t{0}) const {
        return std::vector<uint8_t>(
            bytes_.begin(), bytes_.begin() + static_cast<long>(std::min(size, bytes_.size())));
    }

private:
    std::vector<uint8_t> bytes_;
    // Bits written so far. Its remainder by 8 is the next free place in the last byte, counted
    // from the top.
    int filled_ = 0;
};

// A sequence header as an encoder writes it, without quantiser matrices.
Bits sequenceHeader(unsigned width, unsigned height, unsigned aspect, unsigned rate) {
    Bits b;
    // The four tested fields take 12 + 12 + 4 + 4 bits, exactly four bytes, and the rest of the
    // header takes four more. A cut at 4 therefore keeps all tested values but is not a complete
    // header.
    b.put(width, 12).put(height, 12).put(aspect, 4).put(rate, 4);
    return b.put(0x3FFFF, 18).put(1, 1).put(112, 10).put(0, 1).put(0, 1).put(0, 1);
}

TEST(MpegSyntax, ReadsSequenceHeaders) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        mpeg::SequenceHeader expected;
        bool complete;
    };
    // Bits beyond a cut count as 0. With two bytes, the width 352 (0x160) is whole, but only the
    // top four bits of the height 288 (0x120) remain, which read as 0x100 = 256.
    const Case cases[] = {
        {"PAL 4:3", sequenceHeader(720, 576, 2, 3).bytes(), {720, 576, 2, 3}, true},
        {"HD 16:9", sequenceHeader(1920, 1088, 3, 4).bytes(), {1920, 1088, 3, 4}, true},
        {"every field at its largest",
         sequenceHeader(4095, 4095, 15, 15).bytes(),
         {4095, 4095, 15, 15},
         true},
        {"cut after the rate code",
         sequenceHeader(352, 288, 1, 3).bytes(4),
         {352, 288, 1, 3},
         false},
        {"cut inside the height", sequenceHeader(352, 288, 1, 3).bytes(2), {352, 256, 0, 0}, false},
    };
    for (const Case& c : cases) {
        // A new header for each case, so a field the reader leaves alone shows its default and not
        // the value of the case before.
        mpeg::SequenceHeader h;
        EXPECT_EQ(mpeg::readSequenceHeader(c.bytes.data(), c.bytes.size(), h), c.complete)
            << c.name;
        EXPECT_EQ(h.width, c.expected.width) << c.name;
        EXPECT_EQ(h.height, c.expected.height) << c.name;
        EXPECT_EQ(h.aspectRatioCode, c.expected.aspectRatioCode) << c.name;
        EXPECT_EQ(h.frameRateCode, c.expected.frameRateCode) << c.name;
    }
}

Bits sequenceExtension(bool progressive, unsigned chroma, unsigned widthExt, unsigned heightExt,
                       unsigned n, unsigned d) {
    Bits b;
    // The first four bits are the identifier that extensionId returns. The width extension
    // occupies bits 15 and 16 and so straddles two bytes.
    b.put(1, 4).put(0x48, 8).put(progressive, 1).put(chroma, 2).put(widthExt, 2).put(heightExt, 2);
    // These bits bring the total to 48, six bytes. The rate extension lies entirely in the last
    // one, so a cut at five bytes loses n and d, which then read as 0, and keeps everything before
    // them.
    return b.put(0, 12).put(1, 1).put(0, 8).put(0, 1).put(n, 2).put(d, 5);
}

Bits displayExtension(bool colour, unsigned matrix) {
    Bits b;
    // Identifier, video format and colour flag share the first byte, so the video format is
    // expected to be 1 even in the shortened cases.
    b.put(2, 4).put(1, 3).put(colour, 1);
    // The optional colour description adds three bytes and moves the display size back by as much;
    // a reader that ignored the flag would take the size for colours.
    if (colour) b.put(5, 8).put(6, 8).put(matrix, 8);
    return b.put(720, 14).put(1, 1).put(576, 14);
}

TEST(MpegSyntax, ReadsSequenceExtensions) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        mpeg::SequenceExtension expected;
        bool complete;
    };
    const Case cases[] = {
        {"interlaced 4:2:0",
         sequenceExtension(false, 1, 0, 0, 0, 0).bytes(),
         {false, 1, 0, 0, 0, 0},
         true},
        {"progressive, large, rate doubled",
         sequenceExtension(true, 1, 1, 2, 1, 0).bytes(),
         {true, 1, 1, 2, 1, 0},
         true},
        {"every field at its largest",
         sequenceExtension(true, 3, 3, 3, 3, 31).bytes(),
         {true, 3, 3, 3, 3, 31},
         true},
        {"cut before the rate extension",
         sequenceExtension(true, 2, 1, 1, 3, 31).bytes(5),
         {true, 2, 1, 1, 0, 0},
         false},
    };
    for (const Case& c : cases) {
        mpeg::SequenceExtension e;
        EXPECT_EQ(mpeg::extensionId(c.bytes.data(), c.bytes.size()), mpeg::kSequenceExtension);
        EXPECT_EQ(mpeg::readSequenceExtension(c.bytes.data(), c.bytes.size(), e), c.complete)
            << c.name;
        EXPECT_EQ(e.progressiveSequence, c.expected.progressiveSequence) << c.name;
        EXPECT_EQ(e.chromaFormat, c.expected.chromaFormat) << c.name;
        EXPECT_EQ(e.widthExtension, c.expected.widthExtension) << c.name;
        EXPECT_EQ(e.heightExtension, c.expected.heightExtension) << c.name;
        EXPECT_EQ(e.frameRateExtensionN, c.expected.frameRateExtensionN) << c.name;
        EXPECT_EQ(e.frameRateExtensionD, c.expected.frameRateExtensionD) << c.name;
    }

    struct DisplayCase {
        const char* name;
        std::vector<uint8_t> bytes;
        int matrix;
        bool complete;
    };
    // The colour description fills bytes 2 to 4. A cut at 3 loses the matrix and must leave it at
    // -1; a cut at 5 comes after it, so the matrix 7 is kept although the display size is
    // incomplete.
    const DisplayCase displays[] = {
        {"with a colour description", displayExtension(true, 1).bytes(), 1, true},
        {"without one", displayExtension(false, 0).bytes(), -1, true},
        {"colour description cut off", displayExtension(true, 1).bytes(3), -1, false},
        {"display size cut off", displayExtension(true, 7).bytes(5), 7, false},
    };
    for (const DisplayCase& c : displays) {
        mpeg::SequenceDisplayExtension e;
        EXPECT_EQ(mpeg::extensionId(c.bytes.data(), c.bytes.size()),
                  mpeg::kSequenceDisplayExtension);
        EXPECT_EQ(mpeg::readSequenceDisplayExtension(c.bytes.data(), c.bytes.size(), e), c.complete)
            << c.name;
        EXPECT_EQ(e.videoFormat, 1) << c.name;
        EXPECT_EQ(e.matrixCoefficients, c.matrix) << c.name;
        // The colour description counts as a whole. In the case cut at 3 bytes the primaries are
        // present in the data, yet -1 is expected because the matrix is missing.
        EXPECT_EQ(e.colourPrimaries, c.matrix < 0 ? -1 : 5) << c.name;
    }
}

TEST(MpegSyntax, ReadsGopAndPictureHeaders) {
    struct GopCase {
        std::vector<uint8_t> bytes;
        bool closed, brokenLink, complete;
    };
    auto gop = [](bool closed, bool broken) {
        // The flags follow the 25-bit time code as bits 25 and 26, so a cut at three bytes loses
        // both and they read as false. The time code ends in a 1, so reading `closed` one bit
        // early would show. put returns a reference to a temporary, but the lambda returns a copy
        // of it.
        return Bits().put(0x1ABCDEF & 0x1FFFFFF, 25).put(closed, 1).put(broken, 1).put(0, 5);
    };
    const GopCase gops[] = {
        {gop(false, false).bytes(), false, false, true},
        {gop(true, false).bytes(), true, false, true},
        {gop(false, true).bytes(), false, true, true},
        {gop(true, true).bytes(3), false, false, false},
    };
    for (size_t i = 0; i < std::size(gops); ++i) {
        mpeg::GopHeader g;
        EXPECT_EQ(mpeg::readGopHeader(gops[i].bytes.data(), gops[i].bytes.size(), g),
                  gops[i].complete)
            << "GOP " << i;
        EXPECT_EQ(g.closed, gops[i].closed) << "GOP " << i;
        EXPECT_EQ(g.brokenLink, gops[i].brokenLink) << "GOP " << i;
    }

    // temporal_reference (10 bits) and picture_coding_type (3), then the buffer delay.
    struct PictureCase {
        unsigned reference, type;
    };
    for (const PictureCase c : {PictureCase{0, 1}, {1023, 3}, {517, 2}, {6, 4}}) {
        // The reference crosses a byte boundary. 517 with type 2 gives 0x81, 0x57: 0x81 * 4 + 1 is
        // 517, and the next three bits, 010, are the type. The ones that follow expose a reader
        // that takes too many bits.
        const std::vector<uint8_t> b =
            Bits().put(c.reference, 10).put(c.type, 3).put(0xFFFF, 16).bytes();
        EXPECT_EQ(mpeg::temporalReference(b.data(), b.size()), static_cast<int>(c.reference));
        EXPECT_EQ(mpeg::pictureCodingType(b.data(), b.size()), static_cast<int>(c.type));
        // The type lies in the second byte, so with one byte the answer must be 0, a value that
        // none of the cases uses as a type.
        EXPECT_EQ(mpeg::pictureCodingType(b.data(), 1), 0) << "cut off";
    }
}

Bits pictureCodingExtension(unsigned structure, bool tff, bool rff, bool progressive) {
    Bits b;
    b.put(8, 4).put(0x1234, 16).put(2, 2).put(structure, 2).put(tff, 1);
    b.put(1, 1).put(0, 1).put(1, 1).put(0, 1).put(1, 1);  // frame pred/DCT ... alternate scan
    // The repeat flag is bit 30 and progressive_frame bit 32, the first bit of the fifth byte. A
    // cut at four bytes therefore loses progressive_frame alone among the tested fields.
    return b.put(rff, 1).put(1, 1).put(progressive, 1).put(0, 1);
}

TEST(MpegSyntax, ReadsPictureCodingExtensions) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        mpeg::PictureCodingExtension expected;
        bool complete;
    };
    // The structure goes in as the coded number and is expected as a named constant, which ties 1
    // to the top field, 2 to the bottom field and 3 to the frame.
    const Case cases[] = {
        {"interlaced frame, top first",
         pictureCodingExtension(3, true, false, false).bytes(),
         {mpeg::kFramePicture, true, false, false},
         true},
        {"film frame, bottom first, repeated",
         pictureCodingExtension(3, false, true, true).bytes(),
         {mpeg::kFramePicture, false, true, true},
         true},
        {"top field",
         pictureCodingExtension(1, false, false, false).bytes(),
         {mpeg::kTopField, false, false, false},
         true},
        {"bottom field",
         pictureCodingExtension(2, false, false, false).bytes(),
         {mpeg::kBottomField, false, false, false},
         true},
        {"cut before progressive_frame",
         pictureCodingExtension(3, true, true, true).bytes(4),
         {mpeg::kFramePicture, true, true, false},
         false},
    };
    for (const Case& c : cases) {
        mpeg::PictureCodingExtension e;
        EXPECT_EQ(mpeg::extensionId(c.bytes.data(), c.bytes.size()), mpeg::kPictureCodingExtension);
        EXPECT_EQ(mpeg::readPictureCodingExtension(c.bytes.data(), c.bytes.size(), e), c.complete)
            << c.name;
        EXPECT_EQ(e.structure, c.expected.structure) << c.name;
        EXPECT_EQ(e.topFieldFirst, c.expected.topFieldFirst) << c.name;
        EXPECT_EQ(e.repeatFirstField, c.expected.repeatFirstField) << c.name;
        EXPECT_EQ(e.progressiveFrame, c.expected.progressiveFrame) << c.name;
    }
}

TEST(MpegSyntax, FrameRatesFollowTheCodeAndTheExtension) {
    struct Case {
        int code, n, d;
        bool valid;
        int64_t numerator, denominator;
    };
    // The rate of the code is multiplied by (n + 1) / (d + 1). Code 3 with n = 3 and d = 31 is 25
    // * 4 / 32, expected as 100/32 and not reduced. For the codes 0, 9 and 15 the function must
    // return false, with the outputs still at their starting values of 0 and 1.
    const Case cases[] = {
        {1, 0, 0, true, 24000, 1001}, {2, 0, 0, true, 24, 1}, {3, 0, 0, true, 25, 1},
        {4, 0, 0, true, 30000, 1001}, {5, 0, 0, true, 30, 1}, {6, 0, 0, true, 50, 1},
        {7, 0, 0, true, 60000, 1001}, {8, 0, 0, true, 60, 1}, {4, 1, 0, true, 60000, 1001},
        {3, 3, 31, true, 100, 32},    {0, 0, 0, false, 0, 1}, {9, 0, 0, false, 0, 1},
        {15, 0, 0, false, 0, 1},
    };
    for (const Case& c : cases) {
        int64_t numerator = 0, denominator = 1;
        EXPECT_EQ(mpeg::frameRate(c.code, c.n, c.d, numerator, denominator), c.valid) << c.code;
        EXPECT_EQ(numerator, c.numerator) << c.code;
        EXPECT_EQ(denominator, c.denominator) << c.code;
    }
}

// Pictures as letters: T and B a top and bottom field, F a film frame (progressive, top
// first, repeated), I an interlaced frame bottom first, 1 an MPEG-1 picture. Each answer
// is "-" for a second field, else the display as p/P (progressive), t/T (top field first)
// and r/R (repeat first field).
std::string pair(const std::string& pictures) {
    // One pairing object serves the whole string, because whether a field is the second of its
    // frame depends on the pictures before it.
    mpeg::FramePairing pairing;
    std::string out;
    for (char c : pictures) {
        mpeg::PictureCodingExtension e;
        e.structure = c == 'T'   ? mpeg::kTopField
                      : c == 'B' ? mpeg::kBottomField
                                 : mpeg::kFramePicture;
        // Only F sets these flags. A field picture T thus has topFieldFirst false, yet `pTr` is
        // expected for it: for fields, the order comes from which field arrives first and not from
        // the flag.
        e.topFieldFirst = e.repeatFirstField = e.progressiveFrame = c == 'F';
        mpeg::FrameDisplay d;
        if (!out.empty()) out += ' ';
        // A null extension stands for an MPEG-1 picture, which has none. On false the picture
        // completes the frame already reported, so the display is not looked at.
        if (!pairing.next(c == '1' ? nullptr : &e, d)) {
            out += '-';
            continue;
        }
        out += d.progressiveFrame ? 'P' : 'p';
        out += d.topFieldFirst ? 'T' : 't';
        out += d.repeatFirstField ? 'R' : 'r';
    }
    return out;
}

TEST(MpegSyntax, FieldPicturesPairIntoFrames) {
    struct Case {
        const char* pictures;
        const char* frames;
    };
    // In "TFB" the T opens a frame, F closes it unpaired and is shown as a frame of its own, and B
    // then opens a new frame instead of completing the T. In "TTT" the second T completes the
    // first, so the third starts afresh.
    const Case cases[] = {
        {"TB", "pTr -"},        {"BT", "ptr -"},        {"TBBT", "pTr - ptr -"},
        {"TT", "pTr -"},  // the second field need not be the other parity to pair
        {"TTT", "pTr - pTr"},   {"TFB", "pTr PTR ptr"},  // a frame ends a lone field
        {"T1B", "pTr PTr ptr"},                          // so does an MPEG-1 picture
        {"FI1", "PTR ptr PTr"},
    };
    for (const Case& c : cases) EXPECT_EQ(pair(c.pictures), c.frames) << c.pictures;
}

}  // namespace
