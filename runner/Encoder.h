#pragma once
// One pass of one clip: the script's frames from the frame source, its filters in its
// order on the YUV 4:2:0 pictures (no RGB anywhere), the job's compressor, the AVI.
//
// The filters: crop as the script's crop (a width or height of 0 or less counts from the
// right or bottom edge), LanczosResize as a Lanczos resize with 3 taps, Undot as each
// pixel clamped to the minimum and maximum of its 8 neighbours in every plane, and the
// field lines (AssumeTFF, AssumeBFF, SeparateFields, SelectEven).

#include <cstdint>
#include <functional>
#include <string>

#include "runner/Audio.h"
#include "runner/AvsScript.h"
#include "runner/JobScript.h"

namespace runner {

// The libavcodec encoder for a job's FOURCC and the FOURCC the AVI carries.
struct VideoCodec {
    std::string encoder;  // "libxvid" or "mpeg4"
    uint32_t tag = 0;     // the AVI's FOURCC
    std::string label;    // "Xvid", "MPEG-4 (DX50)"
};

// xvid/XVID is Xvid; DIVX, DX50 and FMP4 (in any letter case) are MPEG-4 part 2 with
// that FOURCC. Throws "the compressor 'abcd' (0x64636261) is not one tavelkin-run has"
// for any other.
VideoCodec codecFor(uint32_t fourcc);

// What the script makes of the clip: its frame size and count and its frame rate.
struct ScriptOutput {
    int width = 0;
    int height = 0;
    int64_t frames = 0;
    int64_t rateNumerator = 25;
    int64_t rateDenominator = 1;
    // Source frames per output frame, as a fraction: 1/1, 1/2 (SeparateFields), 2/1.
    int64_t sourcePer = 1;
    int64_t outputPer = 1;
};

// The script's output for a clip of `sourceWidth` x `sourceHeight` and `sourceFrames`
// frames at the given rate. Throws for a crop or size the picture cannot take.
ScriptOutput scriptOutput(const ClipScript& script, int sourceWidth, int sourceHeight,
                          int64_t sourceFrames, int64_t rateNumerator, int64_t rateDenominator);

struct Pass {
    enum class Kind { Single, First, Second };
    Kind kind = Kind::Single;
    std::string statsPath;  // First writes it, Second reads it
};

struct EncodeRequest {
    std::string clip;  // the .d2v
    ClipScript script;
    FrameRange range;  // of the script's frames; a count of 0 or less means all
    VideoCodec codec;
    int64_t bitRate = 0;  // of the video, bits per second
    Pass pass;
    std::string output;  // the AVI, written under a temporary name and renamed
    AudioChoice audio;   // ignored in a first pass, which writes no audio
    int threads = 1;     // the encoder's threads
    std::function<void(int64_t done, int64_t total)> progress;
};

struct EncodeResult {
    int64_t frames = 0;
    int width = 0;
    int height = 0;
    int64_t videoBytes = 0;
    int64_t audioBytes = 0;
    std::string audio;  // "AC-3 192 kb/s", or empty without audio
};

// Runs the pass. Throws std::runtime_error naming what failed; no file is then left
// under the output's name or the statistics' name.
EncodeResult encode(const EncodeRequest& request);

// The temporary name a file is written under beside `target` before it is renamed.
std::string temporaryNameFor(const std::string& target);

}  // namespace runner
