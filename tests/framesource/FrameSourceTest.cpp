// The frame source library as the engine uses it: loaded at run time, driven through its
// C entry points; and its core, for the reasons it gives when it refuses. Clips are made once
// per run with the ffmpeg command; every frame carries its own number as ten bright or dark blocks
// (bit b at columns 72b..72b+55, rows 64..127), so a test can read which frame it was given.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dgdecode.h"
#include "engine/JobEngine.h"
#include "framesource/Clip.h"
#include "framesource/Spares.h"
#include "framesource/VideoSource.h"
#include "platform/DynamicLibrary.h"
#include "support/ClipMaker.h"
#include "support/FileKinds.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

struct Library {
    platform::DynamicLibrary handle;
    DgDecodeApi api{};
};

// Clips shared by all tests, made once.
struct Fixture {
    fs::path dir;
    std::string palOpen, palClosed, ntscProgram, transport, split, extraI, openStart, pulldown,
        letterbox, notMpeg;
    int palOpenCount = 0, palClosedCount = 0, ntscCount = 0, extraICount = 0, openStartCount = 0,
        pulldownPictures = 0, transportCount = 0;
    std::string failure;  // why the fixture could not be made
};

Library lib;
Fixture* fixture = nullptr;

std::string quote(const std::string& s) {
    return "'" + s + "'";
}

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string capture(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    return out;
}

using testsupport::readFile;
using testsupport::writeFile;

// The geq expression that draws the frame number N in binary.
const char* kNumberFilter =
    "geq=lum='if(between(Y\\,64\\,127)*lt(mod(X\\,72)\\,56)\\,"
    "if(mod(floor(N/pow(2\\,floor(X/72)))\\,2)\\,235\\,16)\\,128)':cb=128:cr=128";

bool makeClip(const fs::path& out, const std::string& size, const std::string& rate, int frames,
              const std::string& options, const std::string& format,
              const std::string& moreFilters = "") {
    return testsupport::runFfmpeg("-f lavfi -i color=c=gray:s=" + size + ":r=" + rate +
                                      " -frames:v " + std::to_string(frames) + " -vf \"" +
                                      kNumberFilter + moreFilters +
                                      "\" -c:v mpeg2video -g 12 -bf 2 -b:v 3M "
                                      "-sc_threshold 1000000000 " +
                                      options + " -f " + format,
                                  out.string());
}

int ffprobeCount(const std::string& file) {
    return std::atoi(capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                             "stream=nb_read_frames -of csv=p=0 " +
                             quote(file))
                         .c_str());
}

bool index(const std::vector<fs::path>& inputs, const fs::path& out) {
    std::string command = std::string(TAVELKIN_INDEX) + " -o " + quote(out.string());
    for (const auto& input : inputs) command += " " + quote(input.string());
    return run(command);
}

// Offsets of every occurrence of the start code 00 00 01 `id`.
std::vector<size_t> startCodes(const std::string& data, unsigned char id) {
    std::vector<size_t> found;
    const std::string code{'\0', '\0', '\1', static_cast<char>(id)};
    for (size_t at = data.find(code); at != std::string::npos; at = data.find(code, at + 1))
        found.push_back(at);
    return found;
}

// Sets soft 3:2 pulldown on every picture of an elementary stream: in display order the
// pictures' (top_field_first, repeat_first_field) run (1,1) (0,0) (0,1) (1,0), so four
// pictures give ten fields. The display position comes from the GOP's temporal_reference.
std::string withPulldown(std::string es) {
    int gopBase = 0, gopPictures = 0, display = 0;
    for (size_t at = es.find(std::string("\0\0\1", 3));
         at != std::string::npos && at + 9 < es.size();
         at = es.find(std::string("\0\0\1", 3), at + 3)) {
        const auto byte = [&](size_t i) { return static_cast<unsigned char>(es[at + i]); };
        if (byte(3) == 0xb8) {
            gopBase += gopPictures;
            gopPictures = 0;
        } else if (byte(3) == 0x00) {
            const int temporalReference = (byte(4) << 2) | (byte(5) >> 6);
            display = gopBase + temporalReference;
            ++gopPictures;
        } else if (byte(3) == 0xb5 && (byte(4) >> 4) == 8) {
            static const int cadence[4][2] = {{1, 1}, {0, 0}, {0, 1}, {1, 0}};
            const int* c = cadence[display % 4];
            unsigned char flags = byte(7) & ~0x82;  // top_field_first, repeat_first_field
            flags |= static_cast<unsigned char>((c[0] << 7) | (c[1] << 1));
            es[at + 7] = static_cast<char>(flags);
            es[at + 8] = static_cast<char>(byte(8) | 0x80);  // progressive_frame, for RFF
        }
    }
    return es;
}

