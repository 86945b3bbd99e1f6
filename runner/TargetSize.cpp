/*
 * Finds how many kilobytes a job's video may take, and turns such a figure into a bit rate. The
 * template's codec data shows where the size sits, and the job's own data is read at that same
 * offset. When that yields nothing usable, the size is computed from picture area, frame count and
 * quality, and the note records why.
 */
#include "runner/TargetSize.h"

#include <cmath>

#include "engine/core/dlgFunctions.h"

namespace runner {

namespace {

// Little-endian whatever the host; the caller must ensure that at + 4 bytes exist.
uint32_t wordAt(const std::vector<uint8_t>& data, std::size_t at) {
    return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
           static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

// The offset of the dummy in the template's first codec data, or -1.
long dummyOffset(const std::vector<std::string>& templateLines, std::size_t& length) {
    for (const std::string& line : templateLines) {
        if (line.find(dlgFunctions::compDataMarker) == std::string::npos) continue;
        JobScript parsed;
        try {
            // The template's line alone, read as the job's line is read.
            parsed =
                readJobScript({"VirtualDub.Open(\"x\");", "VirtualDub.SaveAVI(\"x\");",
                               "VirtualDub.video.SetCompression(0x64697678,0,10000,0);", line});
        } catch (const std::exception&) {
            // A template line that can't be parsed counts as no template, so the job still gets a
            // size.
            return -1;
        }
        length = parsed.codecData.size();
        // Only offsets that are multiples of four are tried.
        for (std::size_t at = 0; at + 4 <= parsed.codecData.size(); at += 4) {
            if (wordAt(parsed.codecData, at) == dlgFunctions::dummyFileSize) {
                return static_cast<long>(at);
            }
        }
        return -1;
    }
    return -1;
}

}  // namespace

TargetSize targetSize(const JobScript& job, const std::vector<std::string>& templateLines,
                      int width, int height, int64_t frames, double aviQuality) {
    TargetSize target;
    if (job.codecDataGiven) {
        std::size_t length = 0;
        long at = dummyOffset(templateLines, length);
        if (at < 0 && job.codecData.size() == 4) {
            at = 0;
            length = 4;
        }
        // Equal lengths are required because the offset only holds for data laid out like the
        // template's; this also keeps the read in bounds.
        if (at >= 0 && length == job.codecData.size()) {
            const uint32_t value = wordAt(job.codecData, static_cast<std::size_t>(at));
            // Zero or a dummy still in place means no size was filled in.
            if (value != 0 && value != dlgFunctions::dummyFileSize) {
                target.kilobytes = value;
                target.fromCodecData = true;
                return target;
            }
            target.note = "the codec data holds no target size";
        } else {
            target.note = "the target size's place in the codec data is unknown";
        }
    } else {
        target.note = "the job has no codec data";
    }
    // As the batch computes it: width x quality, x height, x the frames / 8 / 1024.
    const long double factor = static_cast<long double>(frames) * 0.125L * 0.0009765625L;
    // 640 x 480 at quality 0.25 for 1000 frames: 76800 x 1000 / 8192 = 9375 kilobytes.
    const long double size = static_cast<long double>(width) * aviQuality * height * factor;
    target.kilobytes = static_cast<uint32_t>(static_cast<uint64_t>(std::trunc(size)));
    target.note += ": computed from Avi-Quality";
    return target;
}

// 9375 kilobytes over 1000 frames at 25/1 last 40 seconds, giving 1920000 bits per second.
int64_t bitRateFor(uint32_t kilobytes, int64_t frames, int64_t rateNumerator,
                   int64_t rateDenominator) {
    // Without frames or a rate there is no duration to divide by, so the result is 0.
    if (frames <= 0 || rateNumerator <= 0) return 0;
    const long double seconds = static_cast<long double>(frames) * rateDenominator /
                                static_cast<long double>(rateNumerator);
    return static_cast<int64_t>(static_cast<long double>(kilobytes) * 1024.0L * 8.0L / seconds);
}

}  // namespace runner
