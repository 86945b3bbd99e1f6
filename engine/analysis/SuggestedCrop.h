#pragma once
// A second opinion on a clip's picture area, found from the same samples as the detected
// crop: where the two disagree, the user is shown this one as a suggestion.
//
// The detected crop calls a line black when almost none of its pixels has a channel above
// 63, and keeps the smallest bar of all samples. That is fast and right for clean bars,
// and wrong where a logo or subtitles sit in a bar, where the bars are grey and noisy,
// where the picture itself is darker than 63, and where a tape capture ends in a band of
// noisy lines. The second opinion measures each edge's lines in segments while the
// sample's picture is in memory (about ten kilobytes per sample, so the batch keeps no
// pictures), and judges the bars against their own level.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/Geometry.h"

struct SuggestedCrop {
    CropRect crop;    // the picture area in source pixels (left, top, width, height)
    std::string why;  // a short reason for the user, e.g. "a logo in the top bar"
};

// The lines near each edge of one sampled picture, in a few figures per line.
struct EdgeProfile {
    enum Edge { top = 0, bottom = 1, left = 2, right = 3 };
    // Each line is cut into this many equal parts along its length: a logo or a subtitle
    // fills a few of them, a picture edge most.
    static constexpr int32_t segments = 8;

    // Lines measured per edge, from the frame's edge inwards, and the pixels from one
    // measured line to the next.
    int32_t depth[4] = {0, 0, 0, 0};
    int32_t step[4] = {1, 1, 1, 1};
    // Per edge, line d's segment k at [d * segments + k]: the mean of R+G+B (0..765) of
    // the pixels sampled along that part of the line.
    std::vector<uint16_t> means[4];
    // The bottom lines' roughness, from the edge inwards: the mean absolute difference of
    // R+G+B between neighbouring sampled pixels of the line.
    std::vector<uint16_t> bottomRoughness;

    bool empty() const { return means[top].empty(); }
};

// Measures the edges of an RGB picture (width * height * 3 bytes, top row first). Reads
// about one pixel in eight of every other row in the top and bottom quarters, and of
// every eighth row in the left and right 3/8.
EdgeProfile measureEdges(const unsigned char* rgb, int32_t width, int32_t height);

// One sample as the second opinion sees it: its profile and the black lines the detected
// crop's rules found in it (top, bottom, left, right).
struct ProfiledSample {
    const EdgeProfile* profile = nullptr;
    int32_t rulesBars[4] = {0, 0, 0, 0};
};

// The picture area the samples show, rounded as the detected crop is (one line more than
// each bar, then even), with the reason it differs from `detected`. Empty where it agrees
// with `detected` within 4 pixels on every edge, and where the samples do not show a
// picture clearly enough to say (too few samples with a picture edge, as in black frames
// or credits on black). `detected` with no width or height (the rules found no picture)
// is never agreed with. Lines the rules call black are given back only where the samples
// show picture there beyond the compression's fringe (16 lines): never a bar the rules
// crop. Caption marks in the top lines and a noisy band at the bottom are cropped with
// the bars; the first samples of a title that opens in another shape are left out.
std::optional<SuggestedCrop> suggestCrop(const std::vector<ProfiledSample>& samples, int32_t width,
                                         int32_t height, const CropRect& detected);