void makeFixture(Fixture& f) {
    f.dir = testsupport::makeTemporaryFolder("tavelkin-decoder");
    const fs::path openEs = f.dir / "pal_open.m2v", closedEs = f.dir / "pal_closed.m2v",
                   ntsc = f.dir / "ntsc.mpg", interlaced = f.dir / "interlaced.m2v",
                   ts = f.dir / "pal.ts", letterbox = f.dir / "letterbox.m2v";
    if (!makeClip(openEs, "720x576", "25", 50, "", "mpeg2video") ||
        !makeClip(closedEs, "720x576", "25", 40, "-flags +cgop", "mpeg2video") ||
        !makeClip(ntsc, "720x480", "30000/1001", 45, "-flags +ilme+ildct -top 1", "vob") ||
        !makeClip(interlaced, "720x576", "25", 40, "-flags +cgop+ilme+ildct -top 1",
                  "mpeg2video") ||
        !makeClip(ts, "720x576", "25", 40, "", "mpegts") ||
        // Bars of 72 lines above and below and 16 columns left and right.
        !makeClip(letterbox, "720x576", "25", 30, "", "mpeg2video",
                  ",scale=688:432,pad=720:576:16:72:black")) {
        f.failure = "ffmpeg could not make the clips";
        return;
    }
    f.palOpenCount = ffprobeCount(openEs.string());
    f.palClosedCount = ffprobeCount(closedEs.string());
    f.pulldownPictures = ffprobeCount(interlaced.string());
    f.ntscCount = ffprobeCount(ntsc.string());
    f.transportCount = ffprobeCount(ts.string());

    const std::string es = readFile(openEs);
    // The same stream in two files, cut in the middle of a picture.
    const fs::path part1 = f.dir / "split_1.m2v", part2 = f.dir / "split_2.m2v";
    writeFile(part1, es.substr(0, es.size() * 3 / 7));
    writeFile(part2, es.substr(es.size() * 3 / 7));
    // An I picture inside a GOP: the third GOP loses its sequence and GOP headers, so its
    // I picture simply follows the second GOP's pictures.
    const auto sequences = startCodes(es, 0xb3);
    const auto pictures = startCodes(es, 0x00);
    if (sequences.size() < 4) {
        f.failure = "the clip has too few GOPs";
        return;
    }
    const size_t cutFrom = sequences[2];
    const size_t cutTo = *std::upper_bound(pictures.begin(), pictures.end(), cutFrom);
    const fs::path extra = f.dir / "extra_i.m2v";
    writeFile(extra, es.substr(0, cutFrom) + es.substr(cutTo));
    f.extraICount = ffprobeCount(extra.string());
    // A stream that starts with an open GOP: its two leading B pictures can never be decoded.
    const fs::path openStart = f.dir / "open_start.m2v";
    writeFile(openStart, es.substr(sequences[1]));
    f.openStartCount = ffprobeCount(openStart.string());
    const fs::path pulldown = f.dir / "pulldown.m2v";
    writeFile(pulldown, withPulldown(readFile(interlaced)));
    const fs::path text = f.dir / "text.m2v";
    writeFile(text, std::string(20000, 'x'));

    struct Job {
        std::vector<fs::path> inputs;
        std::string* d2v;
        const char* name;
    };
    const std::vector<Job> jobs = {
        {{openEs}, &f.palOpen, "pal_open.d2v"},
        {{closedEs}, &f.palClosed, "pal_closed.d2v"},
        {{ntsc}, &f.ntscProgram, "ntsc.d2v"},
        {{part1, part2}, &f.split, "split.d2v"},
        {{extra}, &f.extraI, "extra_i.d2v"},
        {{pulldown}, &f.pulldown, "pulldown.d2v"},
        {{ts}, &f.transport, "pal_ts.d2v"},
        {{letterbox}, &f.letterbox, "letterbox.d2v"},
        {{openStart}, &f.openStart, "open_start.d2v"},
    };
    for (const Job& job : jobs) {
        *job.d2v = (f.dir / job.name).string();
        if (!index(job.inputs, *job.d2v)) {
            f.failure = std::string("tavelkin-index failed on ") + job.name;
            return;
        }
    }
    // A project whose source is not MPEG video: the closed clip's project pointed at text.
    std::string project = readFile(f.palClosed);
    const size_t at = project.find(closedEs.string());
    if (at != std::string::npos) project.replace(at, closedEs.string().size(), text.string());
    f.notMpeg = (f.dir / "not_mpeg.d2v").string();
    writeFile(f.notMpeg, project);
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        lib.handle = platform::DynamicLibrary(DGDECODE_LIBRARY);
        ASSERT_TRUE(lib.handle.isLoaded()) << DGDECODE_LIBRARY;
        ASSERT_TRUE(dgdecodeFillApi(lib.api, lib.handle));
        // This library has every entry point, the optional ones too.
        ASSERT_TRUE(lib.api.getFrame && lib.api.getRGBFrames && lib.api.getLastErrorText);
        fixture = new Fixture;
        makeFixture(*fixture);
    }
    void TearDown() override {
        if (lib.api.closeVideo) lib.api.closeVideo();
        if (fixture && !fixture->dir.empty()) {
            std::error_code ignored;
            fs::remove_all(fixture->dir, ignored);
        }
        delete fixture;
        fixture = nullptr;
        lib.handle.reset();
    }
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new Environment);

// What getLastErrorText gives, read whole.
std::string lastError() {
    const int32_t length = lib.api.getLastErrorText(nullptr, 0);
    std::string text(static_cast<size_t>(length) + 1, '?');
    EXPECT_EQ(lib.api.getLastErrorText(&text[0], length + 1), length);
    EXPECT_EQ(text.back(), '\0');
    text.pop_back();
    return text;
}

// The number drawn into an RGB frame of width `width`.
int frameNumber(const unsigned char* rgb, int width, int xOffset = 0, int yOffset = 0) {
    int number = 0;
    for (int bit = 0; bit < 10; ++bit) {
        const unsigned char* pixel = rgb + ((96 - yOffset) * width + bit * 72 + 28 - xOffset) * 3;
        if (pixel[1] > 128) number |= 1 << bit;
    }
    return number;
}

// Frames asked for at once, as getRGBFrames writes them into the caller's buffers.
struct Batch {
    std::vector<std::vector<unsigned char>> buffers;
    int32_t written = 0;
};

Batch rgbFrames(const ClipRecord& clip, const std::vector<int32_t>& frames) {
    Batch batch;
    std::vector<unsigned char*> pictures;
    for (size_t i = 0; i < frames.size(); ++i) {
        batch.buffers.emplace_back(static_cast<size_t>(clip.width) * clip.height * 3);
        pictures.push_back(batch.buffers.back().data());
    }
    batch.written =
        lib.api.getRGBFrames(frames.data(), static_cast<int32_t>(frames.size()), pictures.data());
    return batch;
}

class Decoder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(fixture, nullptr);
        ASSERT_EQ(fixture->failure, "");
    }
    void TearDown() override { lib.api.closeVideo(); }

    // Opens `d2v`; fails the test when the library refuses it.
    const ClipRecord& open(const std::string& d2v) {
        const ClipRecord* record = lib.api.openMPEG2Source(d2v.c_str());
        if (!record) throw std::runtime_error("openMPEG2Source refused " + d2v);
        return *record;
    }

    // Fetches `frames` in the given order and checks each shows its expected number.
    void expectFrames(const std::string& d2v, const std::vector<int>& frames,
                      const std::vector<int>& expected) {
        const ClipRecord& clip = open(d2v);
        for (size_t i = 0; i < frames.size(); ++i) {
            const unsigned char* rgb = lib.api.getRGBFrame(frames[i]);
            ASSERT_NE(rgb, nullptr) << d2v << " frame " << frames[i];
            EXPECT_EQ(frameNumber(rgb, clip.width), expected[i]) << d2v << " frame " << frames[i];
        }
    }
};

std::vector<int> range(int count) {
    std::vector<int> frames(static_cast<size_t>(count));
    std::iota(frames.begin(), frames.end(), 0);
    return frames;
}

// Which entry points a caller can do without is decided in one place: a library that
// lacks any of the three the program calls is not bound at all, one that lacks an optional
// entry point is bound with that entry null.
TEST(DgDecodeApi, BindsALibraryThatHasTheEntryPointsTheProgramCalls) {
    struct Exports {
        std::vector<std::string> names;
        void* symbol(const char* name) const {
            const auto at = std::find(names.begin(), names.end(), name);
            return at == names.end() ? nullptr : reinterpret_cast<void*>(at - names.begin() + 1);
        }
    };
    const std::vector<std::string> all = {"openMPEG2Source", "closeVideo",   "getRGBFrame",
                                          "getFrame",        "getRGBFrames", "getLastErrorText"};
    for (const std::string& missing : all) {
        Exports exports;
        for (const std::string& name : all)
            if (name != missing) exports.names.push_back(name);
        DgDecodeApi api{};
        const bool bound = dgdecodeFillApi(api, exports);
        const bool required =
            missing == "openMPEG2Source" || missing == "closeVideo" || missing == "getRGBFrame";
        EXPECT_EQ(bound, !required) << missing;
        const void* entries[] = {reinterpret_cast<void*>(api.openMPEG2Source),
                                 reinterpret_cast<void*>(api.closeVideo),
                                 reinterpret_cast<void*>(api.getRGBFrame),
                                 reinterpret_cast<void*>(api.getFrame),
                                 reinterpret_cast<void*>(api.getRGBFrames),
                                 reinterpret_cast<void*>(api.getLastErrorText)};
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(entries[i] != nullptr, bound && all[i] != missing)
                << missing << " " << all[i];
        }
    }
}

