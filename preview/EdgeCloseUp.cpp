/*
 * Chooses a square of one sampled frame around a crop edge and paints it enlarged with the edge
 * lines over it. closeUpOf() settles the lines to show, then the sample, then the window's place
 * across and along the edge. drawCloseUp() takes that result with the same clip and only copies
 * pixels and draws, so the samples must not change between the two calls. Rows and columns share
 * one code path: `rows` tells whether the edge is horizontal, and coordinates are swapped where
 * pixels are addressed.
 */
#include "preview/EdgeCloseUp.h"

#include <algorithm>
#include <cstdlib>

namespace preview {

namespace {

bool horizontal(Edge edge) {
    return edge == Edge::Top || edge == Edge::Bottom;
}

int32_t barAt(const FrameBars& bars, Edge edge) {
    switch (edge) {
        case Edge::Top:
            return bars.top;
        case Edge::Bottom:
            return bars.bottom;
        case Edge::Left:
            return bars.left;
        case Edge::Right:
            return bars.right;
        case Edge::None:
            break;
    }
    return 0;
}

// The first row or column past the crop's edge, counted from the frame's top or left.
int32_t lineOf(const CropRect& crop, Edge edge) {
    switch (edge) {
        case Edge::Top:
            return crop.top;
        case Edge::Bottom:
            return crop.top + crop.height;
        case Edge::Left:
            return crop.left;
        case Edge::Right:
            return crop.left + crop.width;
        case Edge::None:
            break;
    }
    return 0;
}

int32_t clampTo(int32_t v, int32_t low, int32_t high) {
    return std::max(low, std::min(v, high));
}

}  // namespace

const char* edgeName(Edge edge) {
    switch (edge) {
        case Edge::Top:
            return "top";
        case Edge::Bottom:
            return "bottom";
        case Edge::Left:
            return "left";
        case Edge::Right:
            return "right";
        case Edge::None:
            break;
    }
    return "";
}

EdgeCloseUp closeUpOf(const ClipAnalysis& clip, Edge edge, const std::optional<CropRect>& edited) {
    EdgeCloseUp view;
    view.edge = edge;
    const bool rows = horizontal(edge);
    const int32_t across = rows ? clip.height : clip.width;  // the extent the edge moves in
    const int32_t along = rows ? clip.width : clip.height;
    if (clip.detected.width > 0 && clip.detected.height > 0) {
        view.detected = lineOf(clip.detected, edge);
    }
    if (clip.suggestion) view.suggested = lineOf(clip.suggestion->crop, edge);
    if (edited) view.edited = lineOf(*edited, edge);

    // The sample farthest from the others' median bar at this edge.
    std::vector<int32_t> bars;
    std::vector<std::size_t> seen;
    for (std::size_t i = 0; i < clip.samples.size(); ++i) {
        const FrameBars& b = clip.samples[i].bars;
        // The large bars of a frame dark to its centre would otherwise win as the farthest from
        // the median. `seen` maps the remaining entries of `bars` back to sample indices.
        if (b.top >= clip.height / 2 || b.left >= clip.width / 2) continue;
        bars.push_back(barAt(b, edge));
        seen.push_back(i);
    }
    if (!bars.empty()) {
        // A copy, because nth_element reorders its input and `bars` must stay in step with `seen`.
        std::vector<int32_t> sorted = bars;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        // The upper of the two middle values for an even count. Bars of 72, 72, 40 and 72 give 72,
        // so the third sample, 32 away, is shown; on a tie the earliest stays.
        const int32_t median = sorted[sorted.size() / 2];
        std::size_t farthest = 0;
        for (std::size_t k = 1; k < bars.size(); ++k) {
            if (std::abs(bars[k] - median) > std::abs(bars[farthest] - median)) farthest = k;
        }
        view.sample = seen[farthest];
    }

    // Across the edge: the window centred between the edges there are, or on the edited
    // one where they lie too far apart.
    const int32_t side = std::min({closeUpSide, across, along});
    int32_t centre = across / 2;
    std::vector<int32_t> lines;
    for (const auto& line : {view.detected, view.suggested, view.edited}) {
        if (line) lines.push_back(*line);
    }
    if (!lines.empty()) {
        const auto [low, high] = std::minmax_element(lines.begin(), lines.end());
        centre = (*low + *high) / 2;
        if (*high - *low >= side - 4 && view.edited) centre = *view.edited;
    }
    // Lines at 72 and 82 in 576 rows have their centre at 77, so the window covers rows 17 to 136.
    // Near the frame's border it slides inward instead of shrinking.
    const int32_t first = clampTo(centre - side / 2, 0, across - side);

    // Along the edge: where the lines between the two edges hold the most picture, in
    // the sample shown (a logo, subtitles, caption marks); the middle otherwise.
    int32_t start = (along - side) / 2;
    const std::size_t frameBytes = static_cast<std::size_t>(clip.width) * clip.height * 3;
    if (view.detected && view.suggested && std::abs(*view.detected - *view.suggested) > 4 &&
        view.sample < clip.samples.size() && clip.samples[view.sample].rgb.size() == frameBytes) {
        const SampledFrame& sample = clip.samples[view.sample];
        const int32_t low = std::min(*view.detected, *view.suggested);
        const int32_t high = std::max(*view.detected, *view.suggested);
        // The brightness of each position along the edge, summed over the lines between.
        std::vector<int64_t> weight(static_cast<std::size_t>(along), 0);
        for (int32_t a = low; a < high; ++a) {
            for (int32_t p = 0; p < along; ++p) {
                const int32_t x = rows ? p : a, y = rows ? a : p;
                const unsigned char* px =
                    &sample.rgb[(static_cast<std::size_t>(y) * clip.width + x) * 3];
                // The brightest channel counts, so a pure blue logo weighs as much as a white one.
                weight[static_cast<std::size_t>(p)] += std::max({px[0], px[1], px[2]});
            }
        }
        // A running sum over `side` positions. For 720 columns and a side of 120, the first full
        // window ends at 119 and starts at 0, and the last starts at 600. With `best` at -1 the
        // first window is accepted even when its sum is 0, and ties keep the earliest start.
        int64_t sum = 0, best = -1;
        for (int32_t p = 0; p < along; ++p) {
            sum += weight[static_cast<std::size_t>(p)];
            if (p >= side) sum -= weight[static_cast<std::size_t>(p - side)];
            if (p >= side - 1 && sum > best) {
                best = sum;
                start = p - side + 1;
            }
        }
    }
    view.window = rows ? Box{start, first, start + side, first + side}
                       : Box{first, start, first + side, start + side};
    return view;
}

CloseUpPixels drawCloseUp(const ClipAnalysis& clip, const EdgeCloseUp& view) {
    CloseUpPixels out;
    const Box& w = view.window;
    if (w.empty()) return out;
    out.width = (w.right - w.left) * closeUpScale;
    out.height = (w.bottom - w.top) * closeUpScale;
    // The grey stays visible where the sample has no picture; the lines are still drawn over it.
    out.rgb.assign(static_cast<std::size_t>(out.width) * out.height * 3, 96);
    const std::size_t frameBytes = static_cast<std::size_t>(clip.width) * clip.height * 3;
    if (view.sample < clip.samples.size() && clip.samples[view.sample].rgb.size() == frameBytes) {
        const std::vector<unsigned char>& rgb = clip.samples[view.sample].rgb;
        for (int32_t y = 0; y < out.height; ++y) {
            const int32_t fy = w.top + y / closeUpScale;
            for (int32_t x = 0; x < out.width; ++x) {
                const int32_t fx = w.left + x / closeUpScale;
                const unsigned char* p = &rgb[(static_cast<std::size_t>(fy) * clip.width + fx) * 3];
                std::copy(p, p + 3, &out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3]);
            }
        }
    }
    // An edge as a line 2 shown pixels wide on the boundary before `line`; the suggestion
    // dashed over the crop's, so both show where they meet.
    const bool rows = horizontal(view.edge);
    const auto drawLine = [&](int32_t line, Colour colour, bool dashed) {
        const int32_t offset = (line - (rows ? w.top : w.left)) * closeUpScale;
        const int32_t length = rows ? out.width : out.height;
        const int32_t limit = rows ? out.height : out.width;
        for (int32_t t = offset - 1; t <= offset; ++t) {
            if (t < 0 || t >= limit) continue;
            for (int32_t s = 0; s < length; ++s) {
                if (dashed && (s / 8) % 2) continue;
                const int32_t x = rows ? s : t, y = rows ? t : s;
                unsigned char* p = &out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3];
                p[0] = colour.r;
                p[1] = colour.g;
                p[2] = colour.b;
            }
        }
    };
    // The order matters: the dashes leave gaps of 8 pixels in which the crop's solid line shows,
    // and the edited edge covers both where they coincide.
    if (view.detected) drawLine(*view.detected, colours::crop, false);
    if (view.suggested) drawLine(*view.suggested, colours::suggestion, true);
    if (view.edited) drawLine(*view.edited, colours::editedArea, false);
    return out;
}

}  // namespace preview
