/*
 * Runs generated clips and hand-built byte streams through the reading of MPEG video, from
 * container detection down to single start codes. Most tests follow one path: a clip on disk is
 * opened as SourceFiles, detectStreamType names the container, VideoDemuxer yields the video bytes
 * in chunks, and StartCodeScanner finds start codes in them, each with its place in the source.
 * Results are held against independent answers: ffmpeg's own extraction, a byte-by-byte search, or
 * data whose layout the test chose itself. Many tests write into the one shared clip folder, so a
 * new test needs file names of its own there. StreamWindow and ByteBuffer, which deal in raw file
 * bytes, are tested separately at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "mpeg/MpegStream.h"
#include "mpeg/MpegSyntax.h"
#include "mpeg/StreamWindow.h"
#include "support/ClipMaker.h"
#include "support/TempFolder.h"

namespace {

using mpeg::DetectedType;
using mpeg::SourceFiles;
using mpeg::StartCodeScanner;
using mpeg::StreamPosition;
using mpeg::StreamType;
using mpeg::VideoChunk;
using mpeg::VideoDemuxer;

// Two seconds at 25 frames a second give 50 pictures, the count a later test relies on. The
// trailing space matters, because makeClip appends a container's arguments directly to this text.
const char* kSource =
    "-f lavfi -i testsrc=size=352x288:rate=25:duration=2 -f lavfi -i sine=duration=2 ";

// One container to test: the output arguments that make its clip, and what detection must answer
// for it.
struct Container {
    const char* name;
    const char* file;
    const char* arguments;
    StreamType type;
    // Bytes from one packet start to the next, 188 or 192 for transport streams; 0 for the kinds
    // without a fixed packet size.
    int packetSize;
};

const Container kContainers[] = {
    {"elementary", "es.m2v", "-map 0:v -c:v mpeg2video -g 12 -bf 2 -f mpeg2video",
     StreamType::Elementary, 0},
    {"program (VOB)", "ps.vob", "-c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob", StreamType::Program,
     0},
    {"MPEG-1 system", "system.mpg", "-c:v mpeg1video -g 12 -bf 2 -c:a mp2 -f mpeg",
     StreamType::Program, 0},
    {"transport", "ts.ts", "-c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f mpegts", StreamType::Transport,
     188},
    {"M2TS", "m2ts.m2ts", "-c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f mpegts -mpegts_m2ts_mode 1",
     StreamType::Transport, 192},
};

// `file` names the clip in the shared folder and, with a prefix or suffix, the files derived from
// it, so it must differ between containers.
std::string makeClip(const Container& c) {
    return testsupport::ClipFolder::instance().clip(c.file, std::string(kSource) + c.arguments);
}

// The video elementary stream of `clip` as ffmpeg extracts it.
std::vector<uint8_t> referenceVideo(const std::string& clip, const std::string& name) {
    // `-c copy` keeps the coded bytes as they are. Encoding again would give other bytes, and the
    // exact comparison with the demuxer's output would mean nothing.
    const std::string es = testsupport::ClipFolder::instance().clip(
        name + ".video.m2v", "-i '" + clip + "' -map 0:v -c copy -f mpeg2video");
    return testsupport::readBytes(es);
}

// Joins the chunks into one run of bytes, which makes results comparable however the demuxer
// divides the video. With a `start`, reading begins at that place in the source files instead of
// at their beginning.
std::vector<uint8_t> demuxAll(SourceFiles& files, DetectedType type, StreamPosition start = {}) {
    VideoDemuxer demuxer(files, type, start);
    VideoChunk chunk;
    std::vector<uint8_t> all;
    while (demuxer.next(chunk)) all.insert(all.end(), chunk.bytes.begin(), chunk.bytes.end());
    return all;
}

std::vector<StartCodeScanner::StartCode> allStartCodes(SourceFiles& files, DetectedType type,
                                                       StreamPosition start = {}) {
    // Demuxer and scanner are new on each call, so a test can scan the same `files` again from
    // another place. The scanner draws its bytes from the demuxer, which therefore has to be
    // created first and live as long.
    VideoDemuxer demuxer(files, type, start);
    StartCodeScanner scanner(demuxer);
    std::vector<StartCodeScanner::StartCode> codes;
    StartCodeScanner::StartCode code;
    while (scanner.next(code)) codes.push_back(code);
    return codes;
}

// Does the byte at `position` begin what the container records for a start code?
void expectRecordedPlace(const Container& c, const std::vector<std::vector<uint8_t>>& files,
                         const StartCodeScanner::StartCode& code) {
    // A failed ASSERT leaves only this helper, not the test that called it. It still protects the
    // indexing below it.
    ASSERT_LT(code.position.file, static_cast<int>(files.size())) << c.name;
    const std::vector<uint8_t>& bytes = files[code.position.file];
    const size_t at = static_cast<size_t>(code.position.offset);
    // The furthest byte read below is at + 4, the sync byte of a 192-byte packet, so this one
    // bound covers all the cases.
    ASSERT_LT(at + 4, bytes.size()) << c.name << " offset " << at;
    // What the place points at depends on the container: the start code itself in an elementary
    // stream, the pack header in a program stream, the start of the packet in a transport stream.
    switch (c.type) {
        case StreamType::Elementary:
            EXPECT_TRUE(bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 &&
                        bytes[at + 3] == code.code)
                << c.name << ": no start code " << int(code.code) << " at " << at;
            break;
        case StreamType::Program:
            EXPECT_TRUE(bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 &&
                        bytes[at + 3] == 0xBA)
                << c.name << ": no pack header at " << at;
            break;
        default:
            // 192-byte packets begin with a 4-byte time stamp before the sync byte.
            const size_t sync = c.packetSize == 192 ? 4 : 0;
            EXPECT_EQ(bytes[at + sync], 0x47) << c.name << ": no sync byte at " << at + sync;
    }
}

TEST(MpegStream, DetectsEachContainer) {
    for (const Container& c : kContainers) {
        SourceFiles files({makeClip(c)});
        const DetectedType detected = mpeg::detectStreamType(files);
        EXPECT_EQ(detected.type, c.type) << c.name;
        EXPECT_EQ(detected.packetSize, c.packetSize) << c.name;
    }
}

// The files are opened outside the `try`, so even the empty one must open without an exception;
// the refusal has to come from detectStreamType, with the path in its message.
TEST(MpegStream, RefusesWhatIsNotMpegVideo) {
    const std::string dir = testsupport::ClipFolder::instance().path().string();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> text(5000, 'a');
    // Begins with a valid start code prefix but carries an audio stream (0xC0), so finding 0, 0, 1
    // cannot be enough to accept a file.
    std::vector<uint8_t> audioOnly = {0, 0, 1, 0xC0, 0, 3, 1, 2, 3};
    const Case cases[] = {
        {"text.txt", text}, {"audio-start-code.bin", audioOnly}, {"empty.bin", {}}};
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        testsupport::writeFile(path, c.bytes.data(), c.bytes.size());
        SourceFiles files({path});
        try {
            mpeg::detectStreamType(files);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const mpeg::StreamError& e) {
            EXPECT_EQ(std::string(e.what()), path + ": not an MPEG-1/2 video stream") << c.name;
        }
    }
}

TEST(MpegStream, RefusesMissingFiles) {
    const std::string missing =
        testsupport::ClipFolder::instance().path().string() + "/missing.vob";
    try {
        // A missing file must be reported on construction, before detection or reading is tried.
        SourceFiles files({missing});
        ADD_FAILURE() << "a missing file was accepted";
    } catch (const mpeg::StreamError& e) {
        EXPECT_EQ(std::string(e.what()), missing + ": file not found");
    }
    EXPECT_THROW(SourceFiles({}), mpeg::StreamError);
}

TEST(MpegStream, DemuxesTheVideoBytesExactly) {
    for (const Container& c : kContainers) {
        const std::string clip = makeClip(c);
        SourceFiles files({clip});
        const std::vector<uint8_t> video = demuxAll(files, mpeg::detectStreamType(files));
        const std::vector<uint8_t> expected = referenceVideo(clip, c.file);
        // Without this, an extraction that gave nothing would match a demuxer that gave nothing,
        // and the test would pass.
        ASSERT_FALSE(expected.empty()) << c.name;
        // Comparing inside EXPECT_TRUE keeps a failure message to the two sizes instead of
        // printing the contents of the vectors.
        EXPECT_TRUE(video == expected) << c.name << ": " << video.size() << " bytes demuxed, "
                                       << expected.size() << " expected";
    }
}

TEST(MpegStream, StartCodesCarryTheirRecordedPlaceAndCanBeReachedFromIt) {
    for (const Container& c : kContainers) {
        const std::string clip = makeClip(c);
        SourceFiles files({clip});
        const DetectedType type = mpeg::detectStreamType(files);
        const auto codes = allStartCodes(files, type);
        const std::vector<std::vector<uint8_t>> bytes = {testsupport::readBytes(clip)};
        int pictures = 0;
        for (size_t i = 0; i < codes.size(); ++i) {
            // Sequence headers (0xB3) and pictures (0x00) are the codes tried as places to start
            // reading from.
            if (codes[i].code != 0xB3 && codes[i].code != 0x00) continue;
            ++pictures;
            expectRecordedPlace(c, bytes, codes[i]);
            if (c.type == StreamType::Transport) {
                EXPECT_EQ(codes[i].position.offset % c.packetSize, 0u)
                    << c.name << " start code " << i;
            }
            // Reading from the recorded place meets this start code again, after only
            // those that share the place.
            const auto again = allStartCodes(files, type, codes[i].position);
            // Several start codes can begin in one packet or pack and then share its place.
            // Reading from there meets the first of them: if codes 4, 5 and 6 share a place and i
            // is 6, `first` becomes 4 and the second scan must return codes.size() - 4 codes.
            size_t first = i;
            while (first > 0 && codes[first - 1].position == codes[i].position) --first;
            ASSERT_EQ(again.size(), codes.size() - first) << c.name << " start code " << i;
            // The sizes already agree, so a sample of the codes will do; the scan is repeated for
            // each picture and full comparisons would add up. k = 0 is in the sample, so the first
            // code met is checked.
            for (size_t k = 0; k < again.size(); k += 97)
                EXPECT_EQ(again[k].code, codes[first + k].code) << c.name << " " << i << "+" << k;
        }
        // Shows that the checks above really ran. Sequence headers are counted too, so the 50
        // pictures of the clip are a lower bound.
        EXPECT_GE(pictures, 50) << c.name;
    }
}

TEST(MpegStream, SplitInputIsOneStreamWithPositionsInTheRightFile) {
    for (const Container& c : kContainers) {
        const std::string clip = makeClip(c);
        const std::vector<uint8_t> whole = testsupport::readBytes(clip);
        // A cut in the middle of a packet, as file splitting tools do not respect packets.
        const size_t cut = whole.size() / 2 + 777;
        const std::string dir = testsupport::ClipFolder::instance().path().string();
        const std::string first = dir + "/split1-" + c.file, second = dir + "/split2-" + c.file;
        testsupport::writeFile(first, whole.data(), cut);
        testsupport::writeFile(second, whole.data() + cut, whole.size() - cut);

        // Both are read with the type detected on the split input, so a difference in the results
        // comes from the join and not from detection.
        SourceFiles joined({first, second});
        SourceFiles single({clip});
        const DetectedType type = mpeg::detectStreamType(joined);
        EXPECT_TRUE(demuxAll(joined, type) == demuxAll(single, type)) << c.name;

        const auto codes = allStartCodes(joined, type);
        const auto singleCodes = allStartCodes(single, type);
        ASSERT_EQ(codes.size(), singleCodes.size()) << c.name;
        const std::vector<std::vector<uint8_t>> parts = {
            std::vector<uint8_t>(whole.begin(), whole.begin() + cut),
            std::vector<uint8_t>(whole.begin() + cut, whole.end())};
        bool sawSecondFile = false;
        for (size_t i = 0; i < codes.size(); ++i) {
            // A position is a file and an offset within that file. globalOffset turns it into an
            // offset in the joined stream: offset 10 in the second file is cut + 10, which is what
            // the unsplit clip reports as its plain offset.
            const uint64_t global = joined.globalOffset(codes[i].position);
            EXPECT_EQ(global, singleCodes[i].position.offset) << c.name << " start code " << i;
            if (codes[i].code == 0x00) expectRecordedPlace(c, parts, codes[i]);
            // Makes sure that some positions lie in the second file; otherwise the comparisons
            // could pass without touching the join.
            sawSecondFile |= codes[i].position.file == 1;
        }
        EXPECT_TRUE(sawSecondFile) << c.name;
    }
}

TEST(MpegStream, ResynchronisesFromAnyOffset) {
    for (const Container& c : kContainers) {
        const std::string clip = makeClip(c);
        SourceFiles files({clip});
        const DetectedType type = mpeg::detectStreamType(files);
        const std::vector<uint8_t> all = demuxAll(files, type);
        // One byte past the start, inside the early packets, inside the stream at a third, and
        // exactly at the end, which is a valid place to start and may yield nothing.
        for (uint64_t offset :
             {uint64_t{1}, uint64_t{5000}, files.size(0) / 3 + 1, files.size(0)}) {
            const std::vector<uint8_t> tail = demuxAll(files, type, {0, offset});
            // Must come before the comparison: a tail longer than the whole video would make
            // all.end() - tail.size() point before the beginning.
            ASSERT_LE(tail.size(), all.size()) << c.name << " from " << offset;
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), all.end() - tail.size()))
                << c.name << " from " << offset << ": not a tail of the video";
            // Close to the end there may be no further place to pick up the stream, so an empty
            // tail is accepted there. With more than 20000 bytes left, some video has to come out.
            if (offset < files.size(0) - 20000) {
                EXPECT_GT(tail.size(), 0u) << c.name << " from " << offset;
            }
        }
        // The end of the file is the last valid offset, so one more is refused, and so is file 1
        // when the input has just file 0.
        EXPECT_THROW(VideoDemuxer(files, type, {0, files.size(0) + 1}), mpeg::StreamError)
            << c.name;
        EXPECT_THROW(VideoDemuxer(files, type, {1, 0}), mpeg::StreamError) << c.name;
    }
}

TEST(MpegStream, TruncatedAndDamagedInputEndsCleanly) {
    for (const Container& c : kContainers) {
        // The beginning stays intact, so detection must still succeed. Neighbouring garbage bytes
        // differ by 7 modulo 256, so the garbage contains no 0, 0, 1 of its own.
        std::vector<uint8_t> bytes = testsupport::readBytes(makeClip(c));
        const std::string dir = testsupport::ClipFolder::instance().path().string();
        // Garbage in the middle and a cut in the last packet.
        for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 3000; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7);
        bytes.resize(bytes.size() - 1000);
        const std::string damaged = dir + "/damaged-" + c.file;
        testsupport::writeFile(damaged, bytes.data(), bytes.size());
        SourceFiles files({damaged});
        const DetectedType type = mpeg::detectStreamType(files);
        // That this call returns at all is half of the test: neither the garbage nor the cut
        // packet may cause an exception or an endless loop.
        const auto codes = allStartCodes(files, type);
        EXPECT_GT(codes.size(), 100u) << c.name;
    }
}

// Chunks of any size, down to one byte, with start codes and their headers cut at every
// place: the scanner reports each start code once, with the pack that holds its first
// byte, and hands out the header bytes that follow it.
TEST(StartCodeScanner, FindsStartCodesAndHeadersAcrossChunksOfAnySize) {
    // Video dense with start codes, some back to back and some without header bytes.
    std::mt19937 random(11);
    // The generator has a fixed seed and its raw output is used with `%`, so the same bytes arise
    // on each run and platform and a failure can be repeated.
    std::vector<uint8_t> video;
    for (int i = 0; i < 3000; ++i) {
        video.insert(video.end(), {0, 0, 1, static_cast<uint8_t>(random() % 3 ? random() : 0xB5)});
        const size_t filler = random() % 5 == 0 ? 0 : random() % 40;
        // Filler runs from 2 to 251, without 0 and 1, so it cannot form a start code prefix. The
        // start codes in the video are then exactly the 3000 inserted ones.
        for (size_t k = 0; k < filler; ++k)
            video.push_back(static_cast<uint8_t>(2 + random() % 250));
    }
    std::vector<uint64_t> codeAt;
    for (size_t i = 0; i + 3 < video.size(); ++i)
        if (video[i] == 0 && video[i + 1] == 0 && video[i + 2] == 1) codeAt.push_back(i);

    const std::string dir = testsupport::ClipFolder::instance().path().string();
    // `largest` bounds the video bytes in a packet. At 1 a start code is spread over four packets,
    // each with its own pack, and its place must be the pack of the first byte.
    for (size_t largest : {1, 2, 3, 5, 17, 300}) {
        // One pack per packet, so a video byte's place is the pack of its packet.
        std::vector<uint8_t> stream;
        std::vector<std::pair<uint64_t, uint64_t>> packs;  // first video byte, pack offset
        for (size_t at = 0; at < video.size();) {
            const size_t n = std::min<size_t>(1 + random() % largest, video.size() - at);
            packs.push_back({at, stream.size()});
            stream.insert(stream.end(), {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8});
            // The packet length counts what follows the length field: three more header bytes and
            // n video bytes. For n = 300 it is 303, stored as 0x01, 0x2F.
            const size_t length = 3 + n;
            stream.insert(stream.end(), {0, 0, 1, 0xE0, static_cast<uint8_t>(length >> 8),
                                         static_cast<uint8_t>(length), 0x81, 0, 0});
            stream.insert(stream.end(), video.begin() + at, video.begin() + at + n);
            at += n;
        }
        const std::string path = dir + "/chunks.mpg";
        testsupport::writeFile(path, stream.data(), stream.size());
        SourceFiles files({path});
        VideoDemuxer demuxer(files, {StreamType::Program, 0});
        StartCodeScanner scanner(demuxer);
        StartCodeScanner::StartCode code;
        size_t n = 0;
        for (; scanner.next(code); ++n) {
            // Guards the index into codeAt, and stops the test if the scanner reports more codes
            // than exist.
            ASSERT_LT(n, codeAt.size()) << "largest " << largest;
            const uint64_t at = codeAt[n];
            EXPECT_EQ(code.code, video[at + 3]) << "largest " << largest << " code " << n;
            // Finds the last pack whose first video byte is not after `at`. With packs beginning
            // at 0, 5 and 9 and at = 5, upper_bound stops at 9 and the step back gives 5. The
            // largest possible second value is needed so that the pack beginning exactly at `at`
            // sorts before the key. The first pack begins at 0, so the step back stays inside the
            // vector.
            const auto pack =
                std::upper_bound(packs.begin(), packs.end(), std::make_pair(at, ~uint64_t{0})) - 1;
            EXPECT_EQ(code.position.offset, pack->second) << "largest " << largest << " code " << n;
            // Every other start code's header is read, in varying lengths.
            if (n % 2) continue;
            uint8_t header[StartCodeScanner::kMaxPeek];
            const size_t want = 1 + n % StartCodeScanner::kMaxPeek;
            // With short filler the bytes peeked at include the next start codes. Peeking must not
            // use them up, or the codes reported next would no longer match codeAt. Fewer bytes
            // than wanted may come back only where the video ends.
            const size_t got = scanner.peek(header, want);
            ASSERT_EQ(got, std::min<size_t>(want, video.size() - at - 4)) << "code " << n;
            EXPECT_TRUE(std::equal(header, header + got, video.begin() + at + 4))
                << "largest " << largest << " code " << n;
        }
        // Catches start codes missing at the end, which the checks inside the loop cannot see.
        EXPECT_EQ(n, codeAt.size()) << "largest " << largest;
    }
}

// The block-wise search finds exactly what a byte-by-byte one finds: a start code on
// either side of a block edge (16 and 64 bytes), at the very start, one whose code byte
// lies past the end (not reported), and streams dense with zeros and ones.
TEST(StartCodeSearch, AgreesWithAPlainSearchEverywhere) {
    // Returns the offset from `from`, or `size` if there is no start code. The bound i + 3 keeps
    // the code byte inside the range, so a range of fewer than four bytes has no match.
    auto plain = [](const std::vector<uint8_t>& b, size_t from, size_t size) {
        for (size_t i = from; i + 3 < from + size; ++i)
            if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return i - from;
        return size;
    };
    std::mt19937 random(5);
    for (int round = 0; round < 400; ++round) {
        // Mostly zeros and ones near the edges of 16-byte blocks, sometimes plain noise.
        std::vector<uint8_t> bytes(1 + random() % (round % 2 ? 80 : 200));
        // Every fourth round uses full-range noise. The others draw from 0, 1 and 2, where a given
        // position starts 0, 0, 1 once in 27 on average and near misses such as 0, 0, 0, 1 are
        // common.
        for (uint8_t& b : bytes) b = round % 4 == 0 ? random() & 0xff : random() % 3;
        // Stepping `from` moves the data against the block edges. The halved size ends the search
        // inside the buffer, where a start code just beyond the range must not be reported; it
        // also reaches size 0.
        for (size_t from = 0; from < bytes.size(); ++from)
            for (size_t size : {bytes.size() - from, (bytes.size() - from) / 2}) {
                const size_t expected = plain(bytes, from, size);
                ASSERT_EQ(mpeg::findStartCode(bytes.data() + from, size), expected)
                    << "round " << round << " from " << from;
                ASSERT_EQ(mpeg::findStartCodeBaseline(bytes.data() + from, size), expected)
                    << "baseline, round " << round << " from " << from;
            }
    }
    // The prefix fills indexes 16 to 18 of 19 bytes, right after a 16-byte block, and its code
    // byte would be at 19. The answer is therefore 19, meaning not found.
    const std::vector<uint8_t> atEnd = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 1};
    EXPECT_EQ(mpeg::findStartCode(atEnd.data(), atEnd.size()), atEnd.size());
    EXPECT_EQ(mpeg::findStartCode(atEnd.data(), 0), 0u);
}

}  // namespace

// The window keeps the bytes after the cursor at a moving offset in its buffer (so that
// every read lands on a cache line): whatever the steps, it serves the file's bytes, across
// the joins of the files too, and its storage starts on a cache line.
TEST(StreamWindow, ServesTheJoinedBytesWhateverTheSteps) {
    // Declared first, so it is destroyed after `files` and `window`, which work on its contents.
    testsupport::TempFolder folder;
    std::vector<uint8_t> joined;
    std::vector<std::string> paths;
    for (size_t part = 0; part < 3; ++part) {
        std::vector<uint8_t> bytes(300 * 1024 + 37 * part);
        // Continues one pattern over all the parts. 251 is prime, so two positions hold the same
        // value only if they are a multiple of 251 apart; a window off by a block or a cache line
        // shows at once.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>((joined.size() + i) * 7 % 251);
        paths.push_back(folder.file("part" + std::to_string(part)));
        testsupport::writeFile(paths.back(), bytes.data(), bytes.size());
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    SourceFiles files(paths);
    mpeg::StreamWindow window(files);
    std::mt19937 random(5);
    for (uint64_t start : {uint64_t{0}, uint64_t{1}, uint64_t{65}}) {
        // The same window is used again after it has run to the end, so restart must discard what
        // the previous pass left behind.
        window.restart(start);
        while (window.cursor() < joined.size()) {
            const size_t needed = 1 + random() % 9000;
            // The result tells whether `needed` bytes were left in the stream. When they were not,
            // the remaining ones must still be available: with 100 left and 9000 asked for, fill
            // returns false and serves the 100.
            const bool whole = window.fill(needed);
            const size_t left = joined.size() - static_cast<size_t>(window.cursor());
            ASSERT_EQ(whole, needed <= left) << "at " << window.cursor();
            ASSERT_EQ(window.available() >= std::min(needed, left), true);
            // Looks at the first and last byte that fill promised. The loop condition keeps `left`
            // at 1 or more, so the subtraction cannot wrap.
            for (size_t i : {size_t{0}, std::min(needed, left) - 1})
                ASSERT_EQ(*window.at(i), joined[window.cursor() + i]) << "at " << window.cursor();
            // Steps reach 12000 while requests stop at 9000, so the cursor may move beyond what
            // was asked for. The limit `left` lets it land exactly on the end, and a step of at
            // least 1 ends the loop.
            window.advance(std::min<uint64_t>(left, 1 + random() % 12000));
        }
    }
    // One buffer grows through all the sizes, so the alignment must also hold after it has
    // obtained new storage.
    mpeg::ByteBuffer buffer;
    for (size_t size : {1, 100, 5000, 300000}) {
        buffer.resize(size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % mpeg::ByteBuffer::kAlignment, 0u);
    }
}
