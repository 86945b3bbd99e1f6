// The suggested crop's cost beside the analysis it rides on, side by side, round by round,
// on the preview benchmark's 60-second letterboxed PAL clip: the batch's scan of the 15
// samples with their edges measured and the suggestion worked out, against the same scan
// without. The load average is printed with the medians; run it on a quiet machine.
//
//   suggestion_bench [ROUNDS]   (default 41)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/decoder/SideBySide.h"
#include "bench/preview/PreviewClip.h"
#include "bench/support/BenchSupport.h"
#include "engine/ClipAnalysis.h"

namespace {

namespace fs = std::filesystem;

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 41;
    const std::string clip = benchpreview::sdClip();
    benchsupport::SilentNotifier notifier;
    JobEngine engine(notifier, DGDECODE_LIBRARY);

    const auto scan = [&](bool suggest) {
        std::vector<SampledFrame> samples;
        engine.openClip(clip);
        const CropRect detected = engine.detectBorders(samples, false, suggest);
        if (!suggest) return;
        std::vector<ProfiledSample> profiled(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) profiled[i].profile = &samples[i].edges;
        const auto suggestion =
            suggestCrop(profiled, engine.getClipWidth(), engine.getClipHeight(), detected);
        if (suggestion) std::printf("unexpected suggestion: %s\n", suggestion->why.c_str());
    };
    // The measuring alone, on pictures decoded before: what the suggestion adds to the scan.
    std::vector<SampledFrame> pictures;
    engine.openClip(clip);
    engine.detectBorders(pictures, true, false);
    const int32_t width = engine.getClipWidth(), height = engine.getClipHeight();
    bench::SideBySide bench;
    bench.add("measuring 15 pictures", [&] {
        for (SampledFrame& sample : pictures) {
            sample.edges = measureEdges(sample.rgb.data(), width, height);
        }
    });
    bench.add("scan and suggestion", [&] { scan(true); });
    bench.add("scan", [&] { scan(false); });
    bench.run(rounds);
    bench.ratio("scan and suggestion", "scan", false, 1.05, "scan with the suggestion / without");
    bench.ratio("scan and suggestion", "scan", true, 1.05, "scan with the suggestion / without");
    engine.closeWithoutSaving();
    return 0;
}