TEST_F(Decoder, ReportsSizeRateAndTheFrameCountFfprobeFinds) {
    struct Case {
        std::string d2v;
        int width, height, num, den, frames;
    };
    const Fixture& f = *fixture;
    const std::vector<Case> cases = {
        {f.palOpen, 720, 576, 25, 1, f.palOpenCount},
        {f.palClosed, 720, 576, 25, 1, f.palClosedCount},
        {f.ntscProgram, 720, 480, 30000, 1001, f.ntscCount},
        {f.transport, 720, 576, 25, 1, f.transportCount},
        {f.split, 720, 576, 25, 1, f.palOpenCount},
        {f.extraI, 720, 576, 25, 1, f.extraICount},
        // ffprobe drops the two undecodable leading pictures; the clip counts them.
        {f.openStart, 720, 576, 25, 1, f.openStartCount + 2},
    };
    for (const Case& c : cases) {
        const ClipRecord& clip = open(c.d2v);
        EXPECT_EQ(clip.width, c.width) << c.d2v;
        EXPECT_EQ(clip.height, c.height) << c.d2v;
        EXPECT_EQ(clip.frameRateNumerator, c.num) << c.d2v;
        EXPECT_EQ(clip.frameRateDenominator, c.den) << c.d2v;
        EXPECT_EQ(clip.lastFrame + 1, c.frames) << c.d2v;
        EXPECT_GT(c.frames, 30) << c.d2v;
    }
}

TEST_F(Decoder, EveryFrameIsRightInAnyOrder) {
    const Fixture& f = *fixture;
    struct Case {
        std::string d2v;
        int count;
    };
    const std::vector<Case> cases = {{f.palOpen, f.palOpenCount},  {f.palClosed, f.palClosedCount},
                                     {f.ntscProgram, f.ntscCount}, {f.transport, f.transportCount},
                                     {f.split, f.palOpenCount},    {f.extraI, f.extraICount}};
    std::mt19937 random(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d2v);
        const std::vector<int> forward = range(c.count);
        std::vector<int> shuffled = forward;
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        std::vector<int> backward(forward.rbegin(), forward.rend());
        expectFrames(c.d2v, forward, forward);
        expectFrames(c.d2v, shuffled, shuffled);
        expectFrames(c.d2v, backward, backward);
    }
}

TEST_F(Decoder, ServesTheFirstGoodFrameForUndecodableLeadingPictures) {
    // The stream starts two B pictures before its I picture, whose number is 12.
    const int count = fixture->openStartCount + 2;
    std::vector<int> expected = {12, 12};
    for (int frame = 2; frame < count; ++frame) expected.push_back(frame + 10);
    std::vector<int> order = range(count);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<int> shuffledExpected;
    for (int frame : order) shuffledExpected.push_back(expected[static_cast<size_t>(frame)]);
    expectFrames(fixture->openStart, range(count), expected);
    expectFrames(fixture->openStart, order, shuffledExpected);
}

TEST_F(Decoder, ClampsFrameNumbersToTheClip) {
    const int last = fixture->palOpenCount - 1;
    expectFrames(fixture->palOpen, {-1, -1000000, last + 1, 2147483647, last, 0},
                 {0, 0, last, last, last, 0});
}

TEST_F(Decoder, DeliversCroppedRgbAndYuvFrames) {
    const ClipRecord& whole = open(fixture->palClosed);
    const int w = whole.width, h = whole.height;
    const int frame = 17;
    const unsigned char* rgb = lib.api.getRGBFrame(frame);
    ASSERT_NE(rgb, nullptr);
    const std::vector<unsigned char> full(rgb, rgb + static_cast<size_t>(w) * h * 3);
    const unsigned char* yuv = lib.api.getFrame(frame);
    ASSERT_NE(yuv, nullptr);
    const std::vector<unsigned char> fullY(yuv, yuv + static_cast<size_t>(w) * h);
    // PC scale: studio black and white become 0 and 255.
    EXPECT_EQ(frameNumber(full.data(), w), frame);
    EXPECT_GE(full[(96 * w + 28) * 3], 250);  // bit 0 of 17 is set
    EXPECT_LE(full[(96 * w + 100) * 3], 5);   // bit 1 is not
    EXPECT_NEAR(fullY[96 * w + 28], 235, 4);  // YUV keeps studio levels
    EXPECT_NEAR(fullY[96 * w + 100], 16, 4);

    // The same project with clipping and TV scale.
    std::string project = readFile(fixture->palClosed);
    const size_t at = project.find("Clipping=0,0,0,0");
    ASSERT_NE(at, std::string::npos);
    project.replace(at, 16, "Clipping=7,16,32,63");
    const size_t scale = project.find("YUVRGB_Scale=1");
    ASSERT_NE(scale, std::string::npos);
    project.replace(scale, 14, "YUVRGB_Scale=0");
    const fs::path clipped = fixture->dir / "clipped.d2v";
    writeFile(clipped, project);
    const ClipRecord& clip = open(clipped.string());
    ASSERT_EQ(clip.width, 720 - 7 - 16);
    ASSERT_EQ(clip.height, 576 - 32 - 63);
    const unsigned char* cut = lib.api.getRGBFrame(frame);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(frameNumber(cut, clip.width, 7, 32), frame);
    EXPECT_NEAR(cut[((96 - 32) * clip.width + 28 - 7) * 3], 235, 6);  // TV scale keeps levels
    EXPECT_NEAR(cut[((96 - 32) * clip.width + 100 - 7) * 3], 16, 6);
    const unsigned char* cutYuv = lib.api.getFrame(frame);
    ASSERT_NE(cutYuv, nullptr);
    for (int y = 0; y < clip.height; y += 37)
        for (int x = 0; x < clip.width; x += 11)
            ASSERT_EQ(cutYuv[y * clip.width + x], fullY[(y + 32) * w + x + 7]) << x << "," << y;
    // The chroma planes follow the luma plane at their documented size.
    const size_t chroma = static_cast<size_t>((clip.width + 1) / 2) * ((clip.height + 1) / 2);
    const unsigned char* u = cutYuv + static_cast<size_t>(clip.width) * clip.height;
    EXPECT_NEAR(u[0], 128, 3);
    EXPECT_NEAR(u[2 * chroma - 1], 128, 3);
}

