// Which display slot each coded picture of a decoding run is shown in, over tables of
// coded-order picture sequences and the index lines they are decoded against.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "d2v/D2vProject.h"
#include "d2v/FrameMap.h"
#include "framesource/PictureNumbering.h"
#include "mpeg/MpegSyntax.h"

namespace {

// One run, written compactly.
//   index:    one string per data line, one letter per picture in display order:
//             I, P, B typed; b a B picture that needs the line before (open GOP);
//             '.' a picture whose type the indexer left out (old indexers).
//   stream:   the coded pictures in decode order: type letter and temporal reference,
//             "g" before it for a GOP header ("gI2"), "|" where a line's pictures end,
//             "$" for the end of the stream.
//   expected: the slot each coded picture is shown in, "-" for none, in stream order
//             ("|" and "$" are left out).
struct Case {
    const char* name;
    std::vector<const char*> index;
    const char* stream;
    const char* expected;
    bool lost = false;      // the run has left the index by its end
    size_t start = 0;       // the line the run starts at
    bool pulldown = false;  // soft 3:2 pulldown flags on every picture
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

std::vector<std::string> tokens(const char* text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

d2v::Project project(const Case& c) {
    d2v::Project p;
    p.files = {"clip.m2v"};
    size_t picture = 0;
    for (size_t l = 0; l < c.index.size(); ++l) {
        d2v::DataLine line;
        line.position = 2048 * l;
        for (const char* letter = c.index[l]; *letter; ++letter, ++picture) {
            uint8_t flag = d2v::kFlagDecodable;
            switch (*letter) {
                case 'I':
                    flag |= d2v::kFlagTypeI;
                    break;
                case 'P':
                    flag |= d2v::kFlagTypeP;
                    break;
                case 'B':
                    flag |= d2v::kFlagTypeB;
                    break;
                case 'b':
                    flag = d2v::kFlagTypeB;
                    break;
                default:
                    break;
            }
            // (top field first, repeat first field) run (1,1) (0,0) (0,1) (1,0).
            static const uint8_t kPulldown[] = {3, 0, 1, 2};
            if (c.pulldown) flag |= kPulldown[picture % 4];
            line.flags.push_back(flag);
        }
        p.lines.push_back(line);
    }
    return p;
}

int typeOf(char letter) {
    return letter == 'I' ? mpeg::kPictureI : letter == 'P' ? mpeg::kPictureP : mpeg::kPictureB;
}

class PictureNumberingTest : public ::testing::TestWithParam<Case> {};

TEST_P(PictureNumberingTest, GivesEachCodedPictureItsDisplaySlot) {
    const Case& c = GetParam();
    const d2v::Project p = project(c);
    const d2v::FrameMap map(p);
    framesource::PictureNumbering numbering(map);
    numbering.seek(c.start);
    int64_t key = 0;
    for (const std::string& t : tokens(c.stream)) {
        if (t == "|") {
            numbering.nextLine();
        } else if (t == "$") {
            numbering.endOfStream();
        } else {
            const bool gop = t[0] == 'g';
            numbering.add(key++, typeOf(t[gop]), std::stoi(t.substr(gop + 1)), gop);
        }
    }
    std::string slots;
    for (int64_t k = 0; k < key; ++k) {
        const std::optional<uint32_t> slot = numbering.take(k);
        slots += (k ? " " : "") + (slot ? std::to_string(*slot) : "-");
    }
    std::string expected;
    for (const std::string& t : tokens(c.expected))
        if (t != "|" && t != "$") expected += (expected.empty() ? "" : " ") + t;
    EXPECT_EQ(slots, expected) << c.name;
    EXPECT_EQ(numbering.lost(), c.lost) << c.name;
}

// Open GOPs: B0 and B1 are shown before the I picture they follow in the stream.
const char* const kOpenStream = "gI2 B0 B1 P5 B3 B4 P8 B6 B7 | gI2 B0 B1 P5 B3 B4 P8 B6 B7 $";
const char* const kOpenSlots = "2 0 1 5 3 4 8 6 7 | 11 9 10 14 12 13 17 15 16";

const Case kCases[] = {
    {"ClosedGop", {"IBBPBBP"}, "gI0 P3 B1 B2 P6 B4 B5 $", "0 3 1 2 6 4 5"},
    {"NoBPictures", {"IPPP", "IPP"}, "gI0 P1 P2 P3 | gI0 P1 P2 $", "0 1 2 3 4 5 6"},
    {"OpenGops", {"bbIBBPBBP", "BBIBBPBBP"}, kOpenStream, kOpenSlots},
    {"OpenGopsByCount", {".........", "........."}, kOpenStream, kOpenSlots},
    {"OpenGopsFromTheSecondLine",
     {"bbIBBPBBP", "BBIBBPBBP"},
     "gI2 B0 B1 P5 B3 B4 P8 B6 B7 $",
     "11 9 10 14 12 13 17 15 16",
     false,
     1},
    // Pulldown repeats fields of a picture, not pictures: the slots stay.
    {"OpenGopsWithPulldownFlags",
     {"bbIBBPBBP", "BBIBBPBBP"},
     kOpenStream,
     kOpenSlots,
     false,
     0,
     true},
    // A stream cut without its GOP headers counts temporal references again from each
    // I picture.
    {"NoGopHeaders",
     {"IBBPBBP", "BBIBBP"},
     "I0 P3 B1 B2 P6 B4 B5 | I2 B0 B1 P5 B3 B4 $",
     "0 3 1 2 6 4 5 | 9 7 8 12 10 11"},
    // A second I picture inside a line (indexers that start lines at GOPs only).
    {"SecondIPictureInALine", {"IBBIBBP"}, "gI0 I3 B1 B2 P6 B4 B5 $", "0 3 1 2 6 4 5"},
    // By count an I or P picture waits for the next one, the end of its line or of the
    // stream; one the stream has and the line has not gets no slot.
    {"HeldPictureAtTheEndOfTheStream", {"...."}, "gI0 P3 B1 B2 $", "0 3 1 2"},
    {"ByCountMorePicturesThanFlags",
     {"...", "..."},
     "gI0 P3 B1 B2 | gI0 P1 P2 $",
     "0 - 1 2 | 3 4 5"},
    // Temporal references that disagree with the index: that picture and every later
    // one of the run get no slot.
    {"BPicturesSwapped", {"IBBPBBP"}, "gI0 P3 B2 B1 P6 B4 B5 $", "0 3 - - - - -", true},
    {"TemporalReferenceOffByOne",
     {"bbIBBPBBP", "BBIBBPBBP"},
     "gI2 B0 B1 P5 B3 B4 P8 B6 B7 | gI2 B0 B1 P6 B3 B4 $",
     "2 0 1 5 3 4 8 6 7 | 11 9 10 - - -",
     true},
    // Types that disagree with the index.
    {"IWhereTheIndexHasP", {"IBBPBBP"}, "gI0 P3 B1 B2 I6 B4 B5 $", "0 3 1 2 - - -", true},
    {"BBeforeItsReferences", {"IBBP"}, "gI0 B1 B2 P3 $", "0 - - -", true},
    {"PBeforeTheBPicturesOfTheLastOne",
     {"IBBPBBP"},
     "gI0 P3 P6 B1 B2 B4 B5 $",
     "0 3 - - - - -",
     true},
    {"ByCountTypeDiffersFromATypedFlag",
     {"..P.", "...."},
     "gI0 P3 B1 B2 | gI0 P1 $",
     "0 - 1 - | - -",
     true},
    // A line whose last picture never came: the next line's pictures cannot be placed.
    {"PictureMissingFromALine",
     {"IBBPBBP", "IBBP"},
     "gI0 P3 B1 B2 P6 B4 | gI0 P3 B1 B2 $",
     "0 3 1 2 6 4 | - - - -",
     true},
};

INSTANTIATE_TEST_SUITE_P(Runs, PictureNumberingTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// What the decoder asks besides the slots: where a B picture is shown as soon as it comes
// (to pass over those before the frame wanted), and whether the run has gone past a
// picture (then only a seek brings it back).
TEST(PictureNumbering, TellsWhereBPicturesGoAndWhatIsPassed) {
    const Case c{"", {"bbIBBPBBP", "BBIBBPBBP"}, "", ""};
    const d2v::Project p = project(c);
    const d2v::FrameMap map(p);
    framesource::PictureNumbering numbering(map);
    numbering.seek(0);
    EXPECT_EQ(numbering.add(0, mpeg::kPictureI, 2, true), std::optional<uint32_t>(2));
    EXPECT_EQ(numbering.add(1, mpeg::kPictureB, 0, false), std::optional<uint32_t>(0));
    EXPECT_TRUE(numbering.passed(0));
    EXPECT_FALSE(numbering.passed(1));
    EXPECT_TRUE(numbering.passed(2));
    EXPECT_FALSE(numbering.passed(5));
    EXPECT_FALSE(numbering.passed(9));
    numbering.forget(1);
    EXPECT_EQ(numbering.take(1), std::nullopt);
    EXPECT_EQ(numbering.take(0), std::optional<uint32_t>(2));
    EXPECT_EQ(numbering.take(0), std::nullopt) << "a slot is handed out once";
    // A B picture that does not fit gets none, and nothing after it does.
    EXPECT_EQ(numbering.add(2, mpeg::kPictureB, 0, false), std::nullopt);
    EXPECT_EQ(numbering.add(3, mpeg::kPictureP, 5, false), std::nullopt);
    EXPECT_TRUE(numbering.lost());
    // A seek starts over.
    numbering.seek(1);
    EXPECT_FALSE(numbering.lost());
    EXPECT_TRUE(numbering.passed(8)) << "a line before the run's";
    EXPECT_EQ(numbering.add(4, mpeg::kPictureI, 2, true), std::optional<uint32_t>(11));
    EXPECT_FALSE(numbering.nextLine()) << "no line after the last";
    EXPECT_EQ(numbering.line(), 2u);

    // By count, an I or P picture is held; a B picture's place in the count is known.
    const Case untyped{"", {".........", "........."}, "", ""};
    const d2v::Project q = project(untyped);
    const d2v::FrameMap counted(q);
    framesource::PictureNumbering byCount(counted);
    byCount.seek(0);
    EXPECT_EQ(byCount.add(0, mpeg::kPictureI, 2, true), std::nullopt);
    EXPECT_EQ(byCount.add(1, mpeg::kPictureB, 0, false), std::optional<uint32_t>(0));
    EXPECT_EQ(byCount.take(0), std::nullopt) << "held until the next I or P picture";
}

}  // namespace
