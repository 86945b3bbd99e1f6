// The .d2v data model: reading every supported version, writing the exact layout, and
// refusing broken files with a message that says what is wrong.

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "d2v/D2vProject.h"
#include "platform/Paths.h"

namespace {

// The two-GOP PAL elementary stream of the format notes, as the reference indexer
// writes it (CR LF).
const std::string kPalExample =
    "DGIndexProjectFile16\r\n"
    "1\r\n"
    "/home/user/video/clip.m2v\r\n"
    "\r\n"
    "Stream_Type=0\r\n"
    "MPEG_Type=2\r\n"
    "iDCT_Algorithm=6\r\n"
    "YUVRGB_Scale=1\r\n"
    "Luminance_Filter=0,0\r\n"
    "Clipping=0,0,0,0\r\n"
    "Aspect_Ratio=16:9\r\n"
    "Picture_Size=720x576\r\n"
    "Field_Operation=0\r\n"
    "Frame_Rate=25000 (25/1)\r\n"
    "Location=0,0,0,230\r\n"
    "\r\n"
    "d00 5 0 0 0 0 0 b2 b2 92 b2 b2 a2 b2 b2 a2 b2 b2 a2\r\n"
    "d00 5 0 573431 0 0 0 b2 b2 92 b2 b2 a2 b2 b2 a2 b2 b2 a2 ff\r\n"
    "\r\n"
    "FINISHED  100.00% VIDEO\r\n";

// Dropping the CRs from kPalExample leaves a text that differs from it in its line ends alone, so
// a result that changes between the two can only come from how the reader handles line ends.
std::string withoutCarriageReturns(std::string text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

// A minimal project text of `version` with the given settings and data lines (LF).
// Data that ends with "ff" gets the trailer that follows it in a whole file.
std::string project(int version, const std::string& files, const std::string& settings,
                    const std::string& data) {
    // Blanks and line ends after the data are skipped, so "b2 ff\n" and "b2 ff \t\r\n" both count
    // as ended. Empty or blank data gives npos and gets no trailer, and "last >= 1" keeps last - 1
    // from wrapping when the data is one character long.
    const size_t last = data.find_last_not_of(" \t\r\n");
    const bool ended =
        last != std::string::npos && last >= 1 && data.compare(last - 1, 2, "ff") == 0;
    // The files and settings must bring their own final line end, because the "\n" added after
    // each is what makes the empty line that closes the section. A caller that leaves it out gets
    // a text without that separator. Data that already carries its own FINISHED line does not end
    // with "ff", so it does not get a second one.
    return "DGIndexProjectFile" + std::to_string(version) + "\n" + files + "\n" + settings + "\n" +
           data + (ended ? "\nFINISHED  0.00% VIDEO\n" : "");
}

// Beside the three required keys (Stream_Type, Picture_Size, Frame_Rate) this block holds the
// eight optional ones whose bits the version 13 check further down expects. Removing a line here
// must go with removing its bit there.
const std::string kSettings13 =
    "Stream_Type=1\nMPEG_Type=2\niDCT_Algorithm=6\nYUVRGB_Scale=0\nLuminance_Filter=0,0\n"
    "Clipping=8,8,2,4\nAspect_Ratio=4:3\nPicture_Size=720x480\nField_Operation=1\n"
    "Frame_Rate=23976 (24000/1001)\nLocation=0,0,1,1A2B\n";

TEST(D2vProject, ReadsTheReferenceExampleWithEitherLineEnd) {
    for (const std::string& text : {kPalExample, withoutCarriageReturns(kPalExample)}) {
        // The trace tells which of the two texts failed, since both run through the same checks.
        SCOPED_TRACE(text.find('\r') == std::string::npos ? "LF" : "CR LF");
        d2v::Project p = d2v::parseProject(text);
        EXPECT_EQ(p.version, 16);
        ASSERT_EQ(p.files, std::vector<std::string>{"/home/user/video/clip.m2v"});
        EXPECT_EQ(p.settings.streamType, mpeg::StreamType::Elementary);
        EXPECT_EQ(p.settings.pictureWidth, 720);
        EXPECT_EQ(p.settings.pictureHeight, 576);
        EXPECT_EQ(p.settings.frameRateMilli, 25000);
        EXPECT_EQ(p.settings.frameRateNumerator, 25);
        EXPECT_EQ(p.settings.frameRateDenominator, 1);
        EXPECT_EQ(p.settings.aspectRatio, "16:9");
        // Location sectors are hexadecimal although nothing in the text marks them: "230" is
        // 0x230, that is 560. Positions in the data lines are decimal, as the 573431 below shows.
        EXPECT_EQ(p.settings.locationEndSector, 0x230u);
        // This has to be an ASSERT: the checks below index lines[1], which would be out of bounds
        // if the count were wrong.
        ASSERT_EQ(p.lines.size(), 2u);
        EXPECT_EQ(p.lines[1].info, 0xd00u);
        EXPECT_EQ(p.lines[1].matrix, 5);
        EXPECT_EQ(p.lines[1].position, 573431u);
        EXPECT_EQ(p.lines[1].flags.size(), 12u);  // the ff terminator is no picture
        EXPECT_EQ(p.lines[1].flags[2], 0x92);
    }
}

// Equality of the whole text fixes key order, spacing, CR LF line ends, the "ff" on the last data
// line only, the empty line and the trailer at once. The input must itself be in the written
// layout, since a text with LF ends would come back with CR LF and differ.
TEST(D2vProject, WritesTheReferenceLayoutByteForByte) {
    EXPECT_EQ(d2v::formatProject(d2v::parseProject(kPalExample)), kPalExample);
}

TEST(D2vProject, WritesTransportSettingsAndLargeOffsetsInLowercaseHex) {
    d2v::Project p = d2v::parseProject(kPalExample);
    p.settings.streamType = mpeg::StreamType::Transport;
    p.settings.transportPids = {0x880, 0x881, 0x1ffa};
    p.settings.transportPacketSize = 192;
    p.settings.locationEndFile = 1;
    // Nine hex digits, and the 9000000000 below, do not fit in 32 bits (the limit is 4294967295).
    // A narrower type anywhere between the model, the writer and the reader would show as a
    // changed number.
    p.settings.locationEndSector = 0x1ABCDEF01ull;
    p.lines[0].position = 9000000000ull;
    p.lines[0].skip = 2;
    const std::string text = d2v::formatProject(p);
    // The two transport keys must stand directly between Stream_Type and MPEG_Type, which is why
    // the search text spans all four lines instead of looking for each key alone.
    EXPECT_NE(text.find("Stream_Type=2\r\nMPEG2_Transport_PID=880,881,1ffa\r\n"
                        "Transport_Packet_Size=192\r\nMPEG_Type=2\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Location=0,0,1,1abcdef01\r\n"), std::string::npos) << text;
    // The columns are info, matrix, file index, position and skip, then two more numbers before
    // the flags. The position is written in decimal and the skip of 2 lands in the fifth column.
    EXPECT_NE(text.find("\r\nd00 5 0 9000000000 2 0 0 b2 "), std::string::npos) << text;
    // Reading the text back shows that the reader and the writer agree on the base of each number;
    // a PID written in hex and read as decimal would fail here.
    d2v::Project back = d2v::parseProject(text);
    EXPECT_EQ(back.settings.transportPids, p.settings.transportPids);
    EXPECT_EQ(back.settings.transportPacketSize, 192);
    EXPECT_EQ(back.lines[0].position, 9000000000ull);
    EXPECT_EQ(back.lines[0].skip, 2);
}

TEST(D2vProject, ReadsOlderVersions) {
    struct Case {
        int version;
        std::string files;
        std::string frameRate;
        std::string data;
        int num, den;
    };
    // Data lines before version 16 have no skip column, so only two numbers stand between the
    // position 2048 and the first flag 32. The version 16 case below has three, the first of them
    // the skip of 3.
    const std::string data6 = "900 5 1 2048 0 0 32 32 92 b2 b2 a2 ff\n";
    // In version 10 a number stands before each path, here one more than the path's characters (9
    // for the 8 of "/a/b.vob"). The space in "b c.vob" checks that only the first space splits the
    // line. Versions 10 and 11 give the rate without a fraction, so 29970 has to be turned into
    // 30000/1001 by the reader.
    const std::vector<Case> cases = {
        {10, "2\n9 /a/b.vob\n11 /a/b c.vob\n", "Frame_Rate=29970\n", data6, 30000, 1001},
        {11, "2\n/a/b.vob\n/a/b c.vob\n", "Frame_Rate=23976\n", data6, 24000, 1001},
        {13, "2\n/a/b.vob\n/a/b c.vob\n", "Frame_Rate=23976 (24000/1001)\n", data6, 24000, 1001},
        {16, "2\n/a/b.vob\n/a/b c.vob\n", "Frame_Rate=29970 (30000/1001)\n",
         "900 5 1 2048 3 0 0 32 32 92 b2 b2 a2 ff\n", 30000, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version));
        // Location is given here with uppercase digits: 1A2B must read as 0x1a2b, which is 6699.
        // The rate comes last because its form depends on the version.
        const std::string settings =
            "Stream_Type=1\nMPEG_Type=2\nPicture_Size=720x480\nLocation=0,0,1,1A2B\n" + c.frameRate;
        d2v::Project p = d2v::parseProject(project(c.version, c.files, settings, c.data));
        EXPECT_EQ(p.version, c.version);
        EXPECT_EQ(p.files, (std::vector<std::string>{"/a/b.vob", "/a/b c.vob"}));
        EXPECT_EQ(p.settings.frameRateNumerator, c.num);
        EXPECT_EQ(p.settings.frameRateDenominator, c.den);
        EXPECT_EQ(p.settings.locationEndSector, 0x1a2bu);
        ASSERT_EQ(p.lines.size(), 1u);
        EXPECT_EQ(p.lines[0].file, 1);
        EXPECT_EQ(p.lines[0].position, 2048u);
        // A version without the column must give a skip of 0, not the number that happens to stand
        // in that place.
        EXPECT_EQ(p.lines[0].skip, c.version == 16 ? 3 : 0);
        EXPECT_EQ(p.lines[0].flags, (std::vector<uint8_t>{0x32, 0x32, 0x92, 0xb2, 0xb2, 0xa2}));
    }
}

TEST(D2vProject, ReadsSettingsByKeyAndDataUntilEmptyLineOrEnd) {
    // Reordered keys, an unknown key, uppercase hex, no ff, data ended by the end of text.
    const std::string text = project(16, "1\nclip.m2v\n",
                                     "Frame_Rate=25000\nWitch_Option=3\nPicture_Size=704X576\n"
                                     "Stream_Type=0\nClipping=2,4,6,8\nYUVRGB_Scale=0\n"
                                     "Field_Operation=2\n",
                                     "D00 5 0 0 0 0 0 D2 E2\r\n900 5 0 77 0 0 0 72 F2");
    // A file of the current version without its end is refused; its start reads as it is.
    EXPECT_THROW(d2v::parseProject(text), d2v::FormatError);
    // Extent::Start accepts a text whose end is absent, so the same text that was just refused can
    // be read for its settings and the lines it does have.
    d2v::Project p = d2v::parseProject(text, d2v::Extent::Start);
    EXPECT_EQ(p.settings.pictureWidth, 704);
    // The four Clipping numbers are in the order left, right, top, bottom. The values 2, 4, 6 and
    // 8 all differ so that swapped fields cannot pass.
    EXPECT_EQ(p.settings.clipLeft, 2);
    EXPECT_EQ(p.settings.clipRight, 4);
    EXPECT_EQ(p.settings.clipTop, 6);
    EXPECT_EQ(p.settings.clipBottom, 8);
    EXPECT_EQ(p.settings.yuvRgbScale, 0);
    EXPECT_EQ(p.settings.fieldOperation, d2v::FieldOperation::IgnorePulldown);
    ASSERT_EQ(p.lines.size(), 2u);
    EXPECT_EQ(p.lines[1].flags, (std::vector<uint8_t>{0x72, 0xf2}));
    // The header says which optional keys the file had; the rest hold their defaults.
    const uint32_t found = d2v::kKeyClipping | d2v::kKeyYuvRgbScale | d2v::kKeyFieldOperation;
    // The whole mask is compared, so this also shows that Witch_Option sets no bit and that the
    // required keys present in the text are not reported as optional ones.
    EXPECT_EQ(p.optionalKeysRead, found);
    EXPECT_TRUE(p.read(d2v::kKeyClipping));
    EXPECT_FALSE(p.read(d2v::kKeyAspectRatio));
    // Both readers, line by line and packed, alike.
    const std::string older = project(13, "1\nclip.m2v\n", kSettings13, "900 5 0 0 0 0 b2 ff");
    // Each optional key has its own bit. The two calls below must give the same mask, because
    // parseProject and readProject return different types and a key noted by only one of them
    // would go unseen in other tests.
    const uint32_t all13 = d2v::kKeyMpegType | d2v::kKeyIdctAlgorithm | d2v::kKeyYuvRgbScale |
                           d2v::kKeyLuminanceFilter | d2v::kKeyClipping | d2v::kKeyAspectRatio |
                           d2v::kKeyFieldOperation | d2v::kKeyLocation;
    EXPECT_EQ(d2v::parseProject(older).optionalKeysRead, all13);
    EXPECT_EQ(d2v::readProject(older).optionalKeysRead, all13);

    // The kept part ends with the first data line's CR LF, so the added "\n" forms an empty line.
    // Had the reader gone on past it, "900 garbage" would have been refused for its matrix; one
    // line and no exception show that it stopped.
    d2v::Project stopped =
        d2v::parseProject(text.substr(0, text.find("900")) + "\n900 garbage", d2v::Extent::Start);
    EXPECT_EQ(stopped.lines.size(), 1u) << "an empty line ends the data";

    // Tokens apart by tabs and runs of spaces, blanks after the last flag and after "ff".
    d2v::Project spaced = d2v::parseProject(
        project(16, "1\nclip.m2v\n", "Stream_Type=0\nPicture_Size=720x576\nFrame_Rate=25000\n",
                "d00\t5 0  0 0 0 0\tb2  92\t \r\nd00 5 0 18446744 2 0 0 a2 b2 ff \t\r\n"));
    // The three keys in this text are the required ones, so no bit of the optional mask may be
    // set.
    EXPECT_EQ(spaced.optionalKeysRead, 0u);
    ASSERT_EQ(spaced.lines.size(), 2u);
    EXPECT_EQ(spaced.lines[0].flags, (std::vector<uint8_t>{0xb2, 0x92}));
    EXPECT_EQ(spaced.lines[1].flags, (std::vector<uint8_t>{0xa2, 0xb2}));
    EXPECT_EQ(spaced.lines[1].position, 18446744u);
    EXPECT_EQ(spaced.lines[1].skip, 2);
}

// Three data lines of 5, 1 and 12 flags, as every layout below must read them.
struct ExpectedLine {
    // The matrix is not stored here because it is 5 in each line of this data and is compared as a
    // constant.
    unsigned info;
    uint64_t position;
    int skip;
    std::vector<uint8_t> flags;
};
const std::vector<ExpectedLine> kThreeLines = {
    {0xd00, 0, 0, {0x32, 0x32, 0x92, 0xb2, 0xa2}},
    {0x800, 573431, 0, {0x92}},
    {0xb00, 573431, 1, {0x72, 0xf2, 0xd2, 0xf2, 0xf2, 0xe2, 0xf3, 0xf2, 0xe2, 0xf2, 0xf2, 0xe1}},
};

TEST(D2vProject, ReadsEveryLayoutOfTheSameDataAlike) {
    const std::string plain =
        "d00 5 0 0 0 0 0 32 32 92 b2 a2\n"
        "800 5 0 573431 0 0 0 92\n"
        "b00 5 0 573431 1 0 0 72 f2 d2 f2 f2 e2 f3 f2 e2 f2 f2 e1 ff\n"
        "\nFINISHED  100.00% VIDEO\n";
    // The third data line without its "ff" and line end, so that the cases can put different
    // endings behind it. It has to stay the same as the "b00" line of the text above, or the
    // expected flags no longer fit.
    const std::string last = "b00 5 0 573431 1 0 0 72 f2 d2 f2 f2 e2 f3 f2 e2 f2 f2 e1";
    const std::string firstTwo = plain.substr(0, plain.find("b00"));
    // Each call starts from a fresh copy of the plain text, so the cases do not add up. Only the
    // first match is changed, and the searched text must occur: otherwise find gives npos and
    // replace throws std::out_of_range.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = plain;
        return text.replace(text.find(from), from.size(), to);
    };
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"as indexers write it", plain},
        {"CR LF",
         [&] {
             // Only the data gets CR LF here; project() writes the header with LF, so this case
             // also mixes both line ends in one text.
             std::string text;
             for (char c : plain) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return text;
         }()},
        {"ff at the end of the text", firstTwo + last + " ff"},
        {"ff and CR at the end of the text", firstTwo + last + " ff\r"},
        {"no ff, the last flag at the end of the text", firstTwo + last},
        {"no ff, CR at the end of the text", firstTwo + last + "\r"},
        {"no ff, a space at the end of the text", firstTwo + last + " "},
        {"no ff, an empty line after the data", firstTwo + last + "\n\nFINISHED\n"},
        {"uppercase flags and info",
         replaced("d00 5 0 0 0 0 0 32 32 92 b2 a2", "D00 5 0 0 0 0 0 32 32 92 B2 A2")},
        {"the middle line with a tab", replaced("800 5 0", "800\t5 0")},
        {"the middle line with two spaces", replaced(" 92\n", "  92\n")},
        {"the first line with a blank at its end", replaced("b2 a2\n", "b2 a2 \n")},
        {"a matrix of ten digits", replaced("800 5 0", "800 0000000005 0")},
        {"a position of nineteen digits",
         replaced("800 5 0 573431", "800 5 0 0000000000000573431")},
        {"blanks after ff", replaced("e1 ff\n", "e1 ff \t\n")},
    };
    for (const auto& [what, data] : cases) {
        const std::string text = project(
            16, "1\nclip.m2v\n", "Stream_Type=0\nPicture_Size=720x576\nFrame_Rate=25000\n", data);
        // The layouts of the data; whether the file ends as a whole one must is another test.
        const d2v::Project p = d2v::parseProject(text, d2v::Extent::Start);
        // The empty braces stand for the line storage a caller may hand over for reuse; here the
        // reader starts with none.
        const d2v::PackedProject packed = d2v::readProject(text, {}, d2v::Extent::Start);
        ASSERT_EQ(p.lines.size(), kThreeLines.size()) << what;
        ASSERT_EQ(packed.lines.size(), kThreeLines.size()) << what;
        // The flags expected so far, joined over the lines. The packed form keeps the flags of the
        // whole project in one array, and each line is a range in it.
        std::vector<uint8_t> all;
        for (size_t l = 0; l < kThreeLines.size(); ++l) {
            const ExpectedLine& e = kThreeLines[l];
            EXPECT_EQ(p.lines[l].info, e.info) << what << ", line " << l;
            EXPECT_EQ(p.lines[l].matrix, 5) << what << ", line " << l;
            EXPECT_EQ(p.lines[l].position, e.position) << what << ", line " << l;
            EXPECT_EQ(p.lines[l].skip, e.skip) << what << ", line " << l;
            EXPECT_EQ(p.lines[l].flags, e.flags) << what << ", line " << l;
            // This must run before the insert below and the endFlag check after it: the size
            // before is where the line starts, the size after is where it ends. The lines of 5, 1
            // and 12 flags give the ranges 0 to 5, 5 to 6 and 6 to 18.
            EXPECT_EQ(packed.lines.firstFlag(l), all.size()) << what << ", line " << l;
            all.insert(all.end(), e.flags.begin(), e.flags.end());
            EXPECT_EQ(packed.lines.endFlag(l), all.size()) << what << ", line " << l;
            EXPECT_EQ(packed.lines.lines[l].position, e.position) << what << ", line " << l;
        }
        EXPECT_EQ(packed.lines.flags, all) << what;
    }
}

