/*
 * Encodes a frame range of a clip, run through its script's filters, into an AVI with optional
 * audio and two-pass statistics. scriptOutput works out the size, rate and frame count the script
 * will give, and filterChain writes the same steps as libavfilter text. In encode a producer
 * thread decodes and filters pictures into a FrameQueue, while the calling thread encodes them and
 * interleaves the audio. Output goes to temporary names and is renamed only after everything was
 * written. The guards in encode free things in reverse order of declaration, so that order
 * matters.
 */
#include "runner/Encoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "d2v/D2vProject.h"
#include "mpeg/SourceFiles.h"
#include "platform/AtomicFile.h"
#include "runner/FfmpegError.h"
#include "runner/FrameSourceLibrary.h"

namespace runner {

namespace {

// Packs four characters with the first in the lowest byte, so XVID becomes 0x44495658. The text
// must hold at least four characters.
uint32_t tagOf(const char* text) {
    return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string readText(const std::string& path) {
    std::string text;
    std::string error;
    if (platform::readWholeFile(path, text, error) != platform::ReadOutcome::Read) {
        throw std::runtime_error("the clip " + path + " cannot be read" +
                                 (error.empty() ? std::string() : " (" + error + ")"));
    }
    return text;
}

// A file written under a temporary name beside its target: renamed over the target once
// complete and on the disk, removed otherwise.
class TemporaryFile {
public:
    // temporary_ is made from target_, which works because members are initialised in the order
    // they are declared; target_ has to stay first.
    explicit TemporaryFile(std::string target)
        : target_(std::move(target)), temporary_(temporaryNameFor(target_)) {}
    ~TemporaryFile() {
        if (!committed_) std::remove(temporary_.c_str());
    }
    const std::string& path() const { return temporary_; }
    // The data is forced to disk before the rename, so a crash cannot leave the target's name on a
    // half-written file. The file is opened afresh here, so whoever wrote it must have flushed or
    // closed its own handle first.
    void commit() {
        const int fd = ::open(temporary_.c_str(), O_RDONLY);
        if (fd < 0 || ::fsync(fd) != 0) {
            // The reason is taken before close(), which may change errno.
            const std::string reason = std::strerror(errno);
            if (fd >= 0) ::close(fd);
            throw std::runtime_error("could not write " + target_ + " (" + reason + ")");
        }
        ::close(fd);
        if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            throw std::runtime_error("could not write " + target_ + " (" + std::strerror(errno) +
                                     ")");
        }
        // Set before the folder is synced: from the rename on, the temporary name is gone and the
        // destructor has nothing to remove. If the sync then fails, commit() throws although the
        // new file already stands at the target.
        committed_ = true;
        std::string error;
        if (!platform::syncFolderOf(target_, &error)) throw std::runtime_error(error);
    }

private:
    std::string target_;
    std::string temporary_;
    bool committed_ = false;
};

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// Filtered pictures handed from the decoding thread to the encoding one.
class FrameQueue {
public:
    explicit FrameQueue(std::size_t limit) : limit_(limit) {}
    // Blocks while the queue is full, which keeps the decoder from running far ahead and filling
    // memory with pictures. After stop() the frame is dropped and freed instead of queued.
    void push(FramePtr frame) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return queue_.size() < limit_ || stopped_; });
        if (stopped_) return;
        queue_.push_back(std::move(frame));
        ready_.notify_one();
    }
    // Null at the end, after finish() or fail().
    FramePtr pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        // finished_ alone does not end the queue: pictures pushed before finish() are still handed
        // out, and only an empty queue leads to the null or the error.
        ready_.wait(lock, [&] { return !queue_.empty() || finished_; });
        if (queue_.empty()) {
            // An exception from the producer thread surfaces here, in the consumer's thread, once
            // the pictures made before it are used up.
            if (error_) std::rethrow_exception(error_);
            return nullptr;
        }
        FramePtr frame = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
        return frame;
    }
    void finish(std::exception_ptr error = nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        error_ = error;
        ready_.notify_all();
    }
    // The consumer gives up: the producer stops at its next push.
    void stop() {
        // Queued pictures stay where they are; the flag only frees a producer waiting in push()
        // and tells it to end.
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        room_.notify_all();
    }
    bool stopped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopped_;
    }

