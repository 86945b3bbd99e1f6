#pragma once
// The size a job's video aims at: the target the batch put into the codec data in place
// of the template's dummy 1234567890, or else the size the quality figure gives.

#include <cstdint>
#include <string>
#include <vector>

#include "runner/JobScript.h"

namespace runner {

struct TargetSize {
    uint32_t kilobytes = 0;
    bool fromCodecData = false;
    std::string note;  // why the figure was computed, empty when it was read
};

// The target of `job`. The place of the size in the codec data is where the dummy stands
// in the codec data of `templateLines` (the job template of the working folder; empty
// when there is none); without a template, data of 4 bytes is the size alone. Where the
// data gives no size, the formula of the batch: width x quality x height x frames / 8 /
// 1024, truncated.
TargetSize targetSize(const JobScript& job, const std::vector<std::string>& templateLines,
                      int width, int height, int64_t frames, double aviQuality);

// The video bit rate that puts `kilobytes` into `frames` frames at the given rate.
int64_t bitRateFor(uint32_t kilobytes, int64_t frames, int64_t rateNumerator,
                   int64_t rateDenominator);

}  // namespace runner