TEST(D2vProject, ReadsAProjectOfMoreThanAMillionPicturesWhole) {
    // Room for the flags is made for a million at first and grown for more.
    std::string data;
    // 90000 lines of 12 pictures make 1080000 flags, just past the first allotment, so the storage
    // has to grow during the read.
    const size_t lines = 90000;  // of 12 pictures each
    for (size_t l = 0; l < lines; ++l)
        data += "d00 5 0 " + std::to_string(l * 1000) +
                " 0 0 0 b2 b2 92 b2 b2 a2 b2 b2 a2 b2 b2 a2" + (l + 1 == lines ? " ff\n" : "\n");
    const d2v::PackedProject packed = d2v::readProject(project(
        16, "1\nclip.m2v\n", "Stream_Type=0\nPicture_Size=720x576\nFrame_Rate=25000\n", data));
    ASSERT_EQ(packed.lines.size(), lines);
    ASSERT_EQ(packed.lines.flags.size(), lines * 12);
    for (size_t l : {size_t(0), size_t(87381), size_t(87382), lines - 1}) {
        EXPECT_EQ(packed.lines.firstFlag(l), l * 12) << "line " << l;
        EXPECT_EQ(packed.lines.lines[l].position, l * 1000) << "line " << l;
        // Flags 2 and 11 of a line are 92 and a2 while most others are b2, so a shift by one
        // picture changes what is read here.
        EXPECT_EQ(packed.lines.flags[l * 12 + 2], 0x92) << "line " << l;
        EXPECT_EQ(packed.lines.flags[l * 12 + 11], 0xa2) << "line " << l;
    }
}

