#pragma once
// What kind of source a clip is (film, hybrid, video, progressive, or video that is a
// telecined film), from the flags of every picture of its .d2v and from combing measured
// on decoded frames, and the verdict in words. Value types and plain functions: the
// analysis fills them in, the lines, the dialog and the preview show them.

#include <cstdint>
#include <string>
#include <vector>

enum class SourceClass {
    Unknown,      // not judged (Field-Handling "as-coded"), or a project that cannot be read
    Film,         // 3:2 pulldown on at least 95 % of the pictures
    Hybrid,       // a film share between 5 % and 95 %
    Video,        // interlaced pictures without pulldown
    Progressive,  // progressive pictures without pulldown
    Telecine,     // video flags over pictures combed in a 2-of-5 pattern (hard telecine)
};

enum class FieldOrder { None, Top, Bottom, Mixed };

// What the flags of all pictures of a project say.
struct PictureFlagCounts {
    bool read = false;          // the project could be read
    int64_t pictures = 0;       // coded pictures
    int64_t interlacedTop = 0;  // pictures with progressive_frame 0, top field first
    int64_t interlacedBottom = 0;
    int64_t repeatFirstField = 0;  // pictures with the repeat flag
    double filmShare = 0;          // % of consecutive picture pairs in the 3:2 cadence
    int fieldOperation = 0;        // Field_Operation of the project
    int64_t framesHonoured = 0;    // frames with Field_Operation 0, 1 and 2
    int64_t framesForced = 0;
    int64_t framesIgnored = 0;
    int32_t rateNumerator = 0;  // Frame_Rate of the project
    int32_t rateDenominator = 0;
};

// Combing measured on one decoded frame: the share of its pixels whose lines differ more
// from the lines of the other field next to them than from the lines of their own field.
struct FrameCombing {
    int32_t number = 0;
    float share = 0;  // 0 to 1
    bool combed = false;
};

struct SourceType {
    SourceClass flagged = SourceClass::Unknown;  // from the flags alone
    SourceClass kind = SourceClass::Unknown;     // the verdict, flags and pictures together
    FieldOrder order = FieldOrder::None;  // of the interlaced pictures: the majority, or mixed
    PictureFlagCounts counts;
    std::vector<FrameCombing> samples;  // the 15 samples
    std::vector<FrameCombing> runs;     // short runs of consecutive frames after some samples
    std::string verdict;  // e.g. "film flags", "video flags, combed in a 2-of-5 pattern"
};

namespace sourcetype {

// The flags of every picture of the .d2v at `path`. `read` is false when the file cannot
// be read as a project (opening it reports why).
PictureFlagCounts countPictureFlags(const std::string& path);

// The class and field order the flags give.
SourceClass classOfFlags(const PictureFlagCounts& counts);
FieldOrder fieldOrderOf(const PictureFlagCounts& counts);

// Whether the pictures are worth measuring for runs: only flags that say interlaced video
// leave the question of what the pictures are open.
bool runsNeeded(SourceClass flagged);

// The frames of the runs, after the samples `samples` of a clip whose last frame is
// `lastFrame`: the four frames after each of a few samples, so that each run with its
// sample spans a whole 5-frame cadence whatever phase the sample step falls on.
std::vector<int32_t> runFrames(const std::vector<int32_t>& samples, int32_t lastFrame);

// Combing of an RGB frame (width*height*3 bytes, top row first).
FrameCombing measureCombing(int32_t number, const unsigned char* rgb, int32_t width,
                            int32_t height);

// The verdict of `type`, whose counts, samples and runs are filled in: sets flagged, kind,
// order and verdict.
void judge(SourceType& type);

// "film", "hybrid", "video", "progressive", "telecine"; "unknown".
const char* className(SourceClass kind);
// "top field first", "bottom field first", "mixed field order", "progressive".
const char* orderName(FieldOrder order);

// A rate as people name it: "25", "29.97", "23.976".
std::string rateText(int32_t numerator, int32_t denominator);

}  // namespace sourcetype