private:
    // Guards the queue, both flags and the error. ready_ wakes the consumer, room_ wakes the
    // producer.
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<FramePtr> queue_;
    std::size_t limit_;
    bool finished_ = false;
    bool stopped_ = false;
    std::exception_ptr error_;
};

// The filter chain of the script's steps, as libavfilter text.
std::string filterChain(const ClipScript& script, int width, int height) {
    std::string chain;
    const auto add = [&chain](const std::string& filter) {
        if (!chain.empty()) chain += ",";
        chain += filter;
    };
    // Width and height follow the picture from step to step, since a later crop may be measured
    // from the size an earlier step left. The same arithmetic stands in scriptOutput, and the two
    // must change together.
    for (const ScriptStep& step : script.steps) {
        char text[160];
        switch (step.kind) {
            case ScriptStep::Kind::Crop: {
                const int left = step.values[0];
                const int top = step.values[1];
                // A value of zero or less is a margin from the right or bottom edge: on a 720 wide
                // picture, left 8 and width -8 give 720 - 8 - 8 = 704.
                const int w = step.values[2] > 0 ? step.values[2] : width - left + step.values[2];
                const int h = step.values[3] > 0 ? step.values[3] : height - top + step.values[3];
                // exact=1 stops the filter from rounding odd values to the chroma grid, which
                // would make the picture differ from the size worked out in scriptOutput.
                std::snprintf(text, sizeof text, "crop=w=%d:h=%d:x=%d:y=%d:exact=1", w, h, left,
                              top);
                add(text);
                width = w;
                height = h;
                break;
            }
            case ScriptStep::Kind::LanczosResize:
                // Lanczos with 3 taps, the scaler's default for it.
                std::snprintf(text, sizeof text, "scale=w=%d:h=%d:flags=lanczos:param0=3",
                              step.values[0], step.values[1]);
                add(text);
                width = step.values[0];
                height = step.values[1];
                break;
            case ScriptStep::Kind::Undot:
                add("removegrain=m0=1:m1=1:m2=1");
                break;
            // This marks the field order and changes no pixel; a separatefields step after it uses
            // the mark to choose which field comes out first.
            case ScriptStep::Kind::AssumeTFF:
                add("setfield=mode=tff");
                break;
            case ScriptStep::Kind::AssumeBFF:
                add("setfield=mode=bff");
                break;
            case ScriptStep::Kind::SeparateFields:
                add("separatefields");
                height /= 2;
                break;
            case ScriptStep::Kind::SelectEven:
                // Keeps the first of every two pictures, so counting starts at whichever picture
                // enters the graph first.
                add("framestep=step=2");
                break;
        }
    }
    // A script without steps still needs a filter between source and sink; null passes pictures
    // through unchanged.
    if (chain.empty()) chain = "null";
    return chain;
}

}  // namespace

// The name stays in the target's folder, so the later rename never crosses file systems, and the
// process id keeps two runs writing the same target apart. For a.avi and process 4711 it is
// a.avi.tavelkin-run-4711.part.
std::string temporaryNameFor(const std::string& target) {
    return target + ".tavelkin-run-" + std::to_string(::getpid()) + ".part";
}