TEST(D2vProject, ReusesTheStorageItIsGivenAndDropsItsContents) {
    const std::string text =
        project(16, "1\nclip.m2v\n", "Stream_Type=0\nPicture_Size=720x576\nFrame_Rate=25000\n",
                "d00 5 0 0 0 0 0 b2 92\nd00 5 0 9 0 0 0 a2 ff\n");
    // This storage arrives holding two lines and 24 flags, more than the new text needs, so
    // anything left over would show in the comparisons below.
    d2v::LineTable storage = d2v::readProject(kPalExample).lines;
    const d2v::PackedProject again = d2v::readProject(text, std::move(storage));
    ASSERT_EQ(again.lines.size(), 2u);
    EXPECT_EQ(again.lines.flags, (std::vector<uint8_t>{0xb2, 0x92, 0xa2}));
    // One start offset per line and no closing entry: the first line has two flags, so the second
    // begins at 2.
    EXPECT_EQ(again.lines.firstFlags, (std::vector<uint32_t>{0, 2}));
}

// A file cut off inside its data would read as a shorter clip: a current one is refused
// wherever it is cut before its trailer, an older one is read and says its end is missing.
TEST(D2vProject, RefusesACurrentProjectCutShortAndMarksAnOlderOne) {
    const size_t dataStart = kPalExample.find("d00");
    // The 8 is the length of "FINISHED". The loop stops one short of this, so its longest cut ends
    // in "FINISHE", which must still be refused, while the text up to here must be accepted.
    const size_t trailerEnd = kPalExample.find("FINISHED") + 8;
    for (size_t cut = dataStart + 1; cut < trailerEnd; ++cut) {
        const std::string text = kPalExample.substr(0, cut);
        EXPECT_THROW(d2v::readProject(text), d2v::FormatError) << "cut at " << cut;
    }
    // The 2 keeps the CR LF, so this is a whole data line followed by nothing. Under Extent::Start
    // even a current version is read and only marks the missing end.
    const std::string firstLine = kPalExample.substr(0, kPalExample.find("\r\n", dataStart) + 2);
    EXPECT_TRUE(d2v::readProject(firstLine, {}, d2v::Extent::Start).endMissing);
    EXPECT_FALSE(d2v::readProject(kPalExample).endMissing);
    EXPECT_FALSE(d2v::readProject(kPalExample.substr(0, trailerEnd)).endMissing);

    const std::string settings = "Stream_Type=1\nPicture_Size=720x480\nFrame_Rate=23976\n";
    const std::string older = project(13, "1\n/a/b.vob\n", settings, "900 5 0 0 0 0 92 b2 ff\n");
    EXPECT_FALSE(d2v::readProject(older).endMissing);
    // Cutting before " ff" takes away both the terminator and the trailer, but leaves the flags 92
    // and b2 whole. Version 13 therefore reads without an exception and reports the loss through
    // endMissing.
    const d2v::PackedProject cut = d2v::readProject(older.substr(0, older.find(" ff")));
    EXPECT_TRUE(cut.endMissing);
    EXPECT_EQ(cut.lines.flags.size(), 2u);
    EXPECT_TRUE(d2v::hasTrailer("... a2 ff\r\n\r\nFINISHED  0.00% FILM\r\n\r\n"));
    // The "ff" may stand on a line of its own and the empty line may be absent; blank lines after
    // the trailer and the film share do not matter either. What counts is an "ff" followed by
    // FINISHED.
    EXPECT_TRUE(d2v::hasTrailer("a2\nff\nFINISHED"));
    EXPECT_FALSE(d2v::hasTrailer("a2 ff\n"));
    // The "ff" has to be a token by itself: the end of "eff" does not close the data.
    EXPECT_FALSE(d2v::hasTrailer("a2 eff\nFINISHED 1.00% VIDEO"));
}

