#include "engine/analysis/SuggestedCrop.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace {

constexpr int32_t segments = EdgeProfile::segments;

// Sampled pixels along a line: about 64 or more per line, at most every eighth pixel.
int32_t samplingStep(int32_t length) {
    return std::max<int32_t>(1, std::min<int32_t>(8, length / 64));
}

// The tallest band of noisy lines at the bottom that counts as junk (a tape's head
// switching shows in 4 to 10 lines of a PAL frame).
int32_t largestBand(int32_t height) {
    return std::max<int32_t>(2, height / 48);
}

inline unsigned sum3(const unsigned char* p) {
    return static_cast<unsigned>(p[0]) + p[1] + p[2];
}

// The segment means and roughness of one line starting at `first`, `count` sampled pixels
// `stride` bytes apart.
void measureLine(const unsigned char* first, std::size_t stride, int32_t count, uint16_t* means,
                 uint16_t* roughness) {
    unsigned previous = sum3(first);
    unsigned rough = 0;
    for (int32_t k = 0; k < segments; ++k) {
        const int32_t begin = k * count / segments, end = (k + 1) * count / segments;
        unsigned total = 0;
        for (int32_t i = begin; i < end; ++i) {
            const unsigned v = sum3(first + static_cast<std::size_t>(i) * stride);
            total += v;
            if (roughness) rough += v > previous ? v - previous : previous - v;
            previous = v;
        }
        means[k] =
            static_cast<uint16_t>(end > begin ? total / static_cast<unsigned>(end - begin) : 0);
    }
    if (roughness) *roughness = static_cast<uint16_t>(count > 1 ? rough / (count - 1) : 0);
}