// Every pixel of a clipped frame is the pixel of the whole frame under it, whatever the
// width left: the converter once left the last pixels of each row unwritten where the
// width was not a multiple of 8, and the caller read back whatever its buffer held.
TEST_F(Decoder, AClippedFrameIsTheWholeFramesWindow) {
    const ClipRecord& whole = open(fixture->palClosed);
    const int w = whole.width;
    const int frame = 17;
    const unsigned char* rgb = lib.api.getRGBFrame(frame);
    ASSERT_NE(rgb, nullptr);
    const std::vector<unsigned char> full(rgb, rgb + static_cast<size_t>(w) * whole.height * 3);
    const std::string project = readFile(fixture->palClosed);
    struct Clipping {
        int left, right, top, bottom;
    };
    for (const Clipping c : {Clipping{0, 10, 0, 0}, Clipping{2, 4, 0, 2}, Clipping{0, 12, 2, 0},
                             Clipping{7, 16, 32, 63}, Clipping{0, 16, 0, 0}}) {
        const std::string clipping = "Clipping=" + std::to_string(c.left) + "," +
                                     std::to_string(c.right) + "," + std::to_string(c.top) + "," +
                                     std::to_string(c.bottom);
        SCOPED_TRACE(clipping);
        std::string text = project;
        text.replace(text.find("Clipping=0,0,0,0"), 16, clipping);
        const fs::path clipped = fixture->dir / "window.d2v";
        writeFile(clipped, text);
        const ClipRecord& clip = open(clipped.string());
        ASSERT_EQ(clip.width, w - c.left - c.right);
        // Bytes the library leaves unwritten show as this pattern.
        std::vector<unsigned char> cut(static_cast<size_t>(clip.width) * clip.height * 3, 0xa5);
        unsigned char* pictures[1] = {cut.data()};
        ASSERT_EQ(lib.api.getRGBFrames(&frame, 1, pictures), 1);
        for (int y = 0; y < clip.height; ++y) {
            const auto from = full.begin() + (static_cast<ptrdiff_t>(y + c.top) * w + c.left) * 3;
            ASSERT_TRUE(std::equal(from, from + clip.width * 3,
                                   cut.begin() + static_cast<ptrdiff_t>(y) * clip.width * 3))
                << "row " << y;
        }
    }
}

TEST_F(Decoder, NothingIsDeliveredWithoutAnOpenClip) {
    EXPECT_EQ(lib.api.getRGBFrame(0), nullptr);
    EXPECT_EQ(lib.api.getFrame(0), nullptr);
    open(fixture->palClosed);
    EXPECT_NE(lib.api.getRGBFrame(0), nullptr);
    lib.api.closeVideo();
    EXPECT_EQ(lib.api.getRGBFrame(0), nullptr);
    lib.api.closeVideo();  // closing twice is harmless
    EXPECT_EQ(lib.api.openMPEG2Source(nullptr), nullptr);
}

// The field-exact frame mapping of 3:2 material: with pulldown honoured some frames weave
// the fields of two pictures (row 96 is a top-field row, row 97 a bottom-field row), with
// film forced or pulldown ignored every frame is one whole picture.
TEST_F(Decoder, MapsPulldownFieldsToFrames) {
    const int pictures = fixture->pulldownPictures;
    // The fields in display order, paired into frames.
    std::vector<std::pair<int, int>> woven;    // (top picture, bottom picture)
    std::vector<std::pair<int, bool>> fields;  // (picture, is top)
    for (int p = 0; p < pictures; ++p) {
        const bool tff = p % 4 == 0 || p % 4 == 3, rff = p % 4 == 0 || p % 4 == 2;
        fields.push_back({p, tff});
        fields.push_back({p, !tff});
        if (rff) fields.push_back({p, tff});
    }
    for (size_t i = 0; i + 1 < fields.size(); i += 2) {
        ASSERT_NE(fields[i].second, fields[i + 1].second);
        woven.push_back(fields[i].second ? std::make_pair(fields[i].first, fields[i + 1].first)
                                         : std::make_pair(fields[i + 1].first, fields[i].first));
    }
    std::string project = readFile(fixture->pulldown);
    for (int operation : {0, 1, 2}) {
        const size_t at = project.find("Field_Operation=");
        ASSERT_NE(at, std::string::npos);
        project[at + 16] = static_cast<char>('0' + operation);
        const fs::path path = fixture->dir / "pulldown_op.d2v";
        writeFile(path, project);
        const ClipRecord& clip = open(path.string());
        const int count = operation == 0 ? static_cast<int>(woven.size()) : pictures;
        ASSERT_EQ(clip.lastFrame + 1, count) << "Field_Operation " << operation;
        std::vector<int> order = range(count);
        std::shuffle(order.begin(), order.end(), std::mt19937(operation));
        for (int frame : order) {
            const unsigned char* rgb = lib.api.getRGBFrame(frame);
            ASSERT_NE(rgb, nullptr) << "Field_Operation " << operation << " frame " << frame;
            const int top = frameNumber(rgb, clip.width),
                      bottom = frameNumber(rgb, clip.width, 0, -1);
            const auto expected =
                operation == 0 ? woven[static_cast<size_t>(frame)] : std::make_pair(frame, frame);
            EXPECT_EQ(std::make_pair(top, bottom), expected)
                << "Field_Operation " << operation << " frame " << frame;
        }
    }
}

