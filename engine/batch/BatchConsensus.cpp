#include "engine/batch/BatchConsensus.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/core/Format.h"

namespace consensus {

namespace {

// Areas this close on every edge are the same bars; further apart than `apart` on some
// edge, they are not.
constexpr int32_t alike = 4;
constexpr int32_t apart = 8;
constexpr std::size_t fewestSharing = 3;

// The distance of each edge: left, top, right and bottom.
int32_t widestEdgeGap(const CropRect& a, const CropRect& b) {
    const int32_t gaps[4] = {std::abs(a.left - b.left), std::abs(a.top - b.top),
                             std::abs(a.left + a.width - b.left - b.width),
                             std::abs(a.top + a.height - b.top - b.height)};
    return *std::max_element(gaps, gaps + 4);
}

bool sameGroup(const ClipArea& a, const ClipArea& b) {
    return a.width == b.width && a.height == b.height &&
           std::fabs(a.displayAspect - b.displayAspect) <= 1e-6 * std::fabs(b.displayAspect);
}

int32_t medianOf(std::vector<int32_t> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

std::string cropText(const CropRect& c) {
    return formatInt(c.left) + "," + formatInt(c.top) + "," + formatInt(c.width) + "," +
           formatInt(c.height);
}

}  // namespace

std::vector<std::optional<Outlier>> findOutliers(const std::vector<ClipArea>& clips) {
    std::vector<std::optional<Outlier>> result(clips.size());
    std::vector<bool> grouped(clips.size(), false);
    for (std::size_t first = 0; first < clips.size(); ++first) {
        if (grouped[first]) continue;
        std::vector<std::size_t> group;
        for (std::size_t i = first; i < clips.size(); ++i) {
            if (!grouped[i] && sameGroup(clips[i], clips[first])) {
                grouped[i] = true;
                group.push_back(i);
            }
        }
        if (group.size() < fewestSharing) continue;
        // The area most clips of the group come close to; the first of equals. The clips
        // of a series mostly share one area exactly, so each distinct area is tried once:
        // a batch of thousands costs no more than its few distinct areas squared.
        std::vector<std::size_t> distinct;  // the first clip of each area
        std::vector<std::size_t> times;
        for (std::size_t i : group) {
            std::size_t k = 0;
            while (k < distinct.size() && !(clips[distinct[k]].area == clips[i].area)) ++k;
            if (k == distinct.size()) {
                distinct.push_back(i);
                times.push_back(0);
            }
            ++times[k];
        }
        std::size_t bestArea = 0, bestCount = 0;
        for (std::size_t c = 0; c < distinct.size(); ++c) {
            std::size_t count = 0;
            for (std::size_t k = 0; k < distinct.size(); ++k) {
                if (widestEdgeGap(clips[distinct[k]].area, clips[distinct[c]].area) <= alike) {
                    count += times[k];
                }
            }
            if (count > bestCount) {
                bestCount = count;
                bestArea = distinct[c];
            }
        }
        std::vector<std::size_t> best;
        for (std::size_t i : group) {
            if (widestEdgeGap(clips[i].area, clips[bestArea].area) <= alike) best.push_back(i);
        }
        if (best.size() < fewestSharing) continue;
        std::vector<int32_t> edges[4];
        for (std::size_t i : best) {
            const CropRect& a = clips[i].area;
            edges[0].push_back(a.left);
            edges[1].push_back(a.top);
            edges[2].push_back(a.left + a.width);
            edges[3].push_back(a.top + a.height);
        }
        Outlier outlier;
        outlier.shared.left = medianOf(edges[0]);
        outlier.shared.top = medianOf(edges[1]);
        outlier.shared.width = medianOf(edges[2]) - outlier.shared.left;
        outlier.shared.height = medianOf(edges[3]) - outlier.shared.top;
        outlier.agreeing = best.size();
        outlier.compared = group.size();
        for (std::size_t i : group) {
            if (widestEdgeGap(clips[i].area, outlier.shared) > apart) result[i] = outlier;
        }
    }
    return result;
}

std::string outlierWarning(const CropRect& area, const Outlier& outlier) {
    return "crop " + cropText(area) + " differs from " + std::to_string(outlier.agreeing) +
           " of the " + std::to_string(outlier.compared) + " clips of this batch (" +
           cropText(outlier.shared) + ")";
}

}  // namespace consensus