template <typename T>
T median(std::vector<T> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Margins turned into a crop as the detected crop is: one line more than each bar, the
// position made even, the size taken before the rounding and made even.
CropRect cropOf(const int32_t margin[4], int32_t width, int32_t height) {
    int32_t m[4];
    for (int e = 0; e < 4; ++e) m[e] = margin[e] > 0 ? margin[e] + 1 : 0;
    CropRect crop;
    crop.left = m[EdgeProfile::left] / 2 * 2;
    crop.top = m[EdgeProfile::top] / 2 * 2;
    crop.width = (width - m[EdgeProfile::left] - m[EdgeProfile::right]) / 2 * 2;
    crop.height = (height - m[EdgeProfile::top] - m[EdgeProfile::bottom]) / 2 * 2;
    return crop;
}

// The tallest band of marks at the top edge that counts as caption lines or junk: the
// white dashes of line-21 captions sit in the first line or two of an NTSC frame, and the
// compression spreads them over the first block of lines below.
constexpr int32_t tallestTopJunk = 16;

// A bar is dark: at most a grey of 64 in each channel; a flat, quiet bar may be lighter,
// up to a grey of 100 (the grey bars of a capture).
constexpr int32_t darkest = 192;
constexpr int32_t lightest = 300;
constexpr int32_t quietSpread = 4;
// A bar is flat: its segments stay within a few levels of each other (fades and pictures
// spread far wider).
constexpr int32_t widestSpread = 16;
// The compression's fringe reaches this many lines from a picture edge into a bar: a
// block of colour covers 16 lines (and 16 columns) of the picture, and one that straddles
// the edge smears the picture's colour over all of it. Lines the rules call black that
// close to the rules' edge are no evidence of picture.
constexpr int32_t fringe = 16;

// The level of one edge's bar, from the outermost lines past the junk.
struct BarLevel {
    bool found = false;
    int32_t level = 0;      // R+G+B
    int32_t spread = 0;     // the median deviation of the bar's segments from the level
    int32_t tolerance = 0;  // a segment within this of the level is bar
    bool picture = false;   // not found: the outer lines are picture
};

// What one edge's lines say.
struct EdgeFinding {
    bool known = false;    // enough samples show where the picture begins
    int32_t margin = 0;    // lines of bar (and junk) from the edge
    int32_t junk = 0;      // noisy lines or caption lines at the very edge, within `margin`
    bool caption = false;  // the junk at the top is caption marks on the bar's level
    BarLevel bar;          // found: the edge has a bar of its own level
};

using Samples = std::vector<const ProfiledSample*>;

// Noisy lines at the bottom edge, much rougher than the picture just above them, in most
// samples. A picture running into the edge is as rough there as a little higher up.
int32_t junkBand(const std::vector<ProfiledSample>& samples, int32_t height) {
    const int32_t band = largestBand(height);
    std::vector<int32_t> counts;
    for (const ProfiledSample& sample : samples) {
        const std::vector<uint16_t>& rough = sample.profile->bottomRoughness;
        if (static_cast<int32_t>(rough.size()) < 3 * band) continue;
        const std::vector<uint16_t> above(rough.begin() + band, rough.begin() + 3 * band);
        const int32_t limit = median(above) * 3 / 2 + 12;
        // The band ends at its last rough line; most of its lines must be rough.
        int32_t n = band;
        while (n > 0 && rough[static_cast<std::size_t>(n - 1)] <= limit) --n;
        int32_t roughLines = 0;
        for (int32_t d = 0; d < n; ++d) roughLines += rough[static_cast<std::size_t>(d)] > limit;
        // Rough lines as deep as the whole search are a rough picture, not junk.
        counts.push_back(n < band && roughLines * 4 >= n * 3 ? n : 0);
    }
    if (counts.empty()) return 0;
    const int32_t n = median(counts);
    return n >= 2 ? n : 0;
}

// The bar's level is taken from its outermost lines: those of a clean bar are the same in
// every sample and every segment, black or grey. A picture running into the edge varies,
// so it has no level and no bar. A few samples may show something else there (another
// shape at the start of a title, a bright frame); the level must hold in most.
BarLevel barLevel(const Samples& samples, int edge, int32_t first) {
    BarLevel bar;
    std::vector<int32_t> values;
    for (const ProfiledSample* sample : samples) {
        const std::vector<uint16_t>& means = sample->profile->means[edge];
        for (int32_t i = first * segments; i < (first + 2) * segments; ++i) {
            values.push_back(means[static_cast<std::size_t>(i)]);
        }
    }
    const int32_t level = median(values);
    std::vector<int32_t> deviations;
    for (int32_t v : values) deviations.push_back(std::abs(v - level));
    // Compression leaves a few levels of noise in digital black; a grey noisy bar shows
    // its noise in the spread of its segments.
    const int32_t spread = median(deviations);
    const int32_t tolerance = std::max<int32_t>(15, 6 * spread);
    // The samples whose outer lines are at the level in all segments but one.
    std::vector<std::size_t> barSamples;
    for (std::size_t s = 0; s < samples.size(); ++s) {
        int32_t off = 0;
        for (int32_t i = 0; i < 2 * segments; ++i) {
            off += std::abs(values[s * 2 * segments + static_cast<std::size_t>(i)] - level) >
                   tolerance;
        }
        if (off <= 1) barSamples.push_back(s);
    }
    // Noise averages out over the samples, a picture's shading does not: the mean of each
    // segment over the samples stays near the level along a bar, however noisy it is.
    int32_t structure = 0;
    for (int32_t k = 0; k < 2 * segments && !barSamples.empty(); ++k) {
        int32_t total = 0;
        for (std::size_t s : barSamples) total += values[s * 2 * segments + k];
        structure =
            std::max(structure, std::abs(total / static_cast<int32_t>(barSamples.size()) - level));
    }
    // The mean of a segment over the samples still carries a little of the noise.
    const int32_t steadiest = std::max<int32_t>(6, 2 * spread);
    // Shading far beyond that, or outer lines flat in few samples, are a picture running
    // into the edge.
    bar.picture = structure > 2 * steadiest || barSamples.size() * 5 < samples.size() * 3;
    const int32_t brightest = spread <= quietSpread ? lightest : darkest;
    if (bar.picture || level > brightest || spread > widestSpread || structure > steadiest) {
        return bar;
    }
    bar.found = true;
    bar.level = level;
    bar.spread = spread;
    bar.tolerance = tolerance;
    return bar;
}

// One sample's bar at an edge: the lines from the edge that are all at the bar's level,
// where lines with a few segments off it (a logo, subtitles) count when bar lines follow
// them. A line off the level in all its segments but one is the picture's edge (wide
// subtitles leave a few segments of bar on either side of them); a patch taller than an
// eighth of the frame is the picture's too. A sample that reaches the end of the measured
// lines without finding either (a black frame, a fade, credits on black) has no vote: -1.
int32_t sampleBar(const EdgeProfile& profile, int edge, int32_t extent, const EdgeFinding& found) {
    const int32_t depth = profile.depth[edge], step = profile.step[edge];
    const int32_t first = (found.junk + step - 1) / step;
    const int32_t tallestPatch = std::max<int32_t>(4, extent / 8 / step);
    const std::vector<uint16_t>& means = profile.means[edge];
    int32_t lastBar = first - 1;
    int32_t patch = 0;
    for (int32_t d = first; d < depth; ++d) {
        int32_t off = 0;
        for (int32_t k = 0; k < segments; ++k) {
            off += std::abs(means[static_cast<std::size_t>(d * segments + k)] - found.bar.level) >
                   found.bar.tolerance;
        }
        if (off == 0) {
            lastBar = d;
            patch = 0;
        } else if (off >= segments - 1 || ++patch > tallestPatch) {
            return std::max(found.junk, (lastBar + 1) * step);
        }
    }
    return -1;
}

// The lines of one edge that the samples show as bar, past `junk` lines at the very edge.
EdgeFinding findEdgePast(const Samples& samples, int edge, int32_t extent, int32_t junk) {
    EdgeFinding found;
    found.junk = junk;
    const int32_t depth = samples.front()->profile->depth[edge];
    const int32_t step = samples.front()->profile->step[edge];
    const int32_t first = (junk + step - 1) / step;
    if (depth <= first + 2) return found;
    found.bar = barLevel(samples, edge, first);
    if (!found.bar.found) {
        found.known = true;
        found.margin = junk;
        return found;
    }
    std::vector<int32_t> votes;
    for (const ProfiledSample* sample : samples) {
        const int32_t vote = sampleBar(*sample->profile, edge, extent, found);
        if (vote >= 0) votes.push_back(vote);
    }
    if (votes.size() < 3) return found;
    // The bar is what most samples show: the picture of up to a third of them may come
    // closer to the edge (a dark scene, wide subtitles) without moving it, while a picture
    // seen in more than a third does.
    std::sort(votes.begin(), votes.end());
    found.known = true;
    found.margin = votes[(votes.size() - 1) / 3];
    return found;
}

// Marks at the top in the outermost line of most samples, on the bar's level elsewhere
// along the line: caption dashes, not a noisy band.
bool captionMarks(const Samples& samples, const EdgeFinding& found) {
    std::size_t marked = 0;
    for (const ProfiledSample* sample : samples) {
        const std::vector<uint16_t>& means = sample->profile->means[EdgeProfile::top];
        int32_t off = 0;
        for (int32_t k = 0; k < segments; ++k) {
            off += std::abs(means[static_cast<std::size_t>(k)] - found.bar.level) >
                   found.bar.tolerance;
        }
        marked += off > 0 && off < segments;
    }
    return marked * 2 > samples.size();
}

EdgeFinding findEdge(const Samples& samples, int edge, int32_t extent, int32_t junk) {
    EdgeFinding found = findEdgePast(samples, edge, extent, junk);
    if (edge != EdgeProfile::top || found.bar.found) return found;
    // Lines of marks at the top (line-21 captions, a tape's top junk) hide the bar's level
    // from the outermost lines: looked for again below them.
    const int32_t step = samples.front()->profile->step[edge];
    for (int32_t skip = step; skip <= tallestTopJunk; skip += step) {
        EdgeFinding below = findEdgePast(samples, edge, extent, skip);
        if (below.bar.found && below.known && below.margin > skip + 2 * step) {
            below.caption = captionMarks(samples, below);
            return below;
        }
    }
    return found;
}

// The edges of `samples` as the second opinion sees them; false where one is not known.
bool findEdges(const Samples& samples, int32_t width, int32_t height, EdgeFinding found[4]) {
    if (samples.size() < 3) return false;
    const int32_t extents[4] = {height, height, width, width};
    std::vector<ProfiledSample> plain;
    for (const ProfiledSample* sample : samples) plain.push_back(*sample);
    for (int e = 0; e < 4; ++e) {
        const int32_t junk = e == EdgeProfile::bottom ? junkBand(plain, height) : 0;
        found[e] = findEdge(samples, e, extents[e], junk);
    }
    // Bars lighter than the rules' black come in pairs, as a letterbox or a pillarbox
    // does; a flat light band at one edge alone is more likely picture (a wall, a sky).
    for (int e = 0; e < 4; ++e) {
        const EdgeFinding& opposite = found[e ^ 1];
        if (!found[e].bar.found || found[e].bar.level <= darkest) continue;
        const int32_t apart = std::abs(found[e].bar.level - opposite.bar.level);
        if (opposite.bar.found &&
            apart <= std::max(found[e].bar.tolerance, opposite.bar.tolerance)) {
            continue;
        }
        found[e].known = true;
        found[e].margin = found[e].junk;
        found[e].bar.found = false;
    }
    // Lines that never end in any sample look like a bar of their own, but where another
    // edge has a bar that ends in a picture and is clearly darker, they are a picture
    // darker than the rules' black running into the edge (a very dark film).
    for (int e = 0; e < 4; ++e) {
        if (found[e].known || !found[e].bar.found) continue;
        for (int o = 0; o < 4; ++o) {
            if (o == e || !found[o].known || !found[o].bar.found) continue;
            if (found[e].bar.level > found[o].bar.level + found[o].bar.tolerance) {
                found[e].known = true;
                found[e].margin = found[e].junk;
                found[e].bar.found = false;
                found[e].bar.picture = true;
                break;
            }
        }
    }
    for (int e = 0; e < 4; ++e) {
        if (!found[e].known) return false;
    }
    return true;
}

// Whether one sample shows another picture area than `found`: an edge of its own more
// than a block of lines away from the found one.
bool showsOtherShape(const ProfiledSample& sample, int32_t width, int32_t height,
                     const EdgeFinding found[4]) {
    const int32_t extents[4] = {height, height, width, width};
    for (int e = 0; e < 4; ++e) {
        if (!found[e].bar.found) continue;
        const int32_t bar = sampleBar(*sample.profile, e, extents[e], found[e]);
        if (bar >= 0 && std::abs(bar - found[e].margin) > fringe) return true;
    }
    return false;
}

const char* const edgeNames[4] = {"top", "bottom", "left", "right"};

std::string edgeList(const std::vector<int>& edges) {
    std::string text;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (i > 0) text += i + 1 == edges.size() ? " and " : ", ";
        text += edgeNames[edges[i]];
    }
    return text;
}

