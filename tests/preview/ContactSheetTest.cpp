// The contact sheet drawn from analyses made here (no frame source): where its thumbnails
// lie and at what shape, the colours of the bars, crops and labels at chosen pixels, and
// the letters of its text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preview/ContactSheet.h"

namespace {

using preview::Picture;

// Layout figures of the sheet, as a user measures them on the picture.
constexpr int gap = 8;
constexpr int thumbWidth = 192, thumbHeight = 108;  // 16:9
constexpr int cellHeight = thumbHeight + 2 + 19;    // the thumbnail, its frame number below
// Under the samples: a line of text, the four edges at 2x (120 frame pixels a side) and
// their labels.
constexpr int closeUpStrip = 19 + 2 * 120 + 2 + 19 + gap;

struct Rgb {
    int r, g, b;
};

Rgb at(const Picture& p, int x, int y) {
    const unsigned char* q = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
    return Rgb{q[0], q[1], q[2]};
}

std::string text(Rgb c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// A PAL clip flagged 16:9: grey pictures between black bars of 72 lines; the first sample
// has a dark patch (level 40) in the top 40 lines of its top bar, the second no picture.
ClipAnalysis letterboxedClip(int samples) {
    ClipAnalysis clip;
    clip.width = 720;
    clip.height = 576;
    clip.frames = 1500;
    clip.displayAspect = 16.0 / 9.0;
    clip.detected = CropRect{0, 74, 720, 428};
    clip.fitted = CropRect{0, 82, 720, 410};
    clip.size = OutputSize{720, 288};
    clip.suggestion = SuggestedCrop{CropRect{8, 72, 704, 430}, "test"};
    for (int i = 0; i < samples; ++i) {
        SampledFrame sample;
        sample.number = 100 * i + 12;
        sample.bars = FrameBars{72, 72, 0, 0};
        if (i != 1) {
            sample.rgb.assign(720 * 576 * 3, 128);
            for (int y = 0; y < 576; ++y) {
                const unsigned char level = y < 40 && i == 0 ? 40 : y < 72 || y >= 504 ? 0 : 128;
                std::fill_n(sample.rgb.begin() + y * 720 * 3, 720 * 3, level);
            }
        }
        clip.samples.push_back(std::move(sample));
    }
    return clip;
}

TEST(ContactSheet, ThumbnailsAtDisplayShapeWithBarsCropsAndNumbersOutside) {
    const Picture sheet = preview::renderContactSheet(letterboxedClip(7), "clip.d2v");
    ASSERT_EQ(sheet.width, gap + 5 * (thumbWidth + gap));
    // Two rows of thumbnails at the bottom, the header above them.
    const int x0 = gap, y0 = sheet.height - closeUpStrip - 2 * (cellHeight + gap);
    const int second = x0 + thumbWidth + gap;
    const struct {
        const char* where;
        int x, y;
        Rgb lo, hi;  // each channel within [lo, hi]
    } pixels[] = {
        {"the picture, unshaded", x0 + 96, y0 + 54, {128, 128, 128}, {128, 128, 128}},
        {"the crop's right line, the thumbnail's last column (192 wide)",
         x0 + 191,
         y0 + 54,
         {0, 230, 0},
         {0, 230, 0}},
        {"right of the thumbnail: the ground", x0 + 192, y0 + 54, {32, 32, 32}, {32, 32, 32}},
        {"the bottom bar's last row (108 high, not 154)",
         x0 + 96,
         y0 + 107,
         {127, 32, 0},
         {128, 32, 0}},
        {"below the thumbnail, before its number", x0 + 96, y0 + 109, {32, 32, 32}, {32, 32, 32}},
        {"the top bar over black, half-way to red", x0 + 96, y0 + 11, {127, 32, 0}, {128, 32, 0}},
        {"the top bar over a dark picture: still seen",
         x0 + 96,
         y0 + 3,
         {147, 52, 20},
         {148, 52, 20}},
        {"the suggestion's top line (source 72: 13.5)",
         x0 + 96,
         y0 + 14,
         {64, 200, 255},
         {64, 200, 255}},
        {"the suggestion's second line, over the crop's first",
         x0 + 96,
         y0 + 15,
         {64, 200, 255},
         {64, 200, 255}},
        {"the crop's second line (source 82: 15.4)", x0 + 96, y0 + 16, {0, 230, 0}, {0, 230, 0}},
        {"the crop's left line", x0 + 1, y0 + 54, {0, 230, 0}, {0, 230, 0}},
        {"the suggestion's left line (source 8: 2.1)",
         x0 + 2,
         y0 + 54,
         {64, 200, 255},
         {64, 200, 255}},
        {"the crop's bottom line (source 492: 92.25)", x0 + 96, y0 + 91, {0, 230, 0}, {0, 230, 0}},
        {"a sample without a picture is grey, its bar shaded",
         second + 96,
         y0 + 54,
         {96, 96, 96},
         {96, 96, 96}},
        {"a sample without a picture, its bar shaded",
         second + 96,
         y0 + 5,
         {175, 80, 48},
         {176, 80, 48}},
    };
    for (const auto& p : pixels) {
        const Rgb c = at(sheet, p.x, p.y);
        EXPECT_TRUE(c.r >= p.lo.r && c.r <= p.hi.r && c.g >= p.lo.g && c.g <= p.hi.g &&
                    c.b >= p.lo.b && c.b <= p.hi.b)
            << p.where << ": " << text(c) << " at " << p.x << "," << p.y;
    }

    // The frame number is set below each thumbnail, in light text; the bottom rows of the
    // picture, where subtitles go, keep their shaded bar with nothing over it.
    for (int i = 0; i < 7; ++i) {
        const int x = x0 + (i % 5) * (thumbWidth + gap), y = y0 + (i / 5) * (cellHeight + gap);
        int light = 0;
        for (int yy = y + thumbHeight; yy < y + cellHeight; ++yy) {
            for (int xx = x; xx < x + thumbWidth; ++xx) light += at(sheet, xx, yy).g > 180;
        }
        EXPECT_GT(light, 20) << "sample " << i << ": its number below it";
        for (int xx = x + 2; xx < x + thumbWidth - 2; ++xx) {
            const Rgb c = at(sheet, xx, y + thumbHeight - 4);
            ASSERT_TRUE(c.g < 100 && c.r > 120)
                << "sample " << i << ": " << text(c) << " at " << xx;
        }
    }
}

TEST(ContactSheet, ThumbnailsOfOtherShapes) {
    const struct {
        const char* name;
        int width, height;
        double displayAspect;
        int thumbWidth, thumbHeight;
        int strip;  // the sheet of narrow thumbnails has no room for the edges
    } cases[] = {
        {"PAL 4:3", 720, 576, 4.0 / 3.0, 192, 144, closeUpStrip},
        {"NTSC 16:9", 720, 480, 16.0 / 9.0, 192, 108, closeUpStrip},
        {"no display aspect: the stored shape", 352, 288, 0, 192, 157, closeUpStrip},
        {"taller than wide", 480, 720, 9.0 / 16.0, 108, 192, 0},
    };
    for (const auto& c : cases) {
        ClipAnalysis clip;
        clip.width = c.width;
        clip.height = c.height;
        clip.displayAspect = c.displayAspect;
        SampledFrame sample;
        sample.rgb.assign(static_cast<std::size_t>(c.width) * c.height * 3, 200);
        clip.samples.push_back(sample);
        const Picture sheet = preview::renderContactSheet(clip, "clip.d2v");
        EXPECT_EQ(sheet.width, gap + 5 * (c.thumbWidth + gap)) << c.name;
        const int top = sheet.height - c.strip - (c.thumbHeight + 2 + 19 + gap);
        // The picture's corners are inside, the pixels past them the ground.
        EXPECT_EQ(at(sheet, gap, top).g, 200) << c.name;
        EXPECT_EQ(at(sheet, gap + c.thumbWidth - 1, top + c.thumbHeight - 1).g, 200) << c.name;
        EXPECT_EQ(at(sheet, gap + c.thumbWidth, top).g, 32) << c.name;
        EXPECT_EQ(at(sheet, gap, top + c.thumbHeight).g, 32) << c.name;
    }
}

// The band of the header's first line, the title.
std::vector<unsigned char> titleBand(const std::string& title) {
    ClipAnalysis clip;
    clip.width = 64;
    clip.height = 64;
    clip.samples.resize(1);
    const Picture sheet = preview::renderContactSheet(clip, title);
    const std::size_t row = static_cast<std::size_t>(sheet.width) * 3;
    return std::vector<unsigned char>(sheet.rgb.begin() + gap * row,
                                      sheet.rgb.begin() + (gap + 19) * row);
}

TEST(ContactSheet, NamesAreShownAsTheyAreWritten) {
    const std::vector<unsigned char> blank = titleBand("x");
    // A character the font has no glyph for (a private-use one) is drawn as a box.
    const std::vector<unsigned char> box = titleBand("x\xEE\x80\x80");
    ASSERT_NE(box, blank) << "the missing glyph's box must show for the comparison to mean much";
    const struct {
        const char* shown;
        const char* other;  // what the bitmap font drew in its place
    } cases[] = {
        {"x\xC3\xA9", "xe"},               // é
        {"x\xC3\xAB", "x\xC3\xA9"},        // ë, not é
        {"x\xC3\x9C", "xU"},               // Ü
        {"xconcert.d2v", "xCONCERT.D2V"},  // lower case stays lower case
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> band = titleBand(c.shown);
        EXPECT_NE(band, blank) << c.shown << ": drawn at all";
        EXPECT_NE(band, box) << c.shown << ": a glyph, not the box";
        EXPECT_NE(band, titleBand(c.other)) << c.shown << " against " << c.other;
    }

    // Bytes that are no UTF-8 (a Latin-1 name) are shown as the replacement character,
    // and the rest of the name with them.
    const std::vector<unsigned char> replaced = titleBand(
        "a\xEF\xBF\xBD"
        "b.d2v");
    EXPECT_EQ(titleBand("a\xE9"
                        "b.d2v"),
              replaced)
        << "Latin-1 e acute";
    EXPECT_EQ(titleBand("a\xC3"
                        "b.d2v"),
              replaced)
        << "a sequence cut short";
    EXPECT_EQ(titleBand("a\xED\xA0\x80"
                        "b.d2v"),
              replaced)
        << "a surrogate";
    EXPECT_EQ(titleBand("a\n"
                        "b.d2v"),
              replaced)
        << "a line break";
    EXPECT_NE(titleBand("ab.d2v"), replaced);
}

TEST(ContactSheet, LongHeaderLinesWrapInsideTheSheet) {
    ClipAnalysis clip = letterboxedClip(1);
    const Picture oneLine = preview::renderContactSheet(clip, "clip.d2v");
    // A title of one long word and one of many words: each is cut into lines that fit.
    for (const std::string& title :
         {std::string(300, 'W'), std::string("/videos/") + std::string(60, 'a') + " " +
                                     std::string(60, 'b') + " " + std::string(60, 'c')}) {
        const Picture sheet = preview::renderContactSheet(clip, title);
        EXPECT_EQ(sheet.width, oneLine.width);
        EXPECT_GE(sheet.height, oneLine.height + 2 * 19) << title;
        // Nothing is drawn in the right margin.
        for (int y = 0; y < sheet.height - (cellHeight + gap); ++y) {
            for (int x = sheet.width - gap + 1; x < sheet.width; ++x) {
                ASSERT_EQ(at(sheet, x, y).g, 32) << title << ": at " << x << "," << y;
            }
        }
    }
}

TEST(ContactSheet, AClipWithoutASizeIsRefused) {
    ClipAnalysis clip;
    EXPECT_THROW(preview::renderContactSheet(clip, "clip.d2v"), std::runtime_error);
}

}  // namespace
