// The frame source against what it must at least do, side by side in one run:
//  - analysis of a 1-minute clip as the program runs it (open of the .d2v, border
//    detection's 15 frames, close; as many frames per getRGBFrames call as the engine
//    asks for, into buffers kept from clip to clip; and, for comparison, one getRGBFrame
//    call per frame), against libavcodec alone decoding exactly the pictures those 15
//    frames need on one thread (from each one's GOP start, the I and P pictures up to it,
//    and the frame itself when it is a B picture), without colour conversion: in CPU time
//    (what the analysis costs beyond the decoding) and in wall time (what the second
//    thread saves);
//  - the same decoding of exactly the needed pictures shared out between two threads, each
//    with its own decoder, the samples needing the most pictures first: the least wall
//    time any split of the samples between the two cores can take, since the analysis
//    decodes the same pictures and converts them besides;
//  - its wall time against decoding only the 15 GOPs' I pictures on two threads;
//  - the whole analysis, open included, of a 60-minute clip against the 1-minute one,
//    and the open and close alone of each.
// The clips (PAL MPEG-2 elementary streams of one closed GOP repeated) are made
// on the first run into BENCH_CACHE; both analyses decode the same pictures and differ
// only in the project they open.
//
// Usage: decoder_bench [ROUNDS [LIBRARY]]   (default 15 rounds, the library built beside
// it; another build of libdgdecode.so can be named to compare).

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "bench/decoder/SideBySide.h"
#include "d2v/D2vProject.h"
#include "dgdecode.h"
#include "engine/binding/FrameSourceLibrary.h"
#include "mpeg/MpegSyntax.h"
#include "platform/DynamicLibrary.h"

namespace fs = std::filesystem;

