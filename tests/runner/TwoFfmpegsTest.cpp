// The frame source's own static FFmpeg and the system's shared one in one process, as in
// tavelkin-run: the frame source shows nothing but its entry points, the system's
// libraries stay the system's, and both decode a clip to the same pictures. And the dot
// filter the runner uses for Undot() against the rule written out here.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "runner/FrameSourceLibrary.h"
#include "support/ClipMaker.h"

namespace {

// Returns what the command prints to its standard output, read in chunks of up to 4096 bytes. A
// popen that fails gives an empty text and the exit status is dropped, so callers judge by the
// text alone.
std::string capture(const std::string& command) {
    std::string text;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
        ::pclose(pipe);
    }
    return text;
}

TEST(TwoFfmpegs, TheFrameSourceExportsItsEntryPointsAlone) {
    // nm lists the library's defined dynamic symbols, and awk keeps the last field of each line,
    // the name.
    const std::string table =
        capture("nm -D --defined-only '" DGDECODE_LIBRARY "' | awk '{print $NF}'");
    std::set<std::string> names;
    std::size_t at = 0;
    while (at < table.size()) {
        const std::size_t end = table.find('\n', at);
        // On a last line without a newline, end is npos and substr cuts the huge length down to
        // the rest of the text.
        const std::string name = table.substr(at, end - at);
        // The version script's own node, not a symbol of the code.
        if (!name.empty() && name.find("@@") == std::string::npos && name != "VERS_1") {
            names.insert(name);
        }
        // This must come before the step below: npos + 1 wraps to 0 and would start the table
        // over.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    // Comparing whole sets fails on an extra export as well as on a missing one, whatever order nm
    // prints.
    EXPECT_EQ(names, (std::set<std::string>{"openMPEG2Source", "getRGBFrame", "getFrame",
                                            "getRGBFrames", "getLastErrorText", "closeVideo"}));
}

// Display frame `frame` of an MPEG-2 file without B pictures before its first I, decoded by
// the system's FFmpeg, as planar 4:2:0 bytes.
std::vector<uint8_t> systemFrame(const std::string& file, int frame) {
    AVFormatContext* format = nullptr;
    EXPECT_EQ(avformat_open_input(&format, file.c_str(), nullptr, nullptr), 0);
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
    // With one thread there is no frame threading, which would hold pictures back.
    decoder->thread_count = 1;
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    std::vector<uint8_t> bytes;
    int seen = 0;
    bool flushing = false;
    // Each round feeds at most one packet and then takes every picture that is ready, until the
    // wanted one has been copied.
    while (bytes.empty()) {
        if (!flushing && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream) avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
        } else if (!flushing) {
            // The null packet, sent once at the end of the file, makes the decoder give out the
            // pictures it still holds for reordering.
            avcodec_send_packet(decoder, nullptr);
            flushing = true;
        }
        while (avcodec_receive_frame(decoder, picture) == 0) {
            // Pictures leave the decoder in display order, so counting them gives the display
            // number. The count goes on past the match, so no second picture is appended.
            if (seen++ == frame) {
                for (int plane = 0; plane < 3; ++plane) {
                    // Chroma planes have half the size, rounded up: 352x288 gives 176x144.
                    const int w = plane ? (picture->width + 1) / 2 : picture->width;
                    const int h = plane ? (picture->height + 1) / 2 : picture->height;
                    for (int y = 0; y < h; ++y) {
                        // Rows are linesize bytes apart, which can exceed the width, so only the
                        // first w bytes of each are copied.
                        const uint8_t* row = picture->data[plane] + y * picture->linesize[plane];
                        bytes.insert(bytes.end(), row, row + w);
                    }
                }
            }
            av_frame_unref(picture);
        }
        // Once flushed, neither branch above runs again, so a frame number past the end would loop
        // forever without this. The result is then empty.
        if (flushing && bytes.empty()) break;
    }
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return bytes;
}

TEST(TwoFfmpegs, BothDecodeTheClipAlikeInOneProcess) {
    const std::string mpg = testsupport::ClipFolder::instance().clip(
        "two.mpg",
        "-f lavfi -i testsrc2=size=352x288:rate=25 -t 2 -c:v mpeg2video -q:v 3 "
        "-g 12 -bf 2 -an -f vob");
    ASSERT_FALSE(mpg.empty());
    // Drops the four characters of ".mpg", so two.mpg becomes two.d2v beside it.
    const std::string d2v = mpg.substr(0, mpg.size() - 4) + ".d2v";
    const std::string command = std::string(TAVELKIN_INDEX) + " '" + mpg + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    // The system's encoders are there, from the system's shared library.
    ASSERT_NE(avcodec_find_encoder_by_name("libxvid"), nullptr);
    Dl_info where{};
    // dladdr tells which loaded file holds an address, here the function this program itself was
    // linked to.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&avcodec_version), &where), 0);
    EXPECT_NE(std::string(where.dli_fname).find("libavcodec.so"), std::string::npos)
        << where.dli_fname;

    runner::FrameSourceLibrary source;
    const ClipRecord& record = source.open(d2v);
    ASSERT_EQ(record.width, 352);
    // The loaded frame source leaves the system's symbols where they were.
    void* found = dlsym(RTLD_DEFAULT, "avcodec_version");
    ASSERT_NE(found, nullptr);
    ASSERT_NE(dladdr(found, &where), 0);
    EXPECT_NE(std::string(where.dli_fname).find("libavcodec.so"), std::string::npos)
        << where.dli_fname;

    // The clip has 50 frames (2 s at 25 a second) and groups of at most 12 pictures, so 13 and 31
    // lie beyond the first group.
    for (int frame : {0, 13, 31}) {
        const uint8_t* planes = source.frame(frame);
        // Three planes packed without padding: 101376 + 2 * 25344 = 152064 bytes.
        const std::vector<uint8_t> mine(planes, planes + 352 * 288 * 3 / 2);
        const std::vector<uint8_t> system = systemFrame(mpg, frame);
        // An empty result, from a frame never reached, stops here.
        ASSERT_EQ(system.size(), mine.size()) << frame;
        EXPECT_TRUE(system == mine) << "frame " << frame << " differs";
    }
}

