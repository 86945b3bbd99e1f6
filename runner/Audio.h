#pragma once
// The clip's audio, read from the source files its .d2v lists (a VOB set joined as one
// stream), cut to the job's frame range and aligned to its first frame by the streams'
// time stamps. AC-3 and MPEG audio go into the AVI unchanged; what AVI cannot carry so
// (LPCM), or what the user asks to be, becomes MP3.
//
// Alignment: the frame range starts at the time stamp of the clip's first frame plus the
// range's start; audio before it is dropped, a gap before the audio's first packet (or
// within it) is filled with silence, so the AVI's audio, which has no time stamps of its
// own, stays in step with the pictures.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
struct AVCodecParameters;
struct AVPacket;
}

namespace runner {

struct AudioChoice {
    enum class Mode { Copy, Mp3, None };
    Mode mode = Mode::Copy;
    int kbps = 0;   // MP3 bit rate; 0 for the default
    int track = 1;  // 1 for the first audio stream, by stream number
};

// Reads "copy", "mp3", "mp3:160" or "none"; false for anything else.
bool parseAudioMode(const std::string& text, AudioChoice& choice);

// Where the pictures of a clip begin in its stream and how they follow each other.
struct VideoTiming {
    int64_t firstPosition = 0;  // joined-stream offset where the project's first line starts
    int leadingPictures = 0;    // pictures shown before the first line's I picture
    int64_t frameRateNumerator = 25;
    int64_t frameRateDenominator = 1;
};

class AudioTrack {
public:
    ~AudioTrack();

    // The track of `files` that `choice` names, cut to [startFrame, startFrame + frames)
    // of frames at `timing`'s rate. Null when the choice is "none" or the clip has no
    // audio; throws std::runtime_error when the track asked for is not there or cannot be
    // read.
    static std::unique_ptr<AudioTrack> open(const std::vector<std::string>& files,
                                            const VideoTiming& timing, int64_t startFrame,
                                            int64_t frames, const AudioChoice& choice);

    // What the AVI's audio stream holds, for the muxer.
    const AVCodecParameters* parameters() const;
    // The time base of the packets: 1 / sample rate.
    int sampleRate() const;
    // Fills `packet` with the next packet, its time stamp in samples from the range's
    // start; false at the end of the range.
    bool next(AVPacket* packet);
    // The time in seconds of the next packet (a large value at the end).
    double nextTime() const;

    // "AC-3 192 kb/s", "MP3 192 kb/s".
    std::string description() const;

    struct Impl;

private:
    explicit AudioTrack(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace runner