enum Reason {
    captionReason,
    junkReason,
    otherShapeReason,
    someSamplesReason,
    logoReason,
    greyNoisyReason,
    greyReason,
    darkReason,
    reasons
};

}  // namespace

EdgeProfile measureEdges(const unsigned char* rgb, int32_t width, int32_t height) {
    EdgeProfile profile;
    if (!rgb || width <= 0 || height <= 0) return profile;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    // Rows cost a read of every cache line they cross, so only every other one is measured
    // in a frame of PAL or NTSC height, and a quarter of the height from each edge (a
    // letterbox of 2.35:1 in a 4:3 frame is 22 %); columns are read along the rows, a few
    // bytes of each, so 3/8 of the width costs little.
    const int32_t rowStep = height >= 288 ? 2 : 1;
    const int32_t rowDepth = height / 4 / rowStep, columnDepth = width * 3 / 8;
    profile.depth[EdgeProfile::top] = profile.depth[EdgeProfile::bottom] = rowDepth;
    profile.depth[EdgeProfile::left] = profile.depth[EdgeProfile::right] = columnDepth;
    profile.step[EdgeProfile::top] = profile.step[EdgeProfile::bottom] = rowStep;
    for (int e = 0; e < 4; ++e) {
        profile.means[e].assign(static_cast<std::size_t>(profile.depth[e]) * segments, 0);
    }

    // Rows: every step-th pixel along the line, from the middle of the first step.
    const int32_t stepX = samplingStep(width);
    const int32_t countX = (width - stepX / 2 + stepX - 1) / stepX;
    const unsigned char* firstX = rgb + static_cast<std::size_t>(stepX / 2) * 3;
    for (int32_t d = 0; d < rowDepth; ++d) {
        const int32_t y = d * rowStep;
        measureLine(firstX + static_cast<std::size_t>(y) * rowBytes, stepX * 3u, countX,
                    &profile.means[EdgeProfile::top][static_cast<std::size_t>(d) * segments],
                    nullptr);
        measureLine(
            firstX + static_cast<std::size_t>(height - 1 - y) * rowBytes, stepX * 3u, countX,
            &profile.means[EdgeProfile::bottom][static_cast<std::size_t>(d) * segments], nullptr);
    }
    // A noisy band at the bottom shows line by line.
    const int32_t roughLines = std::min(height / 4, 3 * largestBand(height));
    profile.bottomRoughness.assign(static_cast<std::size_t>(roughLines), 0);
    uint16_t ignored[segments];
    for (int32_t d = 0; d < roughLines; ++d) {
        measureLine(firstX + static_cast<std::size_t>(height - 1 - d) * rowBytes, stepX * 3u,
                    countX, ignored, &profile.bottomRoughness[static_cast<std::size_t>(d)]);
    }

    // Columns: every step-th row, read along the row so that the memory is read in order;
    // sums per column and segment first, means after.
    // The rows of a noisy band at the bottom or of caption lines at the top are left out:
    // their marks would hide a bar's level in every column.
    const int32_t skipY = height >= 8 * largestBand(height) ? largestBand(height) : 0;
    const int32_t rowsY = height - 2 * skipY;
    const int32_t stepY = samplingStep(rowsY);
    const int32_t countY = (rowsY - stepY / 2 + stepY - 1) / stepY;
    std::vector<uint32_t> sums[2];
    for (auto& s : sums) s.assign(static_cast<std::size_t>(columnDepth) * segments, 0);
    for (int32_t j = 0; j < countY; ++j) {
        const int32_t k = j * segments / countY;
        const unsigned char* row =
            rgb + static_cast<std::size_t>(skipY + stepY / 2 + j * stepY) * rowBytes;
        uint32_t* leftSums = &sums[0][static_cast<std::size_t>(k)];
        uint32_t* rightSums = &sums[1][static_cast<std::size_t>(k)];
        const unsigned char* rightmost = row + rowBytes - 3;
        for (int32_t d = 0; d < columnDepth; ++d) {
            leftSums[static_cast<std::size_t>(d) * segments] += sum3(row + d * 3);
            rightSums[static_cast<std::size_t>(d) * segments] += sum3(rightmost - d * 3);
        }
    }
    // Each segment's rows counted as they were assigned: the split of rows into segments
    // is uneven where their count is no multiple of the segments.
    uint32_t counts[segments] = {};
    for (int32_t j = 0; j < countY; ++j) ++counts[j * segments / countY];
    for (int32_t k = 0; k < segments; ++k) {
        const uint32_t count = counts[k];
        for (int32_t d = 0; d < columnDepth; ++d) {
            const std::size_t i = static_cast<std::size_t>(d) * segments + k;
            profile.means[EdgeProfile::left][i] =
                static_cast<uint16_t>(count ? sums[0][i] / count : 0);
            profile.means[EdgeProfile::right][i] =
                static_cast<uint16_t>(count ? sums[1][i] / count : 0);
        }
    }
    return profile;
}