// Undot(): every pixel clamped to the least and the greatest of its 8 neighbours, in every
// plane; the edge rows and columns, which lack neighbours, stay as they are.
TEST(TwoFfmpegs, TheDotFilterIsTheEightNeighbourClamp) {
    constexpr int width = 64;
    constexpr int height = 48;
    AVFrame* in = av_frame_alloc();
    in->width = width;
    in->height = height;
    in->format = AV_PIX_FMT_YUV420P;
    // Size and format must be set before this call, which allocates the planes from them.
    ASSERT_EQ(av_frame_get_buffer(in, 0), 0);
    // The fixed seed gives the same picture in every run.
    std::mt19937 random(7);
    for (int plane = 0; plane < 3; ++plane) {
        const int h = plane ? height / 2 : height;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < in->linesize[plane]; ++x) {
                // Mostly smooth, with dots of 0 and 255 now and then.
                const unsigned r = random() % 100;
                // About 5 in 100 pixels become 0 and as many 255; the rest lie in 100..139, for
                // example 105 at x + y = 45.
                in->data[plane][y * in->linesize[plane] + x] =
                    static_cast<uint8_t>(r < 5    ? 0
                                         : r > 94 ? 255
                                                  : 100 + (x + y) % 40);
            }
        }
    }

    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    char args[128];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1",
                  width, height, AV_PIX_FMT_YUV420P);
    ASSERT_GE(avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args,
                                           nullptr, graph),
              0);
    ASSERT_GE(avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out",
                                           nullptr, nullptr, graph),
              0);
    // The names are seen from the parsed chain: the source's open output feeds its "in", and its
    // "out" feeds the sink.
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    // One mode per plane. The call updates both lists to the ends still open, hence the pointers
    // and the frees afterwards.
    ASSERT_GE(
        avfilter_graph_parse_ptr(graph, "removegrain=m0=1:m1=1:m2=1", &inputs, &outputs, nullptr),
        0);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    ASSERT_GE(avfilter_graph_config(graph, nullptr), 0);
    // Adding the frame to the source takes over its reference and leaves `in` blank. The clone
    // keeps the unfiltered pixels for the comparison, and because the buffer is shared, the filter
    // may not write into it.
    AVFrame* keep = av_frame_clone(in);
    ASSERT_GE(av_buffersrc_add_frame(source, in), 0);
    ASSERT_GE(av_buffersrc_add_frame(source, nullptr), 0);  // the end of the input
    AVFrame* out = av_frame_alloc();
    ASSERT_GE(av_buffersink_get_frame(sink, out), 0);

    int changed = 0;
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? width / 2 : width;
        const int h = plane ? height / 2 : height;
        const auto at = [&](const AVFrame* f, int x, int y) {
            return static_cast<int>(f->data[plane][y * f->linesize[plane] + x]);
        };
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int expected = at(keep, x, y);
                if (x > 0 && y > 0 && x + 1 < w && y + 1 < h) {
                    // Starting from the opposite extremes lets the first neighbour set both
                    // bounds.
                    int low = 255;
                    int high = 0;
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dx = -1; dx <= 1; ++dx) {
                            // Counting the pixel itself would widen the bounds to include it, and
                            // nothing would ever be clamped.
                            if (dx == 0 && dy == 0) continue;
                            low = std::min(low, at(keep, x + dx, y + dy));
                            high = std::max(high, at(keep, x + dx, y + dy));
                        }
                    }
                    // A dot of 255 among neighbours of 100 to 104 becomes 104; a value already
                    // between the bounds stays.
                    expected = std::min(std::max(expected, low), high);
                }
                if (expected != at(keep, x, y)) ++changed;
                ASSERT_EQ(at(out, x, y), expected) << "plane " << plane << " at " << x << "," << y;
            }
        }
    }
    // Without enough clamped pixels, a filter that merely copies its input could pass.
    EXPECT_GT(changed, 100) << "the picture has too few dots to tell";
    av_frame_free(&keep);
    av_frame_free(&out);
    av_frame_free(&in);
    // The graph owns the source and sink contexts, so they go with it.
    avfilter_graph_free(&graph);
}

}  // namespace
