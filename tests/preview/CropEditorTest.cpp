// The preview window's crop editing without a toolkit: where an edge may go, the keys, and
// the checks before Save with the header that shows what Save writes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "preview/CropEditor.h"

namespace {

using preview::CropEditor;
using preview::Edge;
using preview::EditKey;

// The area is given as left, top, width and height, while the editor moves edges by their position
// in the frame.
CropEditor editorOf(const CropRect& area) {
    CropEditor editor;
    editor.setFrame(720, 576);
    editor.setArea(area);
    return editor;
}

TEST(CropEditor, AnEdgeStaysEvenInsideTheFrameAndLeavesSixteenPixels) {
    // Its edges lie at left 8, top 72, right 712 and bottom 504. The opposite edge stays put in
    // each case below: the top moved to 80 leaves a height of 504 - 80 = 424.
    const CropRect area{8, 72, 704, 432};
    struct Case {
        Edge edge;
        int32_t position;
        // Empty when the request would change nothing.
        std::optional<CropRect> placed;
    };
    // The sixteen pixels are counted from the opposite edge: the top stops at 504 - 16 = 488, and
    // the right edge asked to go to 10 stops at 8 + 16 = 24, a width of 16.
    const std::vector<Case> cases = {
        {Edge::Top, 81, CropRect{8, 80, 704, 424}},      // odd: made even
        {Edge::Top, -20, CropRect{8, 0, 704, 504}},      // held at the frame
        {Edge::Top, 600, CropRect{8, 488, 704, 16}},     // 16 above the bottom edge
        {Edge::Bottom, 900, CropRect{8, 72, 704, 504}},  // the frame's bottom
        {Edge::Left, 0, CropRect{0, 72, 712, 432}},
        {Edge::Right, 10, CropRect{8, 72, 16, 432}},
        {Edge::Top, 72, std::nullopt},  // where it is already
        {Edge::None, 100, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(editorOf(area).placed(c.edge, c.position), c.placed)
            << static_cast<int>(c.edge) << " at " << c.position;
    }
    // A frame of odd size keeps the area inside its even part.
    CropEditor odd;
    // The even part is 720 x 576, so a bottom edge asked to go to 577 stops at 576 and the height
    // is 576 - 72 = 504.
    odd.setFrame(721, 577);
    odd.setArea(area);
    EXPECT_EQ(odd.placed(Edge::Bottom, 577), (CropRect{8, 72, 704, 504}));
}

TEST(CropEditor, LettersSelectAnEdgeAndShiftWithAnArrowMovesIt) {
    // The result of key() tells whether the editor used the key; the new rectangle, if there is
    // one, comes back through the last argument. A key can be used and still change nothing.
    CropEditor editor = editorOf(CropRect{0, 72, 720, 432});
    std::optional<CropRect> changed;
    EXPECT_FALSE(editor.key(EditKey::Down, true, changed)) << "no edge selected";
    EXPECT_TRUE(editor.key(EditKey::T, false, changed));
    EXPECT_EQ(editor.selected(), Edge::Top);
    EXPECT_FALSE(changed);
    EXPECT_FALSE(editor.key(EditKey::Down, false, changed)) << "without Shift: the samples'";
    EXPECT_TRUE(editor.key(EditKey::Down, true, changed));
    // One press moves the edge by 2 pixels, which keeps the figures even.
    EXPECT_EQ(changed, (CropRect{0, 74, 720, 430}));
    EXPECT_TRUE(editor.key(EditKey::Left, true, changed));
    // The rectangle from the press before must be cleared here, or a caller would apply it a
    // second time.
    EXPECT_FALSE(changed) << "the top edge does not move sideways";
    EXPECT_TRUE(editor.key(EditKey::R, false, changed));
    EXPECT_TRUE(editor.key(EditKey::Left, true, changed));
    // The top is 72 again, not 74: key() only proposes a rectangle, and the editor's own area
    // stays as setArea left it.
    EXPECT_EQ(changed, (CropRect{0, 72, 718, 432}));
    EXPECT_FALSE(editor.key(EditKey::Other, true, changed));
}

// An analysis as the window holds it: a 720 x 576 clip of 1500 frames.
ClipAnalysis analysisOf(std::optional<CropRect> chosen, CropRect fitted, OutputSize size) {
    // Only the figures the checks and the header need are filled in. The fitted crop and the
    // output size are passed in, not computed, so a case can pair a crop with a size such as 16x0.
    ClipAnalysis clip;
    clip.width = 720;
    clip.height = 576;
    clip.frames = 1500;
    clip.detected = CropRect{0, 72, 720, 432};
    clip.choices.crop = chosen;
    clip.cropChosen = chosen.has_value();
    clip.fitted = fitted;
    clip.size = size;
    return clip;
}

TEST(CropEditor, SaveIsRefusedWithTheCropNamedWhereTheBatchWouldRefuse) {
    struct Case {
        const char* name;
        ClipAnalysis clip;
        double quality;
        // The text the refusal must begin with; empty means that Save is allowed.
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"a crop that works", analysisOf(CropRect{0, 72, 720, 432}, {0, 82, 720, 410}, {720, 288}),
         0.25, ""},
        {"the detected crop", analysisOf(std::nullopt, {0, 82, 720, 410}, {720, 288}), 0.25, ""},
        {"a 16 x 16 area", analysisOf(CropRect{0, 72, 16, 16}, {0, 78, 16, 4}, {16, 0}), 0.25,
         "The crop 0,72,16,16 gives the output size 16x0, which is not a video size (each side 16 "
         "to 8192 pixels): choose a larger crop!"},
        {"odd figures", analysisOf(CropRect{1, 72, 718, 432}, {1, 82, 718, 410}, {720, 288}), 0.25,
         "The crop 1,72,718,432 is not even: each figure must be even!"},
        {"outside the frame",
         analysisOf(CropRect{0, 200, 720, 432}, {0, 210, 720, 410}, {720, 288}), 0.25,
         "The crop 0,200,720,432: "},
        {"a target size too large",
         analysisOf(CropRect{0, 72, 720, 432}, {0, 82, 720, 410}, {720, 288}), 1e9,
         "The crop 0,72,720,432: The target size of "},
    };
    for (const Case& c : cases) {
        const std::string refusal = preview::saveRefusal(c.clip, c.quality);
        // The last two end in the engine's own words for the cause.
        EXPECT_EQ(refusal.substr(0, c.refusal.size()), c.refusal) << c.name;
        // Needed because the comparison above holds for any text when the expected one is empty: a
        // clip refused by mistake would pass it.
        EXPECT_EQ(refusal.empty(), c.refusal.empty()) << c.name << ": " << refusal;
    }
}

// The fitted crop is named only where it differs from the area, so the second case, where both are
// 0,72,720,432, goes straight to the size.
TEST(CropEditor, TheHeaderShowsTheAreaSaveWritesThenTheFit) {
    EXPECT_EQ(
        preview::cropHeader(analysisOf(CropRect{0, 72, 720, 432}, {0, 82, 720, 410}, {720, 288})),
        "crop 0,72,720,432 (chosen), fitted 0,82,720,410 -> 720x288");
    EXPECT_EQ(preview::cropHeader(analysisOf(std::nullopt, {0, 72, 720, 432}, {720, 288})),
              "crop 0,72,720,432 (detected) -> 720x288");
}

}  // namespace