std::optional<SuggestedCrop> suggestCrop(const std::vector<ProfiledSample>& all, int32_t width,
                                         int32_t height, const CropRect& detected) {
    Samples samples;
    for (const ProfiledSample& sample : all) {
        if (sample.profile && !sample.profile->empty()) samples.push_back(&sample);
    }
    if (samples.size() < 3) return std::nullopt;

    // A title that opens in another shape (a 4:3 intro before a letterboxed film): the
    // first samples disagree with all the others. Tried from the longest such start
    // down, up to two fifths of the samples; the start must be exactly the samples that
    // show another shape.
    EdgeFinding found[4];
    std::size_t otherStart = 0;
    for (std::size_t n = samples.size() * 2 / 5; n >= 1 && otherStart == 0; --n) {
        const Samples rest(samples.begin() + static_cast<std::ptrdiff_t>(n), samples.end());
        EdgeFinding candidate[4];
        if (!findEdges(rest, width, height, candidate)) continue;
        std::size_t leading = 0;
        while (leading < samples.size() &&
               showsOtherShape(*samples[leading], width, height, candidate)) {
            ++leading;
        }
        if (leading != n) continue;
        otherStart = n;
        std::copy(candidate, candidate + 4, found);
    }
    if (otherStart == 0 && !findEdges(samples, width, height, found)) return std::nullopt;
    const Samples used(samples.begin() + static_cast<std::ptrdiff_t>(otherStart), samples.end());

    const bool rulesFoundPicture = detected.width > 0 && detected.height > 0;
    // The rules' bars over the samples the suggestion stands on.
    int32_t rulesLeast[4] = {height / 2, height / 2, width / 2, width / 2};
    for (const ProfiledSample* sample : used) {
        for (int e = 0; e < 4; ++e) rulesLeast[e] = std::min(rulesLeast[e], sample->rulesBars[e]);
    }
    int32_t margins[4];
    for (int e = 0; e < 4; ++e) {
        margins[e] = found[e].margin;
        // Never worse than the rules: lines they call black are given back only on the
        // evidence of picture beyond the compression's fringe: past a bar of known level,
        // or in outer lines that show a picture; an edge whose outer lines are neither
        // (a noisy bar, a band) says nothing against the rules.
        if (rulesFoundPicture && margins[e] < rulesLeast[e] &&
            (!(found[e].bar.found || found[e].bar.picture) ||
             rulesLeast[e] - margins[e] <= fringe)) {
            margins[e] = rulesLeast[e];
        }
    }
    SuggestedCrop suggestion;
    suggestion.crop = cropOf(margins, width, height);
    if (suggestion.crop.width <= 0 || suggestion.crop.height <= 0) return std::nullopt;

    const CropRect& s = suggestion.crop;
    const int32_t suggestedMargin[4] = {s.top, height - s.top - s.height, s.left,
                                        width - s.left - s.width};
    const int32_t detectedMargin[4] = {detected.top, height - detected.top - detected.height,
                                       detected.left, width - detected.left - detected.width};

    std::vector<int> edgesBy[reasons];
    bool differs = !rulesFoundPicture;
    for (int e = 0; e < 4; ++e) {
        const int32_t difference = suggestedMargin[e] - detectedMargin[e];
        if (std::abs(difference) <= 4) continue;
        differs = true;
        if (difference < 0) {
            edgesBy[darkReason].push_back(e);
        } else if (found[e].junk > 0 && detectedMargin[e] < found[e].junk + 4) {
            edgesBy[e == EdgeProfile::top && found[e].caption ? captionReason : junkReason]
                .push_back(e);
        } else if (otherStart > 0 && rulesLeast[e] + 4 >= suggestedMargin[e]) {
            // The rules over the later samples agree: the start is what keeps the bar.
            edgesBy[otherShapeReason].push_back(e);
        } else {
            // The rules' bar of each sample: smaller than the suggested one in only some
            // samples means something comes and goes in the bar; in most, either a bar the
            // rules take for picture (grey) or something that stays (a logo).
            std::size_t shorter = 0;
            for (const ProfiledSample* sample : used) {
                shorter += sample->rulesBars[e] + 4 < suggestedMargin[e];
            }
            if (shorter * 2 < used.size()) {
                edgesBy[someSamplesReason].push_back(e);
            } else if (found[e].bar.level > 45) {
                edgesBy[found[e].bar.spread > 2 ? greyNoisyReason : greyReason].push_back(e);
            } else {
                edgesBy[logoReason].push_back(e);
            }
        }
    }
    if (!differs) return std::nullopt;

    std::vector<std::string> parts;
    if (!edgesBy[captionReason].empty()) parts.push_back("caption lines at the top");
    for (int e : edgesBy[junkReason]) {
        parts.push_back("a noisy band of " + std::to_string(found[e].junk) + " lines at the " +
                        edgeNames[e]);
    }
    const auto plural = [&](Reason r, const char* one, const char* more) {
        return edgesBy[r].size() > 1 ? more : one;
    };
    if (!edgesBy[otherShapeReason].empty()) {
        parts.push_back("another shape in the first " + std::to_string(otherStart) +
                        (otherStart > 1 ? " samples" : " sample"));
    }
    if (!edgesBy[someSamplesReason].empty()) {
        parts.push_back("subtitles or a logo in the " + edgeList(edgesBy[someSamplesReason]) +
                        plural(someSamplesReason, " bar", " bars") + " in some samples");
    }
    if (!edgesBy[logoReason].empty()) {
        parts.push_back("a logo in the " + edgeList(edgesBy[logoReason]) +
                        plural(logoReason, " bar", " bars"));
    }
    if (!edgesBy[greyNoisyReason].empty()) {
        parts.push_back(
            std::string(plural(greyNoisyReason, "a grey noisy bar", "grey noisy bars")) +
            " at the " + edgeList(edgesBy[greyNoisyReason]));
    }
    if (!edgesBy[greyReason].empty()) {
        parts.push_back(std::string(plural(greyReason, "a grey bar", "grey bars")) + " at the " +
                        edgeList(edgesBy[greyReason]));
    }
    if (!rulesFoundPicture) {
        parts.push_back("a picture darker than the black bars' threshold");
    } else if (!edgesBy[darkReason].empty()) {
        parts.push_back("a dark picture at the " + edgeList(edgesBy[darkReason]));
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        suggestion.why += (i > 0 ? ", " : "") + parts[i];
    }
    return suggestion;
}