TEST(D2vProject, CountsTheLinesBeforeADamagedOne) {
    // Data that ends with "zz" gets no trailer from project(), so this text has two defects. The
    // exact message below shows that the damaged flag is reported and not the missing end. The
    // first data line ends with CR LF and the others with LF, and each must count as one line.
    const std::string text =
        project(16, "1\nclip.m2v\n", "Stream_Type=0\nPicture_Size=720x576\nFrame_Rate=25000\n",
                "d00 5 0 0 0 0 0 b2 92\r\nd00 5 0 9 0 0 0 a2\nd00 5 0 18 0 0 0 a2 zz\n");
    try {
        d2v::parseProject(text);
        ADD_FAILURE() << "accepted";
    } catch (const d2v::FormatError& e) {
        // Version, count, path, empty line, three settings, empty line, two good data lines.
        EXPECT_STREQ(e.what(), "line 11: bad picture flag \"zz\"");
    }
}

TEST(D2vProject, DerivesExactFrameRates) {
    // Each row is the rate in thousandths, then numerator and denominator. 30000/1001 is 29.97003,
    // which is stored as 29970, so such rates map back to the exact fraction. A rate outside the
    // known ones stays over 1000 and is not reduced: 12345 gives 12345/1000, not 2469/200.
    const std::vector<std::vector<int>> cases = {
        {25000, 25, 1},       {29970, 30000, 1001}, {23976, 24000, 1001}, {59940, 60000, 1001},
        {14985, 15000, 1001}, {50000, 50, 1},       {12345, 12345, 1000}, {1, 1, 1000},
    };
    for (const auto& c : cases) {
        // Starting from 0 makes a call that leaves either value unset fail, as no expected number
        // is 0.
        int num = 0, den = 0;
        d2v::frameRateFraction(c[0], num, den);
        EXPECT_EQ(num, c[1]) << c[0];
        EXPECT_EQ(den, c[2]) << c[0];
    }
}

