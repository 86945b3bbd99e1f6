// What every preview draws over a sample, decided without drawing: the shapes for
// letterboxed, pillarboxed and black frames, crops, the suggestion and the edited area, and
// the one rounding from frame pixels to shown pixels.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "preview/Annotation.h"

namespace {

using preview::Box;
using preview::Edge;
using preview::SampleMarks;

// Anything outside the five known colours becomes "other", so a shape drawn in a wrong colour
// fails as a readable text difference.
std::string colourName(const preview::Colour& c) {
    if (c == preview::colours::bar) return "red";
    if (c == preview::colours::crop) return "green";
    if (c == preview::colours::suggestion) return "blue";
    if (c == preview::colours::editedArea) return "yellow";
    if (c == preview::colours::text) return "text";
    return "other";
}

// The right and bottom figures are edges, not sizes: a crop of 0,82,720,410 (left, top, width,
// height) reads as 0,82-720,492, since 82 + 410 = 492.
std::string boxText(const Box& b) {
    return std::to_string(b.left) + "," + std::to_string(b.top) + "-" + std::to_string(b.right) +
           "," + std::to_string(b.bottom);
}

// One line per shape, in drawing order: "shade red 0,0-720,72 at 0.5",
// "outline green 0,82-720,492 2/2/2/2" (top/bottom/left/right), "label text frame 12".
std::string describe(const preview::Annotation& a) {
    // The three lists are written one after another, so the text pins the order within each list
    // but not how shades, outlines and labels follow each other on the picture.
    std::ostringstream out;
    for (const auto& s : a.shades) {
        out << "shade " << colourName(s.colour) << " " << boxText(s.box) << " at " << s.opacity
            << "\n";
    }
    for (const auto& o : a.outlines) {
        out << "outline " << colourName(o.colour) << " " << boxText(o.box) << " " << o.top << "/"
            << o.bottom << "/" << o.left << "/" << o.right << "\n";
    }
    for (const auto& l : a.labels) out << "label " << colourName(l.colour) << " " << l.text << "\n";
    return out.str();
}

// The frame is 720 x 576 with number 12 in each sample made here, which the expected texts rely
// on. The edited area and its selected edge keep the defaults of SampleMarks; a test that needs
// them sets them on the result.
SampleMarks marks(FrameBars bars, std::optional<CropRect> crop = std::nullopt,
                  std::optional<CropRect> suggestion = std::nullopt) {
    SampleMarks m;
    m.width = 720;
    m.height = 576;
    m.frameNumber = 12;
    // Bars are given as top, bottom, left, right. With {40, 50, 20, 30} the bottom shade starts at
    // 576 - 50 = 526 and the right one at 720 - 30 = 690.
    m.bars = bars;
    m.crop = crop;
    m.suggestion = suggestion;
    return m;
}

TEST(Annotation, ShapesFollowTheBarsAndTheCrops) {
    SampleMarks edited = marks({72, 72, 0, 0}, CropRect{0, 82, 720, 410});
    edited.editedArea = CropRect{0, 72, 720, 430};
    edited.selectedEdge = Edge::Bottom;
    // Copied once the area is set, so the two samples differ in the selected edge alone and the
    // missing yellow outline can come from nothing else.
    SampleMarks editedNoEdge = edited;
    editedNoEdge.selectedEdge = Edge::None;
    // In the black frame the bars of 300 and 300 overlap in 576 lines. The bottom shade then
    // starts at 300 instead of 276, because shading the shared lines twice would darken them, and
    // no height is left for side shades. Its crop of no size gives no outline.
    const struct {
        const char* name;
        SampleMarks marks;
        const char* shapes;
    } cases[] = {
        {"letterbox", marks({72, 72, 0, 0}, CropRect{0, 82, 720, 410}),
         "shade red 0,0-720,72 at 0.5\n"
         "shade red 0,504-720,576 at 0.5\n"
         "outline green 0,82-720,492 2/2/2/2\n"
         "label text frame 12\n"},
        {"pillarbox", marks({0, 0, 90, 90}, CropRect{92, 0, 536, 576}),
         "shade red 0,0-90,576 at 0.5\n"
         "shade red 630,0-720,576 at 0.5\n"
         "outline green 92,0-628,576 2/2/2/2\n"
         "label text frame 12\n"},
        {"windowbox: the side bars lie between the top and bottom ones",
         marks({40, 50, 20, 30}, CropRect{22, 42, 666, 482}),
         "shade red 0,0-720,40 at 0.5\n"
         "shade red 0,526-720,576 at 0.5\n"
         "shade red 0,40-20,526 at 0.5\n"
         "shade red 690,40-720,526 at 0.5\n"
         "outline green 22,42-688,524 2/2/2/2\n"
         "label text frame 12\n"},
        {"a black frame: bars that meet shade the frame once, no crop",
         marks({300, 300, 400, 400}, CropRect{0, 0, 0, 0}),
         "shade red 0,0-720,300 at 0.5\n"
         "shade red 0,300-720,576 at 0.5\n"
         "label text frame 12\n"},
        {"no bars, no figures", marks({0, 0, 0, 0}), "label text frame 12\n"},
        {"the suggested crop over the kept one",
         marks({72, 26, 0, 0}, CropRect{0, 74, 720, 476}, CropRect{0, 72, 720, 430}),
         "shade red 0,0-720,72 at 0.5\n"
         "shade red 0,550-720,576 at 0.5\n"
         "outline green 0,74-720,550 2/2/2/2\n"
         "outline blue 0,72-720,502 2/2/2/2\n"
         "label text frame 12\n"},
        {"a suggestion without figures",
         marks({576, 0, 0, 0}, std::nullopt, CropRect{0, 72, 720, 430}),
         "shade red 0,0-720,576 at 0.5\n"
         "outline blue 0,72-720,502 2/2/2/2\n"
         "label text frame 12\n"},
        {"the edited area over the crops, its selected edge thicker", edited,
         "shade red 0,0-720,72 at 0.5\n"
         "shade red 0,504-720,576 at 0.5\n"
         "outline green 0,82-720,492 2/2/2/2\n"
         "outline yellow 0,72-720,502 1/3/1/1\n"
         "label text frame 12\n"},
        {"an edited area without a selected edge is not drawn", editedNoEdge,
         "shade red 0,0-720,72 at 0.5\n"
         "shade red 0,504-720,576 at 0.5\n"
         "outline green 0,82-720,492 2/2/2/2\n"
         "label text frame 12\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(preview::annotate(c.marks)), c.shapes) << c.name;
    }
}

// A fitted crop without an area means that no crop was found, and it must reach the marks as an
// empty optional, not as a rectangle of zero size.
TEST(Annotation, MarksOfAClipTakeTheFittedCropOnlyWithAnArea) {
    ClipAnalysis clip;
    clip.width = 720;
    clip.height = 576;
    clip.samples.resize(2);
    // The second sample is the one asked for, and its number differs from its index, so mixing up
    // the two or reading the first sample fails.
    clip.samples[1].number = 480;
    // Four different figures, so that swapped sides show up.
    clip.samples[1].bars = FrameBars{72, 70, 2, 4};
    clip.suggestion = SuggestedCrop{CropRect{0, 72, 720, 430}, "why"};

    SampleMarks m = preview::marksOf(clip, 1);
    EXPECT_EQ(m.frameNumber, 480);
    EXPECT_EQ(m.bars.bottom, 70);
    EXPECT_EQ(m.bars.right, 4);
    EXPECT_FALSE(m.crop) << "no picture found: nothing is kept";
    ASSERT_TRUE(m.suggestion);
    EXPECT_EQ(*m.suggestion, (CropRect{0, 72, 720, 430}));
    EXPECT_FALSE(m.editedArea);

    // The same clip the other way round: now there is a crop with an area and no suggestion, which
    // shows that the two are filled independently.
    clip.fitted = CropRect{0, 82, 720, 410};
    clip.suggestion.reset();
    m = preview::marksOf(clip, 1);
    // ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(m.crop);
    EXPECT_EQ(*m.crop, clip.fitted);
    EXPECT_FALSE(m.suggestion);
}

TEST(Annotation, ShownBoxesRoundEachEdgeToTheNearestPixel) {
    const struct {
        const char* name;
        Box box;
        preview::Placement place;
        Box shown;
    } cases[] = {
        {"the window's 16:9 picture of 720 x 576",
         {0, 82, 720, 492},
         {0, 0, 1024 / 720.0, 1.0},
         {0, 82, 1024, 492}},
        {"a thumbnail of 192 x 108 at (8, 100): 13.5 rounds up",
         {0, 72, 720, 504},
         {8, 100, 192 / 720.0, 108 / 576.0},
         {8, 114, 200, 195}},
        {"a box inside the frame",
         {92, 2, 628, 574},
         {8, 100, 192 / 720.0, 108 / 576.0},
         {33, 100, 175, 208}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preview::shownBox(c.box, c.place), c.shown)
            << c.name << ": got " << boxText(preview::shownBox(c.box, c.place));
    }
}

TEST(Annotation, OutlinesAreDrawnInsideTheirShownBox) {
    // The four figures after the colour are line widths in shown pixels, as top, bottom, left,
    // right, and the placement does not scale them. On the thumbnail the bottom edge 502 lands at
    // 194 and its line of 3 covers 191 to 194. In the thin box, 2 rows high, lines of 3 are cut to
    // 2 rows, while the left and right lines overlap within its 4 columns.
    const struct {
        const char* name;
        preview::Outline outline;
        preview::Placement place;
        const char* lines;  // top, bottom, left, right
    } cases[] = {
        {"the crop on the window's picture",
         {{0, 82, 720, 492}, preview::colours::crop, 2, 2, 2, 2},
         {0, 0, 1024 / 720.0, 1.0},
         "0,82-1024,84 0,490-1024,492 0,82-2,492 1022,82-1024,492"},
        {"the edited area with its bottom edge selected, on a thumbnail",
         {{0, 72, 720, 502}, preview::colours::editedArea, 1, 3, 1, 1},
         {8, 100, 192 / 720.0, 108 / 576.0},
         "8,114-200,115 8,191-200,194 8,114-9,194 199,114-200,194"},
        {"a box thinner than its lines: they stay inside it",
         {{100, 100, 104, 102}, preview::colours::crop, 3, 3, 3, 3},
         {0, 0, 1.0, 1.0},
         "100,100-104,102 100,100-104,102 100,100-103,102 101,100-104,102"},
    };
    for (const auto& c : cases) {
        std::string lines;
        // The lines are joined in the order they are returned, so the order top, bottom, left,
        // right is checked along with the boxes.
        for (const Box& line : preview::shownLines(c.outline, c.place)) {
            lines += (lines.empty() ? "" : " ") + boxText(line);
        }
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

}  // namespace
