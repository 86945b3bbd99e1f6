// The crop's edges at 2x: which sample and which stretch of the frame each edge is shown
// from, and the edges' lines over its pixels.

#include <gtest/gtest.h>

#include "preview/EdgeCloseUp.h"

namespace {

using preview::Box;
using preview::Edge;

// A PAL clip whose rules kept a logo's bar at the top (24 lines, from the third sample),
// with the suggestion leaving it out (72), and no bars at the sides.
ClipAnalysis logoClip() {
    ClipAnalysis clip;
    clip.width = 720;
    clip.height = 576;
    clip.detected = CropRect{0, 24, 720, 478};
    clip.suggestion = SuggestedCrop{CropRect{0, 72, 720, 430}, "a logo in the top bar"};
    for (int i = 0; i < 5; ++i) {
        SampledFrame sample;
        sample.number = 100 * i;
        sample.bars = FrameBars{i == 2 ? 24 : 72, 72, 0, 0};
        sample.rgb.assign(720 * 576 * 3, 0);
        for (int y = 72; y < 504; ++y) {
            std::fill_n(sample.rgb.begin() + y * 720 * 3, 720 * 3, 128);
        }
        if (i == 2) {
            for (int y = 24; y < 50; ++y) {
                std::fill_n(sample.rgb.begin() + (y * 720 + 600) * 3, 60 * 3, 255);
            }
        }
        clip.samples.push_back(std::move(sample));
    }
    return clip;
}

TEST(EdgeCloseUp, ShowsTheSampleAndTheStretchWhereTheEdgeIsInDoubt) {
    const ClipAnalysis clip = logoClip();
    const preview::EdgeCloseUp top = preview::closeUpOf(clip, Edge::Top);
    EXPECT_EQ(top.sample, 2u) << "the sample with the logo decided the rules' top edge";
    EXPECT_EQ(top.detected, 24);
    EXPECT_EQ(top.suggested, 72);
    // Both edges across, the logo along.
    EXPECT_LE(top.window.top, 24);
    EXPECT_GT(top.window.bottom, 72);
    EXPECT_LE(top.window.left, 600);
    EXPECT_GE(top.window.right, 660);
    EXPECT_EQ(top.window.right - top.window.left, 120);

    // Where nothing is in doubt, the middle of the edge.
    const preview::EdgeCloseUp left = preview::closeUpOf(clip, Edge::Left);
    EXPECT_EQ(left.window, (Box{0, 228, 120, 348}));
    EXPECT_EQ(left.detected, 0);
}

TEST(EdgeCloseUp, DrawsThePixelsTwiceAsLargeWithBothEdges) {
    const ClipAnalysis clip = logoClip();
    const preview::EdgeCloseUp top = preview::closeUpOf(clip, Edge::Top);
    const preview::CloseUpPixels pixels = preview::drawCloseUp(clip, top);
    ASSERT_EQ(pixels.width, 240);
    ASSERT_EQ(pixels.height, 240);
    const auto at = [&](int x, int y) {
        const unsigned char* p = &pixels.rgb[(static_cast<std::size_t>(y) * 240 + x) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    const int logoX = (620 - top.window.left) * 2;
    EXPECT_EQ(at(logoX, (30 - top.window.top) * 2), (std::vector<int>{255, 255, 255}));
    // The rules' edge in green just above its first kept row, 2 pixels wide.
    for (int y : {(24 - top.window.top) * 2 - 1, (24 - top.window.top) * 2}) {
        EXPECT_EQ(at(logoX, y), (std::vector<int>{0, 230, 0})) << y;
    }
    // The suggestion's in light blue, dashed: 8 pixels drawn, 8 not.
    const int suggested = (72 - top.window.top) * 2;
    EXPECT_EQ(at(0, suggested), (std::vector<int>{64, 200, 255}));
    EXPECT_EQ(at(8, suggested), (std::vector<int>{128, 128, 128}));
}

}  // namespace