// A text the reader must refuse, and part of what it says.
struct BrokenFile {
    std::string text;
    std::string message;
};

// GoogleTest finds this through the type's namespace and uses it to print the parameter; without
// it the struct would be shown as raw bytes.
void PrintTo(const BrokenFile& c, std::ostream* out) {
    *out << "expects \"" << c.message << "\"";
}

std::vector<BrokenFile> brokenFiles() {
    const std::string files = "1\n/v/clip.m2v\n";
    // Complete on purpose: the cases append a second line for a key that is already here, and the
    // later line has to take effect. With "Stream_Type=2" added, the project counts as transport
    // and is refused for its missing PIDs although the first line said 0.
    const std::string settings =
        "Stream_Type=0\nMPEG_Type=2\nPicture_Size=720x576\nFrame_Rate=25000 (25/1)\n";
    const std::string data = "d00 5 0 0 0 0 0 b2 b2 92 ff\n";
    // Order matters only for the numbers in the test names, so adding a case in the middle
    // renumbers those behind it. Some limits come from combining values: Clipping 360,360 takes
    // all 720 columns of the picture, and file index 1 is too high because one file has index 0
    // only.
    return {
        {"", "ends before the version line"},
        {"RIFF\0\0\0\0WAVEfmt ", "not a .d2v project file"},
        {project(15, files, settings, data), "version 15 is not supported"},
        {project(42, files, settings, data), "version 42"},
        {"DGIndexProjectFile16x\n" + files + "\n" + settings + "\n" + data, "bad version line"},
        {"DGIndexProjectFile16\n", "ends before the number of source files"},
        {project(16, "0\n", settings, data), "bad number of source files"},
        {project(16, "-1\n/v/clip.m2v\n", settings, data), "bad number of source files"},
        {project(16, "99999999999999999999\n", settings, data), "bad number of source files"},
        {"DGIndexProjectFile16\n5\n/v/a.vob\n/v/b.vob\n\n", "more source files than lines"},
        {"DGIndexProjectFile16\n1\n/v/clip.m2v\nStream_Type=0\n", "expected the empty line"},
        {project(16, "1\n\n", settings, data), "empty source file path"},
        {project(10, "1\n/v/clip.m2v\n", settings, data), "<length> <path>"},
        {"DGIndexProjectFile16\n" + files + "\n" + settings, "ends before the end of the settings"},
        {project(16, files, settings + "Garbage\n", data), "expected a Key=value"},
        {project(16, files, "MPEG_Type=2\nPicture_Size=720x576\nFrame_Rate=25000\n", data),
         "lack Stream_Type"},
        {project(16, files, "Stream_Type=0\nFrame_Rate=25000\n", data), "lack Picture_Size"},
        {project(16, files, "Stream_Type=0\nPicture_Size=720x576\n", data), "lack Frame_Rate"},
        {project(16, files, settings + "Stream_Type=7\n", data), "Stream_Type must be"},
        {project(16, files, settings + "MPEG_Type=264\n", data), "H.264"},
        {project(16, files, settings + "Picture_Size=720\n", data), "WIDTHxHEIGHT"},
        {project(16, files, settings + "Picture_Size=0x576\n", data), "Picture_Size width"},
        {project(16, files, settings + "Picture_Size=720x99999\n", data), "Picture_Size height"},
        {project(16, files, settings + "Frame_Rate=0 (25/1)\n", data), "Frame_Rate must be"},
        {project(16, files, settings + "Frame_Rate=25000 (25/0)\n", data), "Frame_Rate must be"},
        {project(16, files, settings + "Frame_Rate=25000 (25)\n", data), "Frame_Rate must be"},
        {project(16, files, settings + "Frame_Rate=25000 (25/1\n", data), "Frame_Rate must be"},
        {project(16, files, settings + "Field_Operation=3\n", data), "Field_Operation must be"},
        {project(16, files, settings + "YUVRGB_Scale=2\n", data), "YUVRGB_Scale must be"},
        {project(16, files, settings + "Clipping=1,2,3\n", data), "Clipping needs 4"},
        {project(16, files, settings + "Clipping=-1,0,0,0\n", data), "Clipping left"},
        {project(16, files, settings + "Clipping=360,360,0,0\n", data),
         "Clipping leaves no picture"},
        {project(16, files, settings + "Location=0,zz,0,0\n", data), "Location offsets"},
        {project(16, files, settings + "Stream_Type=2\n", data), "needs MPEG2_Transport_PID"},
        {project(16, files, settings + "MPEG2_Transport_PID=880,881\n", data), "needs 3 hex"},
        {project(16, files, settings, ""), "no data lines"},
        {project(16, files, settings, "\nd00 5 0 0 0 0 0 b2 ff\n"), "no data lines"},
        {project(16, files, settings, "d00 5 0 0 0 0 0 ff\n"), "at least one picture flag"},
        {project(16, files, settings, "d00 5 0 0 0 0 b2 ff\n"), "bad cell \"b2\""},
        {project(13, files, settings, "d00 5 0 0 0 0 ff\n"), "at least one picture flag"},
        {project(16, files, settings, "500 5 0 0 0 0 0 b2 ff\n"), "bit 0x800"},
        {project(16, files, settings, "d000 5 0 0 0 0 0 b2 ff\n"), "3-digit hex info"},
        {project(16, files, settings, "d00 5 1 0 0 0 0 b2 ff\n"), "file index 1 is beyond"},
        {project(16, files, settings, "d00 5 0 -5 0 0 0 b2 ff\n"), "bad position"},
        {project(16, files, settings, "d00 5 0 99999999999999999999 0 0 0 b2 ff\n"),
         "bad position"},
        {project(16, files, settings, "d00 5 0 0 -1 0 0 b2 ff\n"), "bad skip"},
        {project(16, files, settings, "d00 x 0 0 0 0 0 b2 ff\n"), "bad matrix"},
        {project(16, files, settings, "d00 5 0 0 0 0 0 b2 b\n"), "bad picture flag \"b\""},
        {project(16, files, settings, "d00 5 0 0 0 0 0 b2 zz\n"), "bad picture flag \"zz\""},
        {project(16, files, settings, "d00 5 0 0 0 0 0 b2 ff b2\n"), "\"ff\" must be the last"},
        {project(16, files, settings, "d00 5 0 0 0 0 0 b2\tff \tb2\n"), "\"ff\" must be the last"},
        {project(16, files, settings, "d00 5 99999999999 0 0 0 0 b2 ff\n"), "bad file index"},
        {project(16, files, settings, "d00 5 +0 0 0 0 0 b2 ff\n"), "bad file index"},
        {project(16, files, settings, "d00 5 0 +7 0 0 0 b2 ff\n"), "bad position"},
        {project(16, files, settings, "d00 5 0 0 0 0 0 b2 b2b2 ff\n"), "bad picture flag \"b2b2\""},
    };
}