VideoCodec codecFor(uint32_t fourcc) {
    std::string text;
    // Takes the lowest byte first, the reverse of tagOf.
    for (int i = 0; i < 4; ++i) text.push_back(static_cast<char>(fourcc >> (8 * i)));
    const std::string name = upper(text);
    if (name == "XVID") return {"libxvid", tagOf("XVID"), "Xvid"};
    if (name == "DIVX" || name == "DX50" || name == "FMP4") {
        // These three share FFmpeg's own MPEG-4 encoder and differ only in the tag, which is taken
        // from the upper-case name: a request for divx is written as DIVX.
        return {"mpeg4", tagOf(name.c_str()), "MPEG-4 (" + name + ")"};
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", fourcc);
    throw std::runtime_error("the compressor '" + fourccText(fourcc) + "' (" + hex +
                             ") is not one tavelkin-run has");
}

// Predicts what the filters will give without running them, and refuses steps that cannot work
// before any filter is built. sourcePer source frames correspond to outputPer output frames;
// encode uses that ratio to turn an output range into source frames.
ScriptOutput scriptOutput(const ClipScript& script, int sourceWidth, int sourceHeight,
                          int64_t sourceFrames, int64_t rateNumerator, int64_t rateDenominator) {
    ScriptOutput out;
    out.width = sourceWidth;
    out.height = sourceHeight;
    out.frames = sourceFrames;
    out.rateNumerator = rateNumerator;
    out.rateDenominator = rateDenominator;
    for (const ScriptStep& step : script.steps) {
        switch (step.kind) {
            case ScriptStep::Kind::Crop: {
                const int left = step.values[0];
                const int top = step.values[1];
                const int w =
                    step.values[2] > 0 ? step.values[2] : out.width - left + step.values[2];
                const int h =
                    step.values[3] > 0 ? step.values[3] : out.height - top + step.values[3];
                // The crop is checked against the size at this step, not the clip's: after a
                // resize to 640x480, a crop 700 wide is refused even if the source is 720 wide.
                if (left < 0 || top < 0 || w <= 0 || h <= 0 || left + w > out.width ||
                    top + h > out.height) {
                    char text[160];
                    std::snprintf(text, sizeof text,
                                  "crop(%d,%d,%d,%d) does not fit the %dx%d picture",
                                  step.values[0], step.values[1], step.values[2], step.values[3],
                                  out.width, out.height);
                    throw std::runtime_error(text);
                }
                out.width = w;
                out.height = h;
                break;
            }
            case ScriptStep::Kind::LanczosResize:
                if (step.values[0] < 2 || step.values[1] < 2 || step.values[0] > 16384 ||
                    step.values[1] > 16384) {
                    throw std::runtime_error("LanczosResize(" + std::to_string(step.values[0]) +
                                             "," + std::to_string(step.values[1]) +
                                             ") is no frame size");
                }
                out.width = step.values[0];
                out.height = step.values[1];
                break;
            // Each frame becomes two pictures of half the height: 100 frames of 720x576 at 25 per
            // second give 200 pictures of 720x288 at 50.
            case ScriptStep::Kind::SeparateFields:
                out.height /= 2;
                out.frames *= 2;
                out.rateNumerator *= 2;
                out.outputPer *= 2;
                break;
            case ScriptStep::Kind::SelectEven:
                // Rounds up because the first picture of each pair is kept: from 5 pictures,
                // numbers 0, 2 and 4 remain.
                out.frames = (out.frames + 1) / 2;
                out.rateDenominator *= 2;
                out.sourcePer *= 2;
                break;
            default:
                break;
        }
    }
    // SeparateFields followed by SelectEven makes the ratio 2 to 2, which reduces to 1 to 1: one
    // output picture for each source frame.
    const int64_t common = std::gcd(out.sourcePer, out.outputPer);
    out.sourcePer /= common;
    out.outputPer /= common;
    // Only the final size has to be even; an odd size between two steps is let through here.
    if (out.width % 2 != 0 || out.height % 2 != 0) {
        throw std::runtime_error("the script's frame size " + std::to_string(out.width) + "x" +
                                 std::to_string(out.height) + " is odd, which 4:2:0 cannot hold");
    }
    return out;
}

EncodeResult encode(const EncodeRequest& request) {
    FrameSourceLibrary source;
    const ClipRecord& record = source.open(request.clip);
    // lastFrame is an index counted from 0, hence the one added.
    const int64_t sourceFrames = static_cast<int64_t>(record.lastFrame) + 1;
    const ScriptOutput shape =
        scriptOutput(request.script, record.width, record.height, sourceFrames,
                     record.frameRateNumerator, record.frameRateDenominator);

    FrameRange range = request.range;
    // A range starting at 0 without a positive count stands for the whole output; with any other
    // start, such a count is refused below.
    if (range.count <= 0 && range.start == 0) range.count = shape.frames;
    if (range.start < 0 || range.count <= 0 || range.start + range.count > shape.frames) {
        throw std::runtime_error("the frame range AddRange(" + std::to_string(range.start) + "," +
                                 std::to_string(range.count) + ") lies outside the clip's " +
                                 std::to_string(shape.frames) + " frames");
    }
    // The source frames that make the range, and the output frames before it they give.
    const int64_t sourceFirst = range.start * shape.sourcePer / shape.outputPer;
    // Rounded up, plus one further group of source frames as a margin, and held to the clip's end.
    // With SeparateFields (1 source frame to 2 outputs), start 5 and count 4: sourceFirst is 5 / 2
    // = 2 and sourceEnd is (9 + 1) / 2 + 1 = 6. The producer stops sooner if the range is already
    // filled.
    const int64_t sourceEnd = std::min<int64_t>(
        sourceFrames,
        ((range.start + range.count) * shape.sourcePer + shape.outputPer - 1) / shape.outputPer +
            shape.sourcePer);
    // Rounding sourceFirst down can bring in outputs from before the range. In the same example
    // source frame 2 gives outputs 4 and 5, so skip is 5 - 4 = 1 and output 4 is thrown away.
    const int64_t skip = range.start - sourceFirst * shape.outputPer / shape.sourcePer;

    // The filter graph: source pictures in, the script's pictures out.
    AVFilterGraph* graph = avfilter_graph_alloc();
    struct GraphFree {
        AVFilterGraph*& g;
        ~GraphFree() { avfilter_graph_free(&g); }
    } graphFree{graph};
    // Set before the first filter is created, as libavfilter requires for it to take effect.
    graph->nb_threads = std::max(1, request.threads);
    AVFilterContext* in = nullptr;
    AVFilterContext* out = nullptr;
    {
        char args[256];
        // The time base is one source frame, so the producer can use plain frame counts as time
        // stamps.
        std::snprintf(
            args, sizeof args,
            "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=1/1:frame_rate=%d/%d",
            record.width, record.height, AV_PIX_FMT_YUV420P, record.frameRateDenominator,
            record.frameRateNumerator, record.frameRateNumerator, record.frameRateDenominator);
        check(avfilter_graph_create_filter(&in, avfilter_get_by_name("buffer"), "in", args, nullptr,
                                           graph),
              "set up the filters");
        check(avfilter_graph_create_filter(&out, avfilter_get_by_name("buffersink"), "out", nullptr,
                                           nullptr, graph),
              "set up the filters");
        // Holds the sink to 4:2:0, the layout the encoder is set to; if a filter works in another
        // format, libavfilter puts a conversion in.
        const enum AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
        check(
            av_opt_set_int_list(out, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN),
            "set up the filters");
        // The names are seen from the chain's outside: outputs is the source filter's open end
        // that feeds the chain, and inputs is the sink waiting for its result.
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        outputs->name = av_strdup("in");
        outputs->filter_ctx = in;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = out;
        const std::string chain = filterChain(request.script, record.width, record.height);
        // The status is kept so that both lists are freed before it is checked, whether parsing
        // worked or not.
        const int status =
            avfilter_graph_parse_ptr(graph, chain.c_str(), &inputs, &outputs, nullptr);
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        check(status, "set up the filters '" + chain + "'");
        check(avfilter_graph_config(graph, nullptr), "set up the filters '" + chain + "'");
    }
    const int width = av_buffersink_get_w(out);
    const int height = av_buffersink_get_h(out);

    // The encoder.
    const AVCodec* codec = avcodec_find_encoder_by_name(request.codec.encoder.c_str());
    if (!codec) {
        throw std::runtime_error("a codec is missing: this FFmpeg has no " + request.codec.encoder +
                                 " encoder");
    }
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    struct EncoderFree {
        AVCodecContext*& c;
        ~EncoderFree() {
            // stats_in belongs to the caller, and freeing the context does not release it, so it
            // goes first.
            if (c) av_freep(&c->stats_in);
            avcodec_free_context(&c);
        }
    } encoderFree{encoder};
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one output frame, so time stamps 0, 1, 2 are consecutive pictures.
    encoder->time_base =
        AVRational{static_cast<int>(shape.rateDenominator), static_cast<int>(shape.rateNumerator)};
    encoder->framerate =
        AVRational{static_cast<int>(shape.rateNumerator), static_cast<int>(shape.rateDenominator)};
    encoder->sample_aspect_ratio = AVRational{1, 1};
    encoder->bit_rate = request.bitRate;
    // A key frame at least every 300 frames, as the compressors' own settings have it.
    // B frames only for MPEG-4: Xvid packs them into the frame before, and at the end of
    // the stream the last two frames are then lost to every decoder; without them each
    // frame of the range is a frame of the AVI.
    encoder->gop_size = 300;
    encoder->max_b_frames = request.codec.encoder == "libxvid" ? 0 : 2;
    encoder->thread_count = std::max(1, request.threads);
    encoder->codec_tag = request.codec.tag;
    std::string statsText;
    if (request.pass.kind == Pass::Kind::First) encoder->flags |= AV_CODEC_FLAG_PASS1;
    if (request.pass.kind == Pass::Kind::Second) {
        std::string error;
        // An empty statistics file is refused like an unreadable one, since the second pass has
        // nothing to plan its bits with.
        if (platform::readWholeFile(request.pass.statsPath, statsText, error) !=
                platform::ReadOutcome::Read ||
            statsText.empty()) {
            throw std::runtime_error("the first pass's statistics " + request.pass.statsPath +
                                     " cannot be read" +
                                     (error.empty() ? std::string() : " (" + error + ")"));
        }
        encoder->flags |= AV_CODEC_FLAG_PASS2;
        // Must be set before avcodec_open2, where the encoder reads it. The copy comes from
        // FFmpeg's allocator because EncoderFree releases it with av_freep.
        encoder->stats_in = av_strdup(statsText.c_str());
    }
    check(avcodec_open2(encoder, codec, nullptr), "open the " + request.codec.label + " encoder");

    // The clip's audio, for the AVI a user keeps.
    std::unique_ptr<AudioTrack> audio;
    if (request.pass.kind != Pass::Kind::First && request.audio.mode != AudioChoice::Mode::None) {
        const d2v::PackedProject project = d2v::readProject(readText(request.clip));
        std::vector<std::string> files;
        for (const std::string& written : project.files) {
            files.push_back(d2v::resolveSourcePath(written, request.clip));
        }
        // An elementary video stream has no audio beside the pictures, so such a clip, or a
        // project without lines, gives an AVI with pictures only.
        if (!project.lines.lines.empty() &&
            project.settings.streamType != mpeg::StreamType::Elementary) {
            VideoTiming timing;
            mpeg::SourceFiles joined(files);
            const d2v::LineStart& first = project.lines.lines.front();
            timing.firstPosition = static_cast<int64_t>(
                joined.globalOffset(mpeg::StreamPosition{first.file, first.position}));
            for (size_t i = project.lines.firstFlag(0); i < project.lines.endFlag(0); ++i) {
                if ((project.lines.flags[i] & d2v::kFlagTypeMask) == d2v::kFlagTypeI) break;
                if ((project.lines.flags[i] & d2v::kFlagTypeMask) == 0) {
                    timing.leadingPictures = 0;
                    break;
                }
                ++timing.leadingPictures;
            }
            timing.frameRateNumerator = record.frameRateNumerator;
            timing.frameRateDenominator = record.frameRateDenominator;
            // The range counts output pictures while timing has the source's rate, so both ends
            // are turned into source frames: with SeparateFields, start 100 and count 50 become
            // start 50 and count 25.
            const int64_t sourceCount = range.count * shape.sourcePer / shape.outputPer;
            const int64_t sourceStart = range.start * shape.sourcePer / shape.outputPer;
            audio = AudioTrack::open(files, timing, sourceStart, sourceCount, request.audio);
        }
    }

    // The AVI, under its temporary name.
    TemporaryFile file(request.output);
    AVFormatContext* muxer = nullptr;
    check(avformat_alloc_output_context2(&muxer, nullptr, "avi", file.path().c_str()),
          "set up the AVI writer");
    // Closes the file if an error left it open. After the regular avio_closep below pb is null, so
    // it is not closed twice. This guard comes after file, so the handle is closed before
    // TemporaryFile removes the name.
    struct MuxerFree {
        AVFormatContext*& m;
        ~MuxerFree() {
            if (m && m->pb) avio_closep(&m->pb);
            avformat_free_context(m);
        }
    } muxerFree{muxer};
    AVStream* videoStream = avformat_new_stream(muxer, nullptr);
    check(avcodec_parameters_from_context(videoStream->codecpar, encoder), "set up the AVI writer");
    videoStream->codecpar->codec_tag = request.codec.tag;
    // Only a wish: avformat_write_header may choose another time base, which is why packets are
    // rescaled before they are written.
    videoStream->time_base = encoder->time_base;
    videoStream->avg_frame_rate = encoder->framerate;
    videoStream->r_frame_rate = encoder->framerate;
    AVStream* audioStream = nullptr;
    if (audio) {
        audioStream = avformat_new_stream(muxer, nullptr);
        check(avcodec_parameters_copy(audioStream->codecpar, audio->parameters()),
              "set up the AVI writer");
        audioStream->time_base = AVRational{1, audio->sampleRate()};
    }
    check(avio_open(&muxer->pb, file.path().c_str(), AVIO_FLAG_WRITE), "write " + request.output);
    // Both streams have to exist by now, as the header describes them and none can be added to the
    // AVI later.
    check(avformat_write_header(muxer, nullptr), "write " + request.output);

    // The statistics of a first pass, under their temporary name.
    std::unique_ptr<TemporaryFile> stats;
    std::FILE* statsFile = nullptr;
    if (request.pass.kind == Pass::Kind::First) {
        stats = std::make_unique<TemporaryFile>(request.pass.statsPath);
        statsFile = std::fopen(stats->path().c_str(), "wb");
        if (!statsFile) {
            throw std::runtime_error("could not write " + request.pass.statsPath + " (" +
                                     std::strerror(errno) + ")");
        }
    }
    // Refers to statsFile itself, so setting that to null after the regular close keeps this from
    // closing it again.
    struct StatsClose {
        std::FILE*& f;
        ~StatsClose() {
            if (f) std::fclose(f);
        }
    } statsClose{statsFile};

    EncodeResult result;
    result.width = width;
    result.height = height;
    if (audio) result.audio = audio->description();

    PacketPtr packet(av_packet_alloc());
    PacketPtr audioPacket(av_packet_alloc());
    // Writes the audio that starts no later than the given time. nextTime() turns large at the end
    // of the track, which stops the loop; for the final call with 1e30, a false from next() stops
    // it as well.
    const auto writeAudioUpTo = [&](double seconds) {
        while (audio && audio->nextTime() <= seconds) {
            if (!audio->next(audioPacket.get())) break;
            audioPacket->stream_index = audioStream->index;
            av_packet_rescale_ts(audioPacket.get(), AVRational{1, audio->sampleRate()},
                                 audioStream->time_base);
            // The size is read before the write, since av_interleaved_write_frame takes the
            // packet's data and leaves it blank. The same holds for the video packets below.
            result.audioBytes += audioPacket->size;
            check(av_interleaved_write_frame(muxer, audioPacket.get()), "write " + request.output);
        }
    };
    const auto drainEncoder = [&] {
        for (;;) {
            const int status = avcodec_receive_packet(encoder, packet.get());
            // EAGAIN means the encoder wants another frame first, and EOF that it is empty after
            // the flush; both are normal ends.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            check(status, "encode the video");
            // In a first pass the encoder leaves a piece of statistics with each packet, which
            // must be saved before the next one replaces it.
            if (statsFile && encoder->stats_out) {
                if (std::fputs(encoder->stats_out, statsFile) < 0) {
                    throw std::runtime_error("could not write " + request.pass.statsPath + " (" +
                                             std::strerror(errno) + ")");
                }
            }
            result.videoBytes += packet->size;
            // The decoding time is used because packets leave in decoding order; with B frames
            // their display times jump back and forth.
            const double seconds =
                static_cast<double>(packet->dts == AV_NOPTS_VALUE ? packet->pts : packet->dts) *
                av_q2d(encoder->time_base);
            // Audio runs half a second ahead: before a picture at 2.0 s, the audio up to 2.5 s is
            // written, so a player finds it in time.
            writeAudioUpTo(seconds + 0.5);
            packet->stream_index = videoStream->index;
            av_packet_rescale_ts(packet.get(), encoder->time_base, videoStream->time_base);
            check(av_interleaved_write_frame(muxer, packet.get()), "write " + request.output);
        }
    };

    // Decoding and filtering run on a thread of their own, ahead of the encoder.
    FrameQueue queue(8);
    // From here until it is joined, this thread alone uses the source and the filter graph; the
    // calling thread meets it only at the queue.
    std::thread producer([&] {
        try {
            FramePtr filtered(av_frame_alloc());
            int64_t produced = 0;  // output frames the filters gave
            int64_t delivered = 0;
            const auto pull = [&] {
                for (;;) {
                    const int status = av_buffersink_get_frame(out, filtered.get());
                    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
                    check(status, "filter the pictures");
                    // The first skip pictures lie before the range and pictures past its count are
                    // surplus. Both are still taken from the sink, so that it is emptied each
                    // time.
                    if (produced++ < skip || delivered >= range.count) {
                        av_frame_unref(filtered.get());
                        continue;
                    }
                    FramePtr next(av_frame_alloc());
                    // Moves the data without copying and leaves filtered blank for the next round.
                    av_frame_move_ref(next.get(), filtered.get());
                    // Numbered afresh from 0 in the encoder's time base, whatever time stamps the
                    // filters gave.
                    next->pts = delivered++;
                    // Leaves the choice of picture types to the encoder; a type set here could
                    // force one.
                    next->pict_type = AV_PICTURE_TYPE_NONE;
                    queue.push(std::move(next));
                }
            };
            // Rounded up, so an odd luma size still has a chroma sample for its last column or
            // row.
            const int chromaWidth = (record.width + 1) / 2;
            const int chromaHeight = (record.height + 1) / 2;
            for (int64_t frame = sourceFirst; frame < sourceEnd && delivered < range.count;
                 ++frame) {
                // The encoding side has given up, so decoding further frames would be wasted.
                if (queue.stopped()) break;
                const uint8_t* planes = source.frame(static_cast<int32_t>(frame));
                FramePtr picture(av_frame_alloc());
                picture->width = record.width;
                picture->height = record.height;
                picture->format = AV_PIX_FMT_YUV420P;
                check(av_frame_get_buffer(picture.get(), 0), "hold a picture");
                // The planes lie one after another without padding. For 720x576, U starts at
                // 414720 and V 360 * 288 = 103680 bytes later.
                const uint8_t* u =
                    planes + static_cast<std::ptrdiff_t>(record.width) * record.height;
                const uint8_t* v = u + static_cast<std::ptrdiff_t>(chromaWidth) * chromaHeight;
                // Copied plane by plane with separate row lengths, because FFmpeg may pad the rows
                // of its own buffer.
                av_image_copy_plane(picture->data[0], picture->linesize[0], planes, record.width,
                                    record.width, record.height);
                av_image_copy_plane(picture->data[1], picture->linesize[1], u, chromaWidth,
                                    chromaWidth, chromaHeight);
                av_image_copy_plane(picture->data[2], picture->linesize[2], v, chromaWidth,
                                    chromaWidth, chromaHeight);
                picture->pts = frame - sourceFirst;
                // With flags 0 the graph takes over the picture's data, so a new frame is needed
                // for each round.
                check(av_buffersrc_add_frame_flags(in, picture.get(), 0), "filter the pictures");
                pull();
            }
            // A null frame marks the end of input, so that filters holding pictures back let them
            // go to the last pull().
            check(av_buffersrc_add_frame_flags(in, nullptr, 0), "filter the pictures");
            pull();
            queue.finish();
        } catch (...) {
            // An exception leaving a thread would end the program, so it travels through the queue
            // to pop(). One of the two finish() calls has to be reached, or the consumer would
            // wait forever.
            queue.finish(std::current_exception());
        }
    });
    // Declared after everything the thread uses, so on any exit it runs first and the thread has
    // ended before the graph and source are freed. stop() must come before join(), or a producer
    // waiting on a full queue would never end.
    struct Join {
        std::thread& t;
        FrameQueue& q;
        ~Join() {
            q.stop();
            if (t.joinable()) t.join();
        }
    } join{producer, queue};

    int64_t encoded = 0;
    while (FramePtr frame = queue.pop()) {
        check(avcodec_send_frame(encoder, frame.get()), "encode the video");
        // Emptying the encoder after each frame makes room, so that the next avcodec_send_frame is
        // not turned away with EAGAIN.
        drainEncoder();
        ++encoded;
        if (request.progress) request.progress(encoded, range.count);
    }
    // A shortfall is an error, not a shorter AVI; the throw leaves the temporary files
    // uncommitted, and their destructors remove them.
    if (encoded != range.count) {
        throw std::runtime_error("the script gave " + std::to_string(encoded) + " of the range's " +
                                 std::to_string(range.count) + " frames");
    }
    // The null frame starts the flush: with B frames the encoder still holds pictures, which this
    // last drain writes.
    check(avcodec_send_frame(encoder, nullptr), "encode the video");
    drainEncoder();
    // The result is not looked at here; a failed write is caught by the ferror() test further
    // down.
    if (statsFile && encoder->stats_out) std::fputs(encoder->stats_out, statsFile);
    // Writes the audio left after the last picture.
    writeAudioUpTo(1e30);
    check(av_write_trailer(muxer), "write " + request.output);
    // Closed by hand rather than by the guard, so that an error while writing the last data is
    // reported, and so that it happens before commit().
    check(avio_closep(&muxer->pb), "write " + request.output);
    if (statsFile) {
        const bool failed = std::fflush(statsFile) != 0 || std::ferror(statsFile);
        std::fclose(statsFile);
        statsFile = nullptr;
        if (failed) {
            throw std::runtime_error("could not write " + request.pass.statsPath + " (" +
                                     std::strerror(errno) + ")");
        }
        // The statistics are put in place first; if the AVI's commit then fails, they stay.
        stats->commit();
    }
    file.commit();
    result.frames = encoded;
    return result;
}

}  // namespace runner