// getRGBFrames gives, byte for byte, what getRGBFrame gives for each frame: the samples of
// the border detection, runs of neighbours, any order, repeats and numbers outside the clip.
TEST_F(Decoder, ManyFramesAtOnceAreTheFramesOfOneAtATime) {
    const Fixture& f = *fixture;
    // The open PAL clip with Clipping of odd sizes and TV scale.
    std::string project = readFile(f.palOpen);
    project.replace(project.find("Clipping=0,0,0,0"), 16, "Clipping=7,16,33,63");
    project.replace(project.find("YUVRGB_Scale=1"), 14, "YUVRGB_Scale=0");
    const fs::path clipped = f.dir / "batch_clipped.d2v";
    writeFile(clipped, project);
    const std::vector<std::string> clips = {f.palOpen,   f.palClosed, f.ntscProgram,
                                            f.transport, f.split,     f.extraI,
                                            f.openStart, f.pulldown,  clipped.string()};
    for (const std::string& d2v : clips) {
        SCOPED_TRACE(d2v);
        const ClipRecord clip = open(d2v);
        const int32_t last = clip.lastFrame;
        std::vector<int32_t> all(static_cast<size_t>(last) + 1);
        std::iota(all.begin(), all.end(), 0);
        std::shuffle(all.begin(), all.end(), std::mt19937(11));
        std::vector<std::vector<int32_t>> lists = {
            {},  // the 15 samples of the border detection
            {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
            {last, 0, last / 2, last / 2, -5, last + 100, 1},
            {all.begin(), all.begin() + std::min<size_t>(all.size(), 24)},
        };
        for (int i = 1; i <= 15; ++i) lists[0].push_back(last / 16 * i);
        for (const std::vector<int32_t>& frames : lists) {
            const Batch batch = rgbFrames(clip, frames);
            ASSERT_EQ(batch.written, static_cast<int32_t>(frames.size()));
            for (size_t i = 0; i < frames.size(); ++i) {
                const unsigned char* one = lib.api.getRGBFrame(frames[i]);
                ASSERT_NE(one, nullptr) << "frame " << frames[i];
                EXPECT_TRUE(std::equal(batch.buffers[i].begin(), batch.buffers[i].end(), one))
                    << "frame " << frames[i];
            }
        }
    }
}

// The count written stops before the first frame that cannot be decoded; the frames before
// it are right. Nothing is written without a clip or with arguments that make no sense.
TEST_F(Decoder, ManyFramesAtOnceStopCountingAtTheFirstFrameNotDecoded) {
    const std::string es = readFile(fixture->dir / "pal_open.m2v");
    std::string text = readFile(fixture->palOpen);
    const std::string source = (fixture->dir / "pal_open.m2v").string();
    const fs::path damaged = fixture->dir / "batch_cut.m2v";
    writeFile(damaged, es.substr(0, es.size() / 2));
    text.replace(text.find(source), source.size(), damaged.string());
    const fs::path d2v = fixture->dir / "batch_cut.d2v";
    writeFile(d2v, text);

    const ClipRecord clip = open(d2v.string());
    const int32_t last = clip.lastFrame;
    // A frame that cannot be decoded leaves the decoder ready for the frames after it,
    // also those near the one served before it.
    ASSERT_NE(lib.api.getRGBFrame(3), nullptr);
    ASSERT_EQ(lib.api.getRGBFrame(last), nullptr) << "the end of the clip is cut off";
    EXPECT_NE(lastError(), "") << "a frame that cannot be decoded gives its reason";
    const unsigned char* seven = lib.api.getRGBFrame(7);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(lastError(), "");
    EXPECT_EQ(frameNumber(seven, clip.width), 7);
    const std::vector<int32_t> frames = {5, 0, 11, 9, last, 2, last - 1, 1};
    const Batch batch = rgbFrames(clip, frames);
    EXPECT_EQ(batch.written, 4);
    EXPECT_NE(lastError(), "") << "the reason for the fifth frame";
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(frameNumber(batch.buffers[static_cast<size_t>(i)].data(), clip.width),
                  frames[static_cast<size_t>(i)]);
    EXPECT_EQ(rgbFrames(clip, {last - 1, 3}).written, 0);
    EXPECT_EQ(rgbFrames(clip, {7}).written, 1);

    std::vector<unsigned char> buffer(static_cast<size_t>(clip.width) * clip.height * 3);
    unsigned char* pictures[2] = {buffer.data(), nullptr};
    const int32_t two[2] = {1, 2};
    EXPECT_EQ(lib.api.getRGBFrames(two, 2, pictures), 0) << "a null buffer";
    EXPECT_EQ(lib.api.getRGBFrames(nullptr, 1, pictures), 0);
    EXPECT_EQ(lib.api.getRGBFrames(two, 1, nullptr), 0);
    EXPECT_EQ(lib.api.getRGBFrames(two, 0, pictures), 0);
    EXPECT_EQ(lib.api.getRGBFrames(two, -3, pictures), 0);
    lib.api.closeVideo();
    EXPECT_EQ(lib.api.getRGBFrames(two, 1, pictures), 0) << "no clip open";
}

class QuietNotifier : public Notifier {
public:
    void information(const std::string&, const std::string&) override {}
};

// The engine's border detection, through this library, finds the bars the clip was made
// with: 72 black lines above and below, 16 black columns left and right.
TEST_F(Decoder, LetterboxedClipGivesItsBarsToBorderDetection) {
    // The engine keeps config.ini in the working folder: let it be the fixture's.
    const fs::path previous = fs::current_path();
    fs::current_path(fixture->dir);
    struct Restore {
        fs::path path;
        ~Restore() { fs::current_path(path); }
    } restore{previous};
    QuietNotifier notifier;
    JobEngine engine(notifier, DGDECODE_LIBRARY);
    engine.openClip(fixture->letterbox);
    EXPECT_EQ(engine.getClipWidth(), 720);
    EXPECT_EQ(engine.getClipHeight(), 576);
    EXPECT_EQ(engine.getClipLastFrame(), 29);
    const CropRect crop = engine.detectBorders();
    // Margins 72 and 16 grow by one line each before the rounding to even numbers.
    EXPECT_EQ(crop, (CropRect{16, 72, 686, 430}))
        << crop.left << "," << crop.top << "," << crop.width << "," << crop.height;
    engine.close();
}

// Writes a project for the closed PAL clip with the given settings and data lines.
std::string handProject(const std::string& settings, const std::string& data) {
    const std::string source = (fixture->dir / "pal_closed.m2v").string();
    return "DGIndexProjectFile16\r\n1\r\n" + source +
           "\r\n\r\nStream_Type=0\r\nMPEG_Type=2\r\niDCT_Algorithm=6\r\nYUVRGB_Scale=1\r\n"
           "Luminance_Filter=0,0\r\nClipping=0,0,0,0\r\nAspect_Ratio=4:3\r\n"
           "Picture_Size=720x576\r\nFrame_Rate=25000 (25/1)\r\nLocation=0,0,0,0\r\n" +
           settings + "\r\n\r\n" + data + "\r\n\r\nFINISHED  100.00% VIDEO\r\n";
}

TEST_F(Decoder, CountsFramesByFieldOperation) {
    // 3:2 pulldown, TFF*2+RFF running 3 0 1 2: four pictures give ten fields.
    const std::string film = "d00 5 0 0 0 0 0 d3 f0 f1 e2 f3 f0 f1 e2 ff";
    const std::string interlaced15 =
        "d00 5 0 0 0 0 0 b2 b2 92 b2 b2 a2 b2 b2 a2 b2 b2 a2 b2 b2 a2 ff";
    struct Case {
        const char* name;
        int fieldOperation;
        std::string data;
        int frames;
    };
    const std::vector<Case> cases = {
        {"PAL, honour", 0, interlaced15, 15},
        {"PAL, ignore", 2, interlaced15, 15},
        {"PAL, force film drops 1 in 5 once locked", 1, interlaced15, 12},
        {"3:2, honour", 0, film, 10},
        {"3:2, force film", 1, film, 8},
        {"3:2, ignore", 2, film, 8},
        {"odd field dropped", 0, "d00 5 0 0 0 0 0 d3 e2 ff", 2},
        {"progressive sequence repeats frames", 0, "f00 5 0 0 0 0 0 d3 f1 f0 e2 ff", 7},
        {"progressive sequence, ignore", 2, "f00 5 0 0 0 0 0 d3 f1 f0 e2 ff", 4},
        {"mixed lines", 0, "f00 5 0 0 0 0 0 d3 f1\r\nd00 5 0 9 0 0 0 d3 f0 f1 ff", 5 + 4},
        {"open first GOP counts leading pictures", 0,
         "900 5 0 0 0 0 0 32 32 92 b2 b2 a2\r\n900 5 0 9 0 0 0 32 32 92 ff", 9},
        {"leading pictures under force film", 1, "900 5 0 0 0 0 0 32 32 92 b2 ff", 3},
    };
    for (const Case& c : cases) {
        const fs::path path = fixture->dir / "count.d2v";
        writeFile(path, handProject("Field_Operation=" + std::to_string(c.fieldOperation), c.data));
        const ClipRecord* clip = lib.api.openMPEG2Source(path.string().c_str());
        ASSERT_NE(clip, nullptr) << c.name;
        EXPECT_EQ(clip->lastFrame + 1, c.frames) << c.name;
    }
}

// Why the frame source's core refuses the project at `path`; empty when it opens it.
std::string refusal(const std::string& path) {
    try {
        framesource::Spares spares;
        framesource::Clip clip(path, spares);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The closed PAL project with the first `from` replaced by `to`.
std::string palClosedWith(const std::string& from, const std::string& to) {
    std::string text = readFile(fixture->palClosed);
    const size_t at = text.find(from);
    if (at == std::string::npos) return std::string("replace target missing: ") + from;
    return text.replace(at, from.size(), to);
}

// The closed PAL project up to `more` bytes after the first `at`.
std::string palClosedCut(const std::string& at, size_t more) {
    const std::string good = readFile(fixture->palClosed);
    return good.substr(0, good.find(at) + more);
}

const char* const kDataStart = "\r\n\r\nf00";  // end of the settings, first data line

// `text` as a project file of the test; its path.
std::string brokenProject(const std::string& text) {
    const std::string path = (fixture->dir / "broken.d2v").string();
    writeFile(path, text);
    return path;
}

std::string palSource() {
    return (fixture->dir / "pal_closed.m2v").string();
}

// A project the frame source must refuse, and part of the reason it gives. `path` makes
// the file when the test runs (the clips are made then) and gives its path.
struct BrokenProject {
    const char* name;
    const char* reason;
    std::string (*path)();
};

void PrintTo(const BrokenProject& c, std::ostream* out) {
    *out << c.name;
}

const BrokenProject kBrokenProjects[] = {
    {"missing project file", "cannot open", [] { return (fixture->dir / "missing.d2v").string(); }},
    {"a folder", "not a project file", [] { return fixture->dir.string(); }},
    // Refused at once: opening it would wait for a writer.
    {"a named pipe", "not a regular file",
     [] {
         const std::string pipe = (fixture->dir / "pipe.d2v").string();
         std::filesystem::remove(pipe);
         if (!testsupport::makeNamedPipe(pipe)) ADD_FAILURE() << "cannot make " << pipe;
         return pipe;
     }},
    {"empty file", "ends before the version line", [] { return brokenProject(""); }},
    {"binary garbage", "no DGIndexProjectFile version line",
     [] { return brokenProject(std::string("\x00\x01\xff\xfe garbage\n\n\n", 16)); }},
    {"truncated in the settings", "ends before the end of the settings",
     [] { return brokenProject(palClosedCut("Field_Operation", 0)); }},
    {"truncated in a data line", "needs 7 fields",
     [] { return brokenProject(palClosedCut(kDataStart, std::strlen(kDataStart) + 9)); }},
    {"no data lines", "has no data lines",
     [] { return brokenProject(palClosedCut(kDataStart, 4)); }},
    {"garbled data line", "bad position \"zz\"",
     [] { return brokenProject(palClosedWith("\r\nf00 5 0 0 ", "\r\nf00 5 0 zz ")); }},
    {"file index beyond the list", "file index 3 is beyond",
     [] { return brokenProject(palClosedWith("\r\nf00 5 0 0 ", "\r\nf00 5 3 0 ")); }},
    {"version 42", "version 42",
     [] { return brokenProject(palClosedWith("DGIndexProjectFile16", "DGIndexProjectFile42")); }},
    {"missing source", "file not found",
     [] { return brokenProject(palClosedWith(palSource(), palSource() + ".gone")); }},
    {"Windows drive path", "Windows drive or network path",
     [] { return brokenProject(palClosedWith(palSource(), "C:\\video\\pal_closed.m2v")); }},
    {"Picture_Size disagrees with the stream", "does not match the stream's 720x576",
     [] { return brokenProject(palClosedWith("720x576", "704x576")); }},
    {"Clipping eats the picture", "Clipping leaves no picture",
     [] { return brokenProject(palClosedWith("Clipping=0,0,0,0", "Clipping=360,360,0,0")); }},
    {"transport stream without PIDs", "needs MPEG2_Transport_PID",
     [] { return brokenProject(palClosedWith("Stream_Type=0", "Stream_Type=2")); }},
    {"source is not MPEG video", "does not start with MPEG video",
     [] { return brokenProject(readFile(fixture->notMpeg)); }},
    {"elementary stream read as PVA", "PVA streams cannot be read",
     [] { return brokenProject(palClosedWith("Stream_Type=0", "Stream_Type=3")); }},
};

class DecoderRefusal : public Decoder, public ::testing::WithParamInterface<BrokenProject> {};

TEST_P(DecoderRefusal, GivesItsReasonThroughTheCoreAndTheCBoundary) {
    const BrokenProject& c = GetParam();
    const std::string path = c.path();
    EXPECT_NE(refusal(path).find(c.reason), std::string::npos) << c.name << ": " << refusal(path);
    EXPECT_EQ(lib.api.openMPEG2Source(path.c_str()), nullptr) << c.name;
    // The caller gets the same reason through the C boundary.
    EXPECT_NE(lastError().find(c.reason), std::string::npos) << c.name << ": " << lastError();
    EXPECT_EQ(lib.api.getRGBFrame(0), nullptr) << c.name;
}

INSTANTIATE_TEST_SUITE_P(BrokenProjects, DecoderRefusal, ::testing::ValuesIn(kBrokenProjects),
                         [](const ::testing::TestParamInfo<BrokenProject>& info) {
                             std::string name;
                             for (const char* ch = info.param.name; *ch; ++ch)
                                 name += std::isalnum(static_cast<unsigned char>(*ch)) ? *ch : '_';
                             return name;
                         });

TEST_F(Decoder, RefusalNamesItsProjectAndFitsTheCallersBuffer) {
    // A damaged line is named with its project, since the caller may have several.
    const std::string broken = brokenProject(palClosedWith("\r\nf00 5 0 0 ", "\r\nf00 5 0 zz "));
    EXPECT_EQ(lib.api.openMPEG2Source(broken.c_str()), nullptr);
    EXPECT_EQ(lastError().rfind(broken + ": line ", 0), 0u) << lastError();
    // Too small a buffer gets the start of the text, ended; the length is the whole text's.
    char start[6];
    EXPECT_EQ(lib.api.getLastErrorText(start, sizeof start),
              static_cast<int32_t>(lastError().size()));
    EXPECT_EQ(std::string(start), lastError().substr(0, 5));
    // A failed open leaves no clip behind, and the library still opens good projects; a
    // call that succeeds leaves no reason behind.
    EXPECT_NE(lib.api.openMPEG2Source(fixture->palClosed.c_str()), nullptr);
    EXPECT_EQ(lastError(), "");
}

// `project` with field `field` (0 = info, 2 = file, 3 = position, 4 = skip) of data line
// `line` (0 = the first) set to `value`.
std::string withDataField(const std::string& project, size_t line, int field,
                          const std::string& value) {
    size_t at = project.find("\r\n\r\n", project.find("Location=")) + 4;
    for (size_t l = 0; l < line; ++l) at = project.find("\r\n", at) + 2;
    for (int f = 0; f < field; ++f) at = project.find(' ', at) + 1;
    std::string edited = project;
    return edited.replace(at, project.find(' ', at) - at, value);
}

// Field `field` of data line `line`, as written.
std::string dataField(const std::string& project, size_t line, int field) {
    const std::string marked = withDataField(project, line, field, "@");
    const size_t at = marked.find('@');
    return project.substr(at, project.find(' ', at) - at);
}

// Pictures are numbered by counting from a line's start, so a line must start after the
// one before it. Lines sharing a position pass over the I pictures of the ones before.
TEST_F(Decoder, ServesOrRefusesLinesByWhereTheyStart) {
    const std::string closed = readFile(fixture->palClosed), split = readFile(fixture->split);
    const std::string first = dataField(closed, 0, 3), second = dataField(closed, 1, 3),
                      third = dataField(closed, 2, 3);
    struct Case {
        const char* name;
        std::string text;
        std::string reason;  // empty: served exactly
    };
    auto sharing = [&](const std::string& skip1, const std::string& skip2) {
        std::string text = withDataField(closed, 1, 3, first);
        text = withDataField(text, 1, 4, skip1);
        text = withDataField(text, 2, 3, first);
        return withDataField(text, 2, 4, skip2);
    };
    const std::vector<Case> cases = {
        {"positions swapped", withDataField(withDataField(closed, 1, 3, third), 2, 3, second),
         "data line 3 (file 0 position " + second + " skip 0) does not start after"},
        {"same position, no more I pictures passed", sharing("1", "1"), "data line 3"},
        {"same position, fewer I pictures passed", sharing("2", "1"), "data line 3"},
        {"back into the first file", "", "does not start after"},
        {"same position with skip counted", sharing("1", "2"), ""},
        // A current file says what to pass: lines at one place with skip 0 are a line
        // duplicated in place, whose pictures would be counted twice.
        {"same position, skip 0 on both", sharing("0", "0"),
         "data line 2 (file 0 position " + first + " skip 0) does not start after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = fixture->dir / "seek.d2v";
        std::string text = c.text;
        if (text.empty()) {
            // The split stream's last line said to be in its first file.
            size_t lines = 0;
            for (size_t at = split.find("\r\n\r\n", split.find("Location=")) + 4;
                 split.compare(at, 2, "\r\n") != 0; at = split.find("\r\n", at) + 2)
                ++lines;
            ASSERT_EQ(dataField(split, lines - 1, 2), "1");
            text = withDataField(split, lines - 1, 2, "0");
        }
        writeFile(path, text);
        const std::string why = refusal(path.string());
        if (!c.reason.empty()) {
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            EXPECT_EQ(lib.api.openMPEG2Source(path.string().c_str()), nullptr);
            continue;
        }
        EXPECT_EQ(why, "");
        std::vector<int> order = range(fixture->palClosedCount);
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        expectFrames(path.string(), order, order);
    }
}

// An index whose flags no longer match the stream: pictures counted into the wrong line,
// or types in the wrong order within a line. Such frames come back null, never as another
// frame's picture; the lines the damage does not touch are served as before.
TEST_F(Decoder, NeverServesAnotherPictureForADamagedIndex) {
    const std::string closed = readFile(fixture->palClosed);
    const std::string line1 = "0 0 d0 f0 f0 e0 f0 f0 e0 f0 f0 e0\r\n";
    ASSERT_NE(closed.find(line1), std::string::npos) << "unexpected GOP layout";
    auto edited = [&](const std::string& from, const std::string& to, size_t nth) {
        std::string text = closed;
        size_t at = text.find(from);
        for (size_t i = 0; i < nth; ++i) at = text.find(from, at + 1);
        return text.replace(at, from.size(), to);
    };
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a picture counted into the next line",
         edited(line1 + "f00 5 0 ", "0 0 d0 f0 f0 e0 f0 f0 e0 f0 f0\r\nf00 5 0 ", 0)
             .replace(closed.find(" d0", closed.find(line1) + line1.size()) - 3, 3, " e0 d0")},
        {"a picture counted into the line before",
         edited(line1 + "f00 5 0 ", "0 0 d0 f0 f0 e0 f0 f0 e0 f0 f0 e0 d0\r\nf00 5 0 ", 0)
             .replace(closed.find(" d0", closed.find(line1) + line1.size()) + 3, 3, "")},
        {"P before the B pictures it follows",
         edited(line1, "0 0 d0 e0 f0 f0 f0 f0 e0 f0 f0 e0\r\n", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = fixture->dir / "damaged_index.d2v";
        writeFile(path, c.text);
        const ClipRecord& clip = open(path.string());
        std::vector<int> order = range(clip.lastFrame + 1);
        std::shuffle(order.begin(), order.end(), std::mt19937(9));
        int served = 0;
        for (int frame : order) {
            const unsigned char* rgb = lib.api.getRGBFrame(frame);
            if (!rgb) continue;
            ++served;
            EXPECT_EQ(frameNumber(rgb, clip.width), frame);
        }
        for (int frame = 30; frame < 40; ++frame)
            EXPECT_NE(lib.api.getRGBFrame(frame), nullptr) << frame;
        EXPECT_GE(served, 10);
        // Asked for at once, the frames before the first one refused are right as well.
        const Batch batch = rgbFrames(clip, std::vector<int32_t>(order.begin(), order.end()));
        for (int32_t i = 0; i < batch.written; ++i)
            EXPECT_EQ(frameNumber(batch.buffers[static_cast<size_t>(i)].data(), clip.width),
                      order[static_cast<size_t>(i)]);
    }
}

// A source cut short or overwritten with garbage after indexing: frames in the intact
// part are still right, the others come back as null or as some picture, never a crash.
TEST_F(Decoder, DamagedSourcesGiveNullFramesNotCrashes) {
    const std::string es = readFile(fixture->dir / "pal_open.m2v");
    const std::string project = readFile(fixture->palOpen);
    const std::string source = (fixture->dir / "pal_open.m2v").string();
    std::string garbled = es;
    std::mt19937 random(3);
    for (size_t i = es.size() / 2; i < es.size(); i += 1 + random() % 64)
        garbled[i] = static_cast<char>(random());
    const int count = fixture->palOpenCount;
    struct Case {
        const char* name;
        std::string bytes;
        int mostFrames;  // the decoder may conceal garbage, but cannot make up missing data
    };
    const std::vector<Case> cases = {{"cut in half", es.substr(0, es.size() / 2), count - 1},
                                     {"second half garbled", garbled, count},
                                     {"only the first picture", es.substr(0, 4000), count - 1}};
    for (const Case& c : cases) {
        const fs::path damaged = fixture->dir / "damaged.m2v";
        writeFile(damaged, c.bytes);
        std::string text = project;
        text.replace(text.find(source), source.size(), damaged.string());
        const fs::path d2v = fixture->dir / "damaged.d2v";
        writeFile(d2v, text);
        const ClipRecord& clip = open(d2v.string());
        int delivered = 0;
        for (int frame : range(count)) {
            const unsigned char* rgb = lib.api.getRGBFrame(frame);
            if (!rgb) continue;
            ++delivered;
            if (frame < 12) {
                EXPECT_EQ(frameNumber(rgb, clip.width), frame) << c.name;
            }
        }
        EXPECT_GT(delivered, 0) << c.name;
        EXPECT_LE(delivered, c.mostFrames) << c.name;
    }
}

TEST_F(Decoder, ReadsTheSameIndexWithRelativePathsAndLfLineEnds) {
    std::string project = readFile(fixture->palClosed);
    const std::string source = (fixture->dir / "pal_closed.m2v").string();
    project.replace(project.find(source), source.size(), "sub\\..\\pal_closed.m2v");
    project.erase(std::remove(project.begin(), project.end(), '\r'), project.end());
    fs::create_directories(fixture->dir / "sub");
    const fs::path relative = fixture->dir / "relative.d2v";
    writeFile(relative, project);
    const std::vector<int> frames = {5, 0, 39, 12, 13};
    expectFrames(relative.string(), frames, frames);
}

TEST_F(Decoder, ReadsAShortProjectAfterALongOneAsItStands) {
    // Each open reads into what the one before left; the closed PAL project ended after
    // its first data line (its last flag, " ff" and the trailer) must not read on into that.
    const std::string whole = readFile(fixture->palClosed);
    const size_t first = whole.find(kDataStart) + 4;
    const std::string line = whole.substr(first, whole.find("\r\n", first) - first);
    const int pictures = static_cast<int>(std::count(line.begin(), line.end(), ' ')) - 6;
    const fs::path cut = fixture->dir / "first_line.d2v";
    // Cut there, without its end, it is refused: it would read as a shorter clip.
    writeFile(cut, whole.substr(0, first + line.size()));
    EXPECT_NE(refusal(cut.string()).find("cut short"), std::string::npos) << refusal(cut.string());
    writeFile(cut, whole.substr(0, first + line.size()) + " ff\r\n\r\nFINISHED  0.00% VIDEO\r\n");
    ASSERT_LT(pictures, fixture->palClosedCount);
    for (const std::string& path : {fixture->palClosed, cut.string(), fixture->palClosed}) {
        const int count = path == fixture->palClosed ? fixture->palClosedCount : pictures;
        EXPECT_EQ(open(path).lastFrame + 1, count) << path;
        expectFrames(path, {count - 1, 0, count / 2}, {count - 1, 0, count / 2});
    }
}

// What clips keep for each other changes no frame: clips opened one after another through
// one Spares (the text buffer, the line table, decoders, converters and picture pools of
// the clip before) give the frames of clips opened through one that keeps nothing. And
// nothing beyond its limit is kept.
TEST_F(Decoder, WhatClipsKeepForEachOtherChangesNoFrame) {
    const framesource::SpareLimits nothing{0, 0, 0, 0};
    framesource::Spares kept, plain(nothing);
    const Fixture& f = *fixture;
    for (const std::string& path : {f.palOpen, f.ntscProgram, f.palClosed, f.palOpen}) {
        framesource::Clip reused(path, kept), fresh(path, plain);
        const int32_t last = reused.record().lastFrame;
        ASSERT_EQ(last, fresh.record().lastFrame) << path;
        const size_t bytes =
            static_cast<size_t>(reused.record().width) * reused.record().height * 3;
        for (int32_t frame : {0, last / 2, last, 1}) {
            const uint8_t* const picture = reused.rgbFrame(frame);
            const std::vector<uint8_t> a(picture, picture + bytes);
            EXPECT_EQ(std::memcmp(a.data(), fresh.rgbFrame(frame), bytes), 0)
                << path << " frame " << frame;
        }
    }

    framesource::SpareLimits small;
    small.projectBytes = 64;
    framesource::Spares limited(small);
    std::string text(32, 'x'), large(4096, 'x');
    const char* const buffer = text.data();
    limited.keepText(std::move(text));
    EXPECT_EQ(limited.takeText().data(), buffer) << "a buffer within the limit is kept";
    limited.keepText(std::move(large));
    EXPECT_EQ(limited.takeText().capacity(), std::string().capacity()) << "one beyond it is not";
}

// The same index as the versions before 16 wrote it: no skip field, no exact frame rate
// (10 and 11), file lines with their length (10).
TEST_F(Decoder, ReadsOlderVersionsOfTheSameIndex) {
    const std::string current = readFile(fixture->palOpen);
    const std::string source = (fixture->dir / "pal_open.m2v").string();
    for (int version : {13, 11, 10}) {
        std::istringstream in(current);
        std::string out, line;
        bool data = false;
        int number = 0;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            ++number;
            if (number == 1) line = "DGIndexProjectFile" + std::to_string(version);
            if (line == source && version == 10) line = std::to_string(source.size()) + " " + line;
            if (line.rfind("Frame_Rate=", 0) == 0 && version < 13) line = "Frame_Rate=25000";
            if (line.rfind("Location=", 0) == 0) data = true;
            if (data && line.size() > 3 && line.rfind("Location=", 0) != 0 &&
                line.rfind("FINISHED", 0) != 0) {
                // Drop the fifth token, the skip count.
                size_t at = 0;
                for (int token = 0; token < 4; ++token) at = line.find(' ', at) + 1;
                line.erase(at, line.find(' ', at) - at + 1);
            }
            out += line + "\r\n";
        }
        const fs::path old = fixture->dir / ("version" + std::to_string(version) + ".d2v");
        writeFile(old, out);
        std::vector<int> order = range(fixture->palOpenCount);
        std::shuffle(order.begin(), order.end(), std::mt19937(version));
        SCOPED_TRACE("version " + std::to_string(version));
        expectFrames(old.string(), order, order);
    }
}

}  // namespace

// The reader cuts the stream into coded frames as the indexer counts them: a field picture
// pairs only with a field picture right after it, so a field that lost its pair is a
// frame of its own rather than swallowing the frame picture after it.
TEST(PictureReader, PairsFieldPicturesAsTheIndexerDoes) {
    struct MemorySource : framesource::VideoSource {
        std::vector<uint8_t> bytes;
        size_t at = 0;
        void seek(size_t, uint64_t position) override { at = static_cast<size_t>(position); }
        size_t read(uint8_t* buffer, size_t size) override {
            const size_t n = std::min(size, bytes.size() - at);
            std::copy_n(bytes.begin() + at, n, buffer);
            at += n;
            return n;
        }
    };
    // A picture header of coding type I (temporal reference 0) and its coding extension
    // with picture_structure 1 (top field), 2 (bottom field) or 3 (frame).
    const auto picture = [](std::vector<uint8_t>& out, int structure) {
        const uint8_t header[] = {0, 0, 1, 0x00, 0x00, 0x08, 0xFF, 0xF8};
        const uint8_t extension[] = {
            0, 0, 1, 0xB5, 0x8F, 0xFF, static_cast<uint8_t>(0xF0 | structure), 0x80, 0x80, 0x00};
        out.insert(out.end(), std::begin(header), std::end(header));
        out.insert(out.end(), std::begin(extension), std::end(extension));
        out.insert(out.end(), {0, 0, 1, 0x01, 0x12, 0x34});  // a slice
    };
    struct Case {
        std::vector<int> structures;
        std::vector<size_t> picturesPerFrame;
    } cases[] = {
        {{3, 3}, {1, 1}},          {{1, 2, 3}, {2, 1}}, {{2, 1, 2, 1}, {2, 2}},
        {{1, 3, 2, 1}, {1, 1, 2}},  // a lone top field before a frame picture
        {{3, 1, 2, 2}, {1, 2, 1}},  // a lone field at the end
    };
    for (const Case& c : cases) {
        MemorySource source;
        source.bytes = {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00};  // a GOP header
        for (int structure : c.structures) picture(source.bytes, structure);
        framesource::PictureReader reader(source);
        std::vector<size_t> picturesPerFrame;
        framesource::CodedPicture coded;
        while (reader.next(coded)) {
            size_t pictures = 0;
            const uint8_t* bytes = coded.data;
            for (size_t i = 0; i + 3 < coded.size; ++i) {
                if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0)
                    ++pictures;
            }
            picturesPerFrame.push_back(pictures);
        }
        EXPECT_EQ(picturesPerFrame, c.picturesPerFrame) << ::testing::PrintToString(c.structures);
    }
}