namespace {

struct Library {
    platform::DynamicLibrary handle;
    DgDecodeApi api{};
} lib;

fs::path cache() {
    return fs::path(BENCH_CACHE);
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void index(const fs::path& clip, const fs::path& project) {
    run(std::string(TAVELKIN_INDEX) + " -o '" + project.string() + "' '" + clip.string() +
        "' >/dev/null 2>&1");
}

// `copies` copies of `gop` one after the other.
void writeCopies(const fs::path& path, const std::string& gop, int copies) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < copies && out; ++i) out.write(gop.data(), static_cast<long>(gop.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Makes the two clips and their projects unless they are there from an earlier run. Both
// repeat one GOP taken from the middle of an encoded minute (its sequence header, GOP
// header and pictures), so every GOP of either clip decodes alike. The short clip is a
// minute of them; the long one the number of copies nearest an hour (90,000 frames) whose
// samples fall on the same places in their GOPs as the short clip's.
void prepareClips() {
    fs::create_directories(cache());
    const fs::path encoded = cache() / "encoded-1min.m2v", shortClip = cache() / "gops-1min.m2v",
                   longClip = cache() / "gops-60min.m2v";
    if (fs::exists(cache() / "gops-1min.d2v") && fs::exists(cache() / "gops-60min.d2v")) return;
    run("ffmpeg -v error -y -f lavfi -i testsrc2=s=720x576:r=25 -c:v mpeg2video -g 12 -bf 2 "
        "-b:v 2M -flags +cgop -sc_threshold 1000000000 -f mpeg2video -t 60 '" +
        encoded.string() + "'");
    index(encoded, cache() / "encoded-1min.d2v");
    const d2v::Project project = d2v::parseProject(readFile(cache() / "encoded-1min.d2v"));
    const size_t line = project.lines.size() / 2;
    if (line < 2) throw std::runtime_error("unexpected encoded clip");
    const int pictures = static_cast<int>(project.lines[line].flags.size());
    const std::string bytes = readFile(encoded);
    const std::string gop =
        bytes.substr(project.lines[line].position,
                     project.lines[line + 1].position - project.lines[line].position);
    if (gop.compare(0, 4, std::string("\0\0\1\xb3", 4)) != 0)
        throw std::runtime_error("the GOP does not start with a sequence header");
    const int shortCopies = 1500 / pictures;
    auto place = [&](int copies) { return (copies * pictures - 1) / 16 % pictures; };
    int longCopies = 90000 / pictures;
    for (int d = 0; d < pictures * 16; ++d) {
        if (place(90000 / pictures - d) == place(shortCopies)) {
            longCopies = 90000 / pictures - d;
            break;
        }
        if (place(90000 / pictures + d) == place(shortCopies)) {
            longCopies = 90000 / pictures + d;
            break;
        }
    }
    writeCopies(shortClip, gop, shortCopies);
    writeCopies(longClip, gop, longCopies);
    index(shortClip, cache() / "gops-1min.d2v");
    index(longClip, cache() / "gops-60min.d2v");
    fs::remove(encoded);
    fs::remove(cache() / "encoded-1min.d2v");
}

// The frames border detection asks for: (last / 16) * i for i = 1..15.
std::vector<int> samples(int lastFrame) {
    std::vector<int> frames;
    for (int i = 1; i <= 15; ++i) frames.push_back(lastFrame / 16 * i);
    return frames;
}

// Open, the 15 samples, close: in one call when `together` and the library can, else one
// call per frame.
void analyse(const std::string& path, bool together) {
    const ClipRecord* clip = lib.api.openMPEG2Source(path.c_str());
    if (!clip) throw std::runtime_error("cannot open " + path);
    const std::vector<int> frames = samples(clip->lastFrame);
    if (together && lib.api.getRGBFrames) {
        // As many frames a call as the engine asks for, into buffers kept from clip to clip.
        const size_t pictureBytes = static_cast<size_t>(clip->width) * clip->height * 3;
        constexpr auto framesPerCall = static_cast<size_t>(FrameSourceLibrary::framesPerCall);
        static std::vector<std::vector<unsigned char>> buffers(framesPerCall);
        std::vector<unsigned char*> pictures;
        for (auto& buffer : buffers) {
            buffer.resize(pictureBytes);
            pictures.push_back(buffer.data());
        }
        const std::vector<int32_t> numbers(frames.begin(), frames.end());
        for (size_t first = 0; first < numbers.size(); first += framesPerCall) {
            const auto count =
                static_cast<int32_t>(std::min(framesPerCall, numbers.size() - first));
            if (lib.api.getRGBFrames(numbers.data() + first, count, pictures.data()) != count)
                throw std::runtime_error("frame missing in " + path);
        }
    } else {
        for (int frame : frames)
            if (!lib.api.getRGBFrame(frame)) throw std::runtime_error("frame missing in " + path);
    }
    lib.api.closeVideo();
}

// Open and close alone: what the length of the project costs by itself.
void openAndClose(const std::string& path) {
    if (!lib.api.openMPEG2Source(path.c_str())) throw std::runtime_error("cannot open " + path);
    lib.api.closeVideo();
}

// One coded picture of the short clip, in coded order within its GOP.
struct Coded {
    size_t offset = 0, size = 0;
    int type = 0;
    int display = 0;  // temporal_reference: the place in its GOP
};

// The short clip's pictures, GOP by GOP (one .d2v line each: closed GOPs, no pulldown).
struct Stream {
    std::string bytes;
    std::string sequenceHeader;  // to prime a decoder after a flush
    std::vector<std::vector<Coded>> gops;
    std::vector<int> firstFrames;  // each GOP's first frame
    int lastFrame = 0;
};

Stream loadStream() {
    Stream s;
    const fs::path d2vPath = cache() / "gops-1min.d2v";
    const d2v::Project project = d2v::parseProject(readFile(d2vPath));
    s.bytes = readFile(d2v::resolveSourcePath(project.files[0], d2vPath.string()));
    const auto* data = reinterpret_cast<const uint8_t*>(s.bytes.data());
    const size_t size = s.bytes.size();
    int frames = 0;
    for (size_t l = 0; l < project.lines.size(); ++l) {
        s.firstFrames.push_back(frames);
        frames += static_cast<int>(project.lines[l].flags.size());
        const size_t end = l + 1 < project.lines.size() ? project.lines[l + 1].position : size;
        // The line's start codes; a picture's packet starts at the headers right before
        // its picture start code (sequence, extensions, user data, GOP) and ends where the
        // next one starts.
        std::vector<std::pair<size_t, uint8_t>> codes;
        for (size_t at = project.lines[l].position; at < end;) {
            const size_t code = at + mpeg::findStartCode(data + at, end - at);
            if (code >= end) break;
            codes.push_back({code, data[code + 3]});
            at = code + 4;
        }
        std::vector<Coded> gop;
        for (size_t k = 0; k < codes.size(); ++k) {
            const auto [code, id] = codes[k];
            if (id == mpeg::kSequenceHeader && s.sequenceHeader.empty())
                s.sequenceHeader = s.bytes.substr(code, codes[k + 1].first - code);
            if (id != mpeg::kPictureStart) continue;
            size_t first = k;
            while (first > 0 && codes[first - 1].second > 0xAF) --first;
            if (!gop.empty()) gop.back().size = codes[first].first - gop.back().offset;
            Coded c;
            c.offset = codes[first].first;
            c.type = mpeg::pictureCodingType(data + code + 4, end - code - 4);
            c.display = data[code + 4] << 2 | data[code + 5] >> 6;
            gop.push_back(c);
        }
        if (!gop.empty()) gop.back().size = end - gop.back().offset;
        s.gops.push_back(gop);
    }
    s.lastFrame = frames - 1;
    return s;
}

class Decoder {
public:
    Decoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
        context_ = avcodec_alloc_context3(codec);
        context_->thread_count = 1;
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;  // every picture out as soon as decoded
        avcodec_open2(context_, codec, nullptr);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~Decoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }
    // Decodes `pictures` of `s` in order after a flush; returns the pictures that came out.
    int decode(const Stream& s, const std::vector<const Coded*>& pictures) {
        avcodec_flush_buffers(context_);
        int out = 0;
        bool first = true;
        for (const Coded* c : pictures) {
            std::string bytes = first ? s.sequenceHeader : std::string();
            bytes.append(s.bytes, c->offset, c->size);
            first = false;
            av_new_packet(packet_, static_cast<int>(bytes.size()));
            std::copy(bytes.begin(), bytes.end(), packet_->data);
            avcodec_send_packet(context_, packet_);
            av_packet_unref(packet_);
            while (avcodec_receive_frame(context_, frame_) == 0) ++out;
        }
        return out;
    }

private:
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

// The pictures frame `frame` needs, in coded order: the I and P pictures shown up to it,
// and for a B picture the next I or P picture and itself.
std::vector<const Coded*> neededFor(const Stream& s, int frame) {
    const size_t g =
        static_cast<size_t>(std::upper_bound(s.firstFrames.begin(), s.firstFrames.end(), frame) -
                            s.firstFrames.begin() - 1);
    const std::vector<Coded>& gop = s.gops[g];
    const int place = frame - s.firstFrames[g];
    std::vector<const Coded*> needed;
    bool isB = false;
    for (const Coded& c : gop)
        if (c.display == place) isB = c.type == mpeg::kPictureB;
    bool anchorAfter = false;
    for (const Coded& c : gop) {
        if (c.type != mpeg::kPictureB) {
            if (c.display <= place) {
                needed.push_back(&c);
            } else if (isB && !anchorAfter) {
                needed.push_back(&c);
                anchorAfter = true;
            }
        } else if (c.display == place) {
            needed.push_back(&c);
        }
    }
    return needed;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const char* library = argc > 2 ? argv[2] : DGDECODE_LIBRARY;
    lib.handle = platform::DynamicLibrary(library);
    if (!dgdecodeFillApi(lib.api, lib.handle)) {
        std::fprintf(stderr, "cannot load %s\n", library);
        return 1;
    }
    try {
        prepareClips();
        const Stream stream = loadStream();

        const std::string shortPath = (cache() / "gops-1min.d2v").string();
        const std::string longPath = (cache() / "gops-60min.d2v").string();
        Decoder decoder, second;

        bench::SideBySide b;
        std::printf("analysis through %s\n", lib.api.getRGBFrames
                                                 ? "getRGBFrames"
                                                 : "getRGBFrame (the library lacks getRGBFrames)");
        b.add("analysis, 1 minute", [&] { analyse(shortPath, true); });
        b.add("analysis, 60 minutes", [&] { analyse(longPath, true); });
        b.add("analysis, 1 frame per call", [&] { analyse(shortPath, false); });
        b.add("open and close, 1 minute", [&] { openAndClose(shortPath); });
        b.add("open and close, 60 minutes", [&] { openAndClose(longPath); });
        b.add("exactly the needed pictures", [&] {
            for (int frame : samples(stream.lastFrame))
                if (decoder.decode(stream, neededFor(stream, frame)) == 0)
                    throw std::runtime_error("no picture decoded");
        });
        // The samples in the order the library takes them: the most pictures first.
        std::vector<int> byCost = samples(stream.lastFrame);
        std::stable_sort(byCost.begin(), byCost.end(), [&](int a, int b) {
            return neededFor(stream, a).size() > neededFor(stream, b).size();
        });
        b.add("exactly the needed pictures, 2 threads", [&] {
            std::atomic<size_t> next{0};
            auto serve = [&](Decoder& d) {
                for (size_t i = next++; i < byCost.size(); i = next++)
                    if (d.decode(stream, neededFor(stream, byCost[i])) == 0)
                        throw std::runtime_error("no picture decoded");
            };
            std::thread other([&] { serve(second); });
            serve(decoder);
            other.join();
        });
        b.add("I pictures only, 2 threads", [&] {
            const std::vector<int> frames = samples(stream.lastFrame);
            auto half = [&](Decoder& d, size_t from) {
                for (size_t i = from; i < frames.size(); i += 2) {
                    d.decode(stream, {neededFor(stream, frames[i]).front()});
                }
            };
            std::thread other([&] { half(second, 1); });
            half(decoder, 0);
            other.join();
        });
        b.run(rounds);
        b.ratio("analysis, 1 minute", "exactly the needed pictures", false, 1.15,
                "analysis / exactly the needed pictures");
        b.ratio("analysis, 1 minute", "exactly the needed pictures", true, 0.6,
                "analysis / exactly the needed pictures on one thread");
        b.ratio("analysis, 60 minutes", "analysis, 1 minute", false, 1.05,
                "analysis of 60 minutes / of 1 minute, open included");
        b.ratio("analysis, 60 minutes", "analysis, 1 minute", true, 1.05,
                "analysis of 60 minutes / of 1 minute, open included");
        b.ratio("exactly the needed pictures, 2 threads", "exactly the needed pictures", true, 0,
                "the needed pictures on 2 threads / on one thread");
        b.ratio("analysis, 1 minute", "exactly the needed pictures, 2 threads", true, 0,
                "analysis / exactly the needed pictures on 2 threads");
        b.ratio("analysis, 1 minute", "I pictures only, 2 threads", true, 1.5,
                "analysis / I pictures only on 2 threads");
        b.ratio("analysis, 1 frame per call", "exactly the needed pictures", false, 1.15,
                "one frame per call / exactly the needed pictures");
        b.ratio("analysis, 1 frame per call", "exactly the needed pictures", true, 1.0,
                "one frame per call / exactly the needed pictures on one thread");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