class D2vProjectRefusal : public ::testing::TestWithParam<BrokenFile> {};

TEST_P(D2vProjectRefusal, NamesTheProblem) {
    // GetParam refers to the case held by the test framework, so a reference is enough and the
    // texts are not copied.
    const BrokenFile& c = GetParam();
    try {
        d2v::parseProject(c.text);
        ADD_FAILURE() << "accepted: " << c.text;
    } catch (const d2v::FormatError& e) {
        // Only a part of the message is searched for, so line numbers and surrounding words may
        // change without touching the table.
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
            << "text: " << c.text << "\nmessage: " << e.what() << "\nexpected: " << c.message;
    }
}

// Each case is named after its number and the message it expects, so that one can be run
// alone (--gtest_filter=*NamesTheProblem/07_*).
INSTANTIATE_TEST_SUITE_P(BrokenFiles, D2vProjectRefusal, ::testing::ValuesIn(brokenFiles()),
                         [](const ::testing::TestParamInfo<BrokenFile>& info) {
                             // The index keeps the names unique, as several cases expect the same
                             // message. Case 7 becomes "07_bad_number_of_source_files".
                             std::string name = std::to_string(info.index);
                             if (name.size() < 2) name.insert(0, "0");
                             name += '_';
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so spaces, quotes and dots become "_". The cast is needed
                             // because isalnum is undefined for a negative char.
                             for (char ch : info.param.message)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST(D2vProject, WriterRefusesProjectsTheFormatCannotHold) {
    // The writer reports a model it cannot write with std::invalid_argument, not with the
    // FormatError used for texts. Each case starts from a valid project and breaks one thing, so
    // the exception can be traced to it.
    d2v::Project empty = d2v::parseProject(kPalExample);
    empty.lines.clear();
    EXPECT_THROW(d2v::formatProject(empty), std::invalid_argument);
    d2v::Project noFlags = d2v::parseProject(kPalExample);
    noFlags.lines[1].flags.clear();
    EXPECT_THROW(d2v::formatProject(noFlags), std::invalid_argument);
    // A version 10-13 transport project has two PIDs and no packet size.
    d2v::Project oldTransport = d2v::parseProject(kPalExample);
    oldTransport.settings.streamType = mpeg::StreamType::Transport;
    oldTransport.settings.transportPids = {0x880, 0x881};
    oldTransport.settings.transportPacketSize = 188;
    EXPECT_THROW(d2v::formatProject(oldTransport), std::invalid_argument);
    // The third PID repairs the first defect before the packet size is set to 0, so the second
    // refusal is for the size alone.
    oldTransport.settings.transportPids.push_back(0x880);
    oldTransport.settings.transportPacketSize = 0;
    EXPECT_THROW(d2v::formatProject(oldTransport), std::invalid_argument);
}

TEST(D2vProject, TrailerReportsTheFilmShare) {
    struct Case {
        const char* name;
        unsigned info;
        std::vector<uint8_t> flags;
        const char* trailer;
    };
    // The share is counted over steps between neighbouring pictures, using the low two bits of
    // each flag. In "half film" they run 3 0 0 0 1: two of the four steps go up by one, with 3
    // wrapping to 0, which gives 50% and already reads FILM. In "one in four" 2 2 3 3 3 has one
    // such step, so the other 75% is reported as VIDEO. The 3-1 steps count only with info 0xb00,
    // which differs from 0x900 in bit 0x200.
    const std::vector<Case> cases = {
        {"PAL, no pulldown", 0xd00, {0x92, 0xb2, 0xb2, 0xa2}, "FINISHED  100.00% VIDEO"},
        // 3:2 pulldown: TFF*2+RFF runs 3 0 1 2 3 ...
        {"clean 3:2", 0xd00, {0xd3, 0xf0, 0xf1, 0xe2, 0xd3}, "FINISHED  100.00% FILM"},
        {"half film", 0xd00, {0x93, 0xb0, 0xb0, 0xb0, 0xb1}, "FINISHED  50.00% FILM"},
        {"one in four", 0xd00, {0x92, 0xb2, 0xb3, 0xb3, 0xb3}, "FINISHED  75.00% VIDEO"},
        {"progressive 3-1 switch", 0xb00, {0xd3, 0xf1, 0xf3, 0xf1}, "FINISHED  100.00% FILM"},
        {"3-1 switch, not progressive", 0x900, {0xd3, 0xf1, 0xf3, 0xf1}, "FINISHED  100.00% VIDEO"},
        {"single picture", 0xd00, {0x92}, "FINISHED  100.00% VIDEO"},
    };
    for (const Case& c : cases) {
        // No files or settings are filled in, as the trailer depends on the data lines only. A
        // single picture has no step to count and must come out as 100.00% VIDEO.
        d2v::Project p;
        d2v::DataLine line;
        line.info = c.info;
        line.flags = c.flags;
        p.lines.push_back(line);
        EXPECT_EQ(d2v::finishedLine(p), c.trailer) << c.name;
    }
}

TEST(D2vProject, ResolvesSourcePaths) {
    // The written path takes the OS's separator; the project's folder is kept as given.
    const auto native = [](std::string path) {
        for (char& c : path)
            if (c == '/') c = platform::pathSeparator;
        return path;
    };
    struct Case {
        const char* written;
        const char* project;
        const char* projectFolder;
        const char* rest;  // the written path with '/' for the separator
    };
    // An absolute path ignores the project's folder, hence the empty third column. A relative one
    // is put behind the folder, including its final separator, and ".." is kept as written:
    // "..\\other\\clip.m2v" beside "rel/p.d2v" gives "rel/../other/clip.m2v". A project given
    // without a folder adds nothing.
    const std::vector<Case> cases = {
        {"/abs/clip.m2v", "/d/p.d2v", "", "/abs/clip.m2v"},
        {"clip.m2v", "/d/p.d2v", "/d/", "clip.m2v"},
        {"sub\\clip.m2v", "/d/p.d2v", "/d/", "sub/clip.m2v"},
        {"..\\other\\clip.m2v", "rel/p.d2v", "rel/", "../other/clip.m2v"},
        {"clip.m2v", "p.d2v", "", "clip.m2v"},
        {"VIDEO_TS/VTS_01_1.VOB", "/d/e/p.d2v", "/d/e/", "VIDEO_TS/VTS_01_1.VOB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d2v::resolveSourcePath(c.written, c.project),
                  std::string(c.projectFolder) + native(c.rest))
            << c.written;

    // Drive and network paths are the user's own on Windows and cannot be opened elsewhere.
    for (const char* windows : {"C:\\video\\clip.m2v", "d:clip.m2v", "\\\\server\\share\\a.vob"}) {
        // Where the separator is a backslash these paths must come back unchanged, and the
        // continue skips the refusal check that holds on other systems. "d:clip.m2v" is in the
        // list because a drive letter is enough, even with no separator after it.
        if (platform::pathSeparator == '\\') {
            EXPECT_EQ(d2v::resolveSourcePath(windows, "/d/p.d2v"), windows);
            continue;
        }
        try {
            d2v::resolveSourcePath(windows, "/d/p.d2v");
            ADD_FAILURE() << "accepted " << windows;
        } catch (const d2v::FormatError& e) {
            // The message has to repeat the path as written, so that the user can find the entry
            // in the project. The "Windows drive" wording is expected for the network path too.
            EXPECT_NE(std::string(e.what()).find(windows), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Windows drive"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
