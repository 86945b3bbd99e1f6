/*
 * Tests the indexer that turns MPEG-1/2 video streams into .d2v projects, both through its library
 * calls and by running the command-line program. Streams come from two sources: clips encoded by
 * ffmpeg, whose picture types are checked against ffprobe, and streams assembled bit by bit with
 * StreamBuilder, where the expected flags are written out by hand. Library tests go through
 * indexFiles or indexBytes to a d2v::Project or through writeIndex to a file, which is read back
 * with parseProject. Program tests go through a shell pipe and look at the exit status, the
 * message and what is left on disk. Many tests write into one shared clip folder under fixed
 * names, so a later case can overwrite an earlier case's file; tests that need a directory of
 * their own use a TempFolder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>

#include "d2v/D2vProject.h"
#include "indexer/Indexer.h"
#include "mpeg/MpegStream.h"
#include "support/ClipMaker.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readBytes;
using testsupport::writeFile;

// The folder is shared by the tests of the process, so file names made in it carry a prefix such
// as "layout-" or "part1-" to keep them apart from the clips themselves.
std::string folder() {
    return testsupport::ClipFolder::instance().path().string();
}

// The text is built from the raw bytes, so carriage returns stay visible to the tests that compare
// "\r\n" line ends.
std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// ---------------------------------------------------------------------------------------
// Clips made by ffmpeg

struct Clip {
    const char* name;
    // Name inside the clip folder. It also ends the names of files derived from the clip, and
    // isMpeg1 recognises its row by it.
    const char* file;
    const char* arguments;
    mpeg::StreamType type;
    // Whether ffmpeg was told +cgop. The tests treat the first GOP as closed whatever this says.
    bool closedGops;
    // Compared with `flag & 0x4F`, so neither the type bits 0x30 nor the decodable bit 0x80
    // belongs in here. For example 0x42 is progressive plus top field first.
    uint8_t frameBits;     // progressive, TFF and RFF bits every picture carries (ffmpeg
                           // marks progressive MPEG-2 frames as bottom field first)
    const char* settings;  // Aspect_Ratio .. Frame_Rate
};

// These macros are joined by the compiler as adjacent string literals, so each piece needs its own
// space wherever the next option begins. The trailing space here does that.
#define PAL "-f lavfi -i testsrc=size=720x576:rate=25:duration=2 "
#define NTSC "-f lavfi -i testsrc=size=720x480:rate=30000/1001:duration=2 "
#define AUDIO "-f lavfi -i sine=duration=2 -c:a mp2 "
#define MPEG2 "-c:v mpeg2video -g 12 -bf 2 -sc_threshold 1000000000 "
// Ends without a space on purpose of use: a row may follow it with "+cgop", which extends the flag
// list to +ildct+ilme+cgop, while the other rows start their next literal with a space.
#define INTERLACED MPEG2 "-top 1 -flags +ildct+ilme"

// Tests pick rows by index (0, 1, 2 and 5), relying on their stream type and GOP kind, so a new
// row belongs at the end.
const Clip kClips[] = {
    {"PAL elementary, open GOPs, interlaced", "pal_open.m2v",
     PAL INTERLACED " -aspect 16:9 -f mpeg2video", mpeg::StreamType::Elementary, false, 0x02,
     "Aspect_Ratio=16:9\r\nPicture_Size=720x576\r\nField_Operation=0\r\n"
     "Frame_Rate=25000 (25/1)\r\n"},
    {"PAL program, closed GOPs, interlaced", "pal_closed.vob",
     PAL AUDIO INTERLACED "+cgop -aspect 4:3 -f vob", mpeg::StreamType::Program, true, 0x02,
     "Aspect_Ratio=4:3\r\nPicture_Size=720x576\r\nField_Operation=0\r\n"
     "Frame_Rate=25000 (25/1)\r\n"},
    {"NTSC elementary, closed GOPs, progressive", "ntsc_closed.m2v",
     NTSC MPEG2 "-flags +cgop -aspect 4:3 -f mpeg2video", mpeg::StreamType::Elementary, true, 0x40,
     "Aspect_Ratio=4:3\r\nPicture_Size=720x480\r\nField_Operation=0\r\n"
     "Frame_Rate=29970 (30000/1001)\r\n"},
    {"NTSC program, open GOPs, progressive", "ntsc_open.vob",
     NTSC AUDIO MPEG2 "-aspect 16:9 -f vob", mpeg::StreamType::Program, false, 0x40,
     "Aspect_Ratio=16:9\r\nPicture_Size=720x480\r\nField_Operation=0\r\n"
     "Frame_Rate=29970 (30000/1001)\r\n"},
    {"MPEG-1 system stream", "mpeg1.mpg",
     "-f lavfi -i testsrc=size=352x288:rate=25:duration=2 " AUDIO
     "-c:v mpeg1video -g 12 -bf 2 -f mpeg",
     mpeg::StreamType::Program, false, 0x42,
     "Aspect_Ratio=1:1\r\nPicture_Size=352x288\r\nField_Operation=0\r\n"
     "Frame_Rate=25000 (25/1)\r\n"},
    {"transport stream", "clip.ts", PAL AUDIO INTERLACED " -aspect 16:9 -f mpegts",
     mpeg::StreamType::Transport, false, 0x02,
     "Aspect_Ratio=16:9\r\nPicture_Size=720x576\r\nField_Operation=0\r\n"
     "Frame_Rate=25000 (25/1)\r\n"},
};

// Clip has no field for the MPEG version, so the file name decides. Renaming that row's file
// without changing this string would make the tests expect MPEG-2 output for it.
bool isMpeg1(const Clip& clip) {
    return std::string(clip.file) == "mpeg1.mpg";
}

std::string makeClip(const Clip& clip) {
    return testsupport::ClipFolder::instance().clip(clip.file, clip.arguments);
}

// Picture types in display order as ffprobe decodes them.
std::string probedTypes(const std::string& path) {
    // The path is put between single quotes for the shell, so it must not contain a single quote
    // itself.
    const std::string command =
        "ffprobe -v error -select_streams v -show_entries frame=pict_type "
        "-of csv=p=0 '" +
        path + "'";
    // The deleter closes the pipe on every way out; unique_ptr does not call it when popen
    // returned null.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string types;
    char line[256];
    // Only the first character of each output line counts, so anything ffprobe prints after the
    // letter is ignored. If the pipe could not be opened the result is empty, and the comparison
    // in the caller fails.
    while (pipe && std::fgets(line, sizeof line, pipe.get()))
        if (line[0] == 'I' || line[0] == 'P' || line[0] == 'B') types += line[0];
    return types;
}

// The two type bits, shifted down by 4, index the string "?IPB": 0x92 gives 1 and so I, 0xa2 gives
// 2 and so P, 0xb2 gives 3 and so B. A flag without a type shows as "?", which ffprobe's list
// can't contain. Lines are joined without a separator, because ffprobe knows nothing of lines.
std::string indexedTypes(const d2v::Project& project) {
    std::string types;
    for (const d2v::DataLine& line : project.lines)
        for (uint8_t flag : line.flags) types += "?IPB"[(flag & d2v::kFlagTypeMask) >> 4];
    return types;
}

d2v::Project indexFiles(const std::vector<std::string>& inputs) {
    return indexer::indexStream(inputs, inputs);
}

// The length test comes first and short-circuits, so a position within the last three bytes, or
// past the end, gives false instead of reading outside the vector.
bool startCodeAt(const std::vector<uint8_t>& bytes, uint64_t at, uint8_t code) {
    return at + 4 <= bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 &&
           bytes[at + 3] == code;
}

// ffprobe serves as the independent witness: it decodes the clip, whereas the indexer has to work
// out display order from the headers. The bits of each line and flag are then checked against what
// the clip's row says.
TEST(Indexer, FlagsMatchTheDecodedPicturesInDisplayOrder) {
    for (const Clip& clip : kClips) {
        const std::string path = makeClip(clip);
        const d2v::Project project = indexFiles({path});
        const std::string types = probedTypes(path);
        EXPECT_EQ(indexedTypes(project), types) << clip.name;
        EXPECT_EQ(project.lines.size(), std::count(types.begin(), types.end(), 'I')) << clip.name;
        for (size_t n = 0; n < project.lines.size(); ++n) {
            const d2v::DataLine& line = project.lines[n];
            std::ostringstream where;
            where << clip.name << ", line " << n;
            EXPECT_TRUE(line.info & d2v::kInfoNewGop) << where.str();
            // ffmpeg closes the first GOP of a stream even when it leaves the others open.
            const bool closed = clip.closedGops || n == 0;
            EXPECT_EQ(bool(line.info & d2v::kInfoClosedGop), closed) << where.str();
            // MPEG-1 has no sequence extension in which a progressive sequence could be declared,
            // so its clip must lack the info bit although its pictures carry the progressive bit
            // 0x40.
            const bool progressiveSequence =
                (clip.frameBits & d2v::kFlagProgressive) && !isMpeg1(clip);
            EXPECT_EQ(bool(line.info & d2v::kInfoProgressiveSequence), progressiveSequence)
                << where.str();
            bool beforeI = true;
            for (size_t k = 0; k < line.flags.size(); ++k) {
                const uint8_t flag = line.flags[k];
                beforeI &= (flag & d2v::kFlagTypeMask) != d2v::kFlagTypeI;
                // Only the B pictures shown before the I picture of an open GOP need the
                // previous GOP.
                const bool leading = !closed && beforeI;
                EXPECT_EQ(bool(flag & d2v::kFlagDecodable), !leading)
                    << where.str() << " flag " << k;
                // The mask drops the type bits and the decodable bit, which differ from picture to
                // picture: 0x92, 0xb2 and 0x32 all leave 0x02.
                EXPECT_EQ(flag & 0x4F, clip.frameBits) << where.str() << " flag " << k;
                EXPECT_EQ(line.skip, 0) << where.str();
            }
        }
    }
}

// The number of I pictures met when reading from `start` to the end.
size_t iPicturesFrom(mpeg::SourceFiles& files, mpeg::DetectedType type,
                     mpeg::StreamPosition start) {
    mpeg::VideoDemuxer demuxer(files, type, start);
    mpeg::StartCodeScanner scanner(demuxer);
    mpeg::StartCodeScanner::StartCode code;
    size_t count = 0;
    uint8_t header[2];
    while (scanner.next(code))
        if (code.code == 0x00 && scanner.peek(header, 2) == 2 && (header[1] >> 3 & 7) == 1) ++count;
    return count;
}

TEST(Indexer, PositionsPointAtWhereReadingMustStart) {
    for (const Clip& clip : kClips) {
        const std::string path = makeClip(clip);
        const std::vector<uint8_t> bytes = readBytes(path);
        const d2v::Project project = indexFiles({path});
        mpeg::SourceFiles files({path});
        const mpeg::DetectedType type = mpeg::detectStreamType(files);
        // An empty start position means the beginning of the input, so this is the count for the
        // whole stream.
        const size_t allIPictures = iPicturesFrom(files, type, {});
        for (size_t n = 0; n < project.lines.size(); ++n) {
            const d2v::DataLine& line = project.lines[n];
            std::ostringstream where;
            where << clip.name << ", line " << n << " at " << line.position;
            EXPECT_EQ(line.file, 0) << where.str();
            switch (clip.type) {
                case mpeg::StreamType::Elementary:
                    // ffmpeg repeats the sequence header before every I picture.
                    EXPECT_TRUE(startCodeAt(bytes, line.position, 0xB3)) << where.str();
                    break;
                // In a program stream reading must start at a pack header, start code 0xBA, rather
                // than at the video data inside the pack.
                case mpeg::StreamType::Program:
                    EXPECT_TRUE(startCodeAt(bytes, line.position, 0xBA)) << where.str();
                    break;
                // Transport packets are 188 bytes long and begin with the sync byte 0x47. The
                // checked access at() throws if a position lies past the end of the file.
                default:
                    EXPECT_EQ(line.position % 188, 0u) << where.str();
                    EXPECT_EQ(bytes.at(line.position), 0x47) << where.str();
            }
            // Reading from there, the I picture met after passing `skip` others is the
            // line's own: line n describes the stream's n-th I picture.
            const size_t iPicturesAfter = iPicturesFrom(files, type, {line.file, line.position});
            EXPECT_EQ(allIPictures - iPicturesAfter + line.skip, n) << where.str();
        }
    }
}

// Compares the written text literally, in three parts: everything before the data lines, the end
// of the file, and the shape of each data line between them. Only then is the text parsed and held
// against a fresh run of the indexer.
TEST(Indexer, WritesTheExactLayout) {
    for (const Clip& clip : kClips) {
        const std::string path = makeClip(clip);
        const std::string output = folder() + "/layout-" + clip.file + ".d2v";
        indexer::Options options;
        options.inputs = {path};
        options.output = output;
        ASSERT_EQ(indexer::writeIndex(options), output) << clip.name;
        const std::string text = readText(output);

        char location[64];
        // The last number is the end of the input in units of 2048 bytes, rounded down and written
        // in hexadecimal: a file of 1000000 bytes gives 488, written as 1e8.
        std::snprintf(location, sizeof location, "Location=0,0,0,%llx\r\n",
                      static_cast<unsigned long long>(fs::file_size(path) / 2048));
        // The enumerator's numeric value goes into the file, so the numbers of mpeg::StreamType
        // are part of the format and can't be reordered freely.
        std::string streamSettings = "Stream_Type=" + std::to_string(int(clip.type)) + "\r\n";
        // Only a transport stream has these two lines, and they must stand between Stream_Type and
        // MPEG_Type.
        if (clip.type == mpeg::StreamType::Transport)
            streamSettings += "MPEG2_Transport_PID=100,101,100\r\nTransport_Packet_Size=188\r\n";
        const std::string mpegType = isMpeg1(clip) ? "MPEG_Type=1\r\n" : "MPEG_Type=2\r\n";
        // The 1 is the number of inputs, the path is the one entry of the file list, and an empty
        // line closes that list.
        const std::string head = "DGIndexProjectFile16\r\n1\r\n" + path + "\r\n\r\n" +
                                 streamSettings + mpegType +
                                 "iDCT_Algorithm=6\r\nYUVRGB_Scale=1\r\nLuminance_Filter=0,0\r\n"
                                 "Clipping=0,0,0,0\r\n" +
                                 clip.settings + location + "\r\n";
        // Fatal on purpose of what follows: the data lines are cut out of the text at head.size(),
        // which makes sense only if the head matched in full.
        ASSERT_EQ(text.substr(0, head.size()), head) << clip.name;

        const std::string tail = " ff\r\n\r\nFINISHED  100.00% VIDEO\r\n";
        // Without this check a text shorter than the tail would make the unsigned subtraction
        // below wrap around to a huge offset.
        ASSERT_GE(text.size(), tail.size()) << clip.name;
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << clip.name;

        // Data lines: single spaces, no spaces at either end, three-digit info.
        std::istringstream data(text.substr(head.size()));
        std::string line;
        int lines = 0;
        // getline removes only the "\n", so the empty line that ends the data arrives as "\r" and
        // stops the loop before the FINISHED line.
        while (std::getline(data, line) && line != "\r") {
            ++lines;
            // Guarantees that a character is left for front() and back() once the carriage return
            // has been popped.
            ASSERT_GE(line.size(), 2u);
            EXPECT_EQ(line.back(), '\r') << clip.name << ": " << line;
            line.pop_back();
            EXPECT_EQ(line.find("  "), std::string::npos) << clip.name << ": " << line;
            EXPECT_NE(line.front(), ' ') << clip.name << ": " << line;
            EXPECT_NE(line.back(), ' ') << clip.name << ": " << line;
            // The first space at index 3 means that the info field fills exactly indexes 0 to 2.
            EXPECT_EQ(line.find(' '), 3u) << clip.name << ": " << line;
        }
        // What is written reads back as what was indexed.
        const d2v::Project read = d2v::parseProject(text);
        const d2v::Project indexed = indexFiles({path});
        EXPECT_EQ(lines, static_cast<int>(indexed.lines.size())) << clip.name;
        // The loop below indexes both lists with the same n, so unequal sizes have to end the test
        // here.
        ASSERT_EQ(read.lines.size(), indexed.lines.size()) << clip.name;
        for (size_t n = 0; n < read.lines.size(); ++n) {
            EXPECT_EQ(read.lines[n].flags, indexed.lines[n].flags) << clip.name << " line " << n;
            EXPECT_EQ(read.lines[n].position, indexed.lines[n].position)
                << clip.name << " line " << n;
        }
    }
}

// The clip with the sequence and GOP headers before its third I picture removed: that I
// picture then lies inside the second GOP.
std::string clipWithExtraIPicture(const Clip& source) {
    const std::string path = folder() + "/extra-i-" + source.file;
    // Made once per source clip; a second call finds the finished file under the same name.
    if (fs::exists(path)) return path;
    std::vector<uint8_t> bytes = readBytes(makeClip(source));
    // `found` counts sequence headers and goes up only when a start code matched, because the
    // increment is the right-hand side of the &&. `at` keeps the offset of the third.
    size_t found = 0, at = 0;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (startCodeAt(bytes, i, 0xB3) && ++found == 3) {
            at = i;
            break;
        }
    // From the sequence header the search moves on to the next picture start code, passing over
    // the sequence header, its extension and the GOP header.
    size_t picture = at;
    while (picture + 4 <= bytes.size() && !startCodeAt(bytes, picture, 0x00)) ++picture;
    // Covers both searches: fewer than three sequence headers, or no picture after the third.
    // ADD_FAILURE is used because the fatal assertions need a function that returns void.
    if (found != 3 || picture + 4 > bytes.size()) {
        ADD_FAILURE() << "no third sequence header in " << source.file;
        return {};
    }
    // Removes the half-open range from the sequence header up to the picture start code, which
    // itself stays and becomes the first byte after the second GOP's last picture.
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                bytes.begin() + static_cast<std::ptrdiff_t>(picture));
    writeFile(path, bytes.data(), bytes.size());
    return path;
}

TEST(Indexer, AnIPictureInsideAGopStartsALineOfItsOwn) {
    for (const Clip& source : {kClips[0], kClips[2]}) {
        const std::string path = clipWithExtraIPicture(source);
        const std::vector<uint8_t> bytes = readBytes(path);
        const d2v::Project project = indexFiles({path});
        ASSERT_EQ(project.lines.size(), indexFiles({makeClip(source)}).lines.size()) << source.name;
        EXPECT_EQ(indexedTypes(project), probedTypes(path)) << source.name;
        const d2v::DataLine& line = project.lines[2];
        // The progressive bit is taken over from the line itself, so the check is that nothing
        // else is set beside the line start: neither the new-GOP nor the closed-GOP bit.
        EXPECT_EQ(line.info, d2v::kInfoLineStart | (line.info & d2v::kInfoProgressiveSequence))
            << source.name;
        // Without a sequence header the line starts at the picture itself.
        EXPECT_TRUE(startCodeAt(bytes, line.position, 0x00)) << source.name;
        // In an open GOP its leading B pictures refer to the picture before the I picture;
        // in a closed one ffmpeg codes no leading B pictures.
        ASSERT_GE(line.flags.size(), 3u);
        for (size_t k = 0; k < line.flags.size(); ++k) {
            // The clips are coded with two B pictures in a row, so in an open GOP the first two
            // flags of the line are the leading ones. They are expected to lack the decodable bit
            // here too, as after a GOP header.
            const bool leading = !source.closedGops && k < 2;
            EXPECT_EQ(bool(line.flags[k] & d2v::kFlagDecodable), !leading)
                << source.name << " flag " << k;
        }
    }
}

// Splitting a stream into two files must change nothing but the addressing: the same lines and
// flags come out, with each position given as a file number and an offset inside that file.
TEST(Indexer, SplitInputKeepsPositionsInTheRightFile) {
    for (const Clip& clip : {kClips[0], kClips[1]}) {
        const std::string path = makeClip(clip);
        const std::vector<uint8_t> whole = readBytes(path);
        // When a stream consists of whole 2048-byte packs, half its size is a multiple of 1024,
        // and the added 1001 puts the cut inside a pack instead of on its edge.
        const size_t cut = whole.size() / 2 + 1001;
        const std::string first = folder() + "/part1-" + clip.file;
        const std::string second = folder() + "/part2-" + clip.file;
        writeFile(first, whole.data(), cut);
        writeFile(second, whole.data() + cut, whole.size() - cut);

        const d2v::Project single = indexFiles({path});
        const d2v::Project split = indexFiles({first, second});
        ASSERT_EQ(split.lines.size(), single.lines.size()) << clip.name;
        bool inSecond = false;
        for (size_t n = 0; n < split.lines.size(); ++n) {
            const d2v::DataLine& line = split.lines[n];
            // Offsets count from the start of their own file, so the length of the first part has
            // to be added for file 1: with a cut at 51001, offset 999 in the second file is byte
            // 52000 of the whole.
            const uint64_t global = line.position + (line.file == 1 ? cut : 0);
            EXPECT_EQ(global, single.lines[n].position) << clip.name << " line " << n;
            EXPECT_EQ(line.flags, single.lines[n].flags) << clip.name << " line " << n;
            // Remembers whether any line fell into the second file. Otherwise the loop could pass
            // without testing a position there.
            inSecond |= line.file == 1;
        }
        EXPECT_TRUE(inSecond) << clip.name;
        EXPECT_EQ(split.settings.locationEndFile, 1) << clip.name;
        // The end location, too, is relative to the last file and does not count the first.
        EXPECT_EQ(split.settings.locationEndSector, (whole.size() - cut) / 2048) << clip.name;
    }
}

// Covers the three ways a path gets into the project. An empty output name makes the indexer take
// the input's name with the extension .d2v; relative entries are relative to the project's folder,
// not to the working directory.
TEST(Indexer, WritesAbsoluteOrRelativePathsAndDefaultsTheOutputName) {
    const std::string path = makeClip(kClips[0]);
    fs::create_directories(folder() + "/sub");
    struct Case {
        const char* name;
        std::string output;
        bool relative;
        std::string written;
        std::string expectedOutput;
    };
    const Case cases[] = {
        {"default output", "", false, path, folder() + "/pal_open.d2v"},
        {"relative beside", folder() + "/rel.d2v", true, "pal_open.m2v", folder() + "/rel.d2v"},
        {"relative from a subfolder", folder() + "/sub/rel.d2v", true, "../pal_open.m2v",
         folder() + "/sub/rel.d2v"},
    };
    for (const Case& c : cases) {
        indexer::Options options;
        options.inputs = {path};
        options.output = c.output;
        options.relativePaths = c.relative;
        EXPECT_EQ(indexer::writeIndex(options), c.expectedOutput) << c.name;
        const d2v::Project read = d2v::parseProject(readText(c.expectedOutput));
        ASSERT_EQ(read.files.size(), 1u) << c.name;
        EXPECT_EQ(read.files[0], c.written) << c.name;
        // Reads the entry back as a consumer of the project would. For the subfolder case the
        // result is sub/../pal_open.m2v, which normalising turns into the clip's own path.
        EXPECT_EQ(
            fs::path(d2v::resolveSourcePath(read.files[0], c.expectedOutput)).lexically_normal(),
            path)
            << c.name;
    }
}

// ---------------------------------------------------------------------------------------
// The program: errors leave nothing behind

int runProgram(const std::string& arguments, std::string* output = nullptr) {
    // Standard error is merged into standard output, so `output` receives messages and summary
    // together. The arguments go to the shell as they are, and callers quote their own paths.
    const std::string command =
        std::string("'") + TAVELKIN_INDEX_PROGRAM + "' " + arguments + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
    // The pipe is read to its end first, so the program is never cut off while writing. release()
    // takes the pipe away from the unique_ptr, whose deleter would otherwise close it a second
    // time, and pclose returns the wait status needed below.
    const int status = pclose(pipe.release());
    if (output) *output = text;
    // A program killed by a signal gives -1, which can't be mistaken for one of its exit codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Indexer, ProgramRefusesBadInputAndLeavesTheOutputAlone) {
    const std::string dir = folder() + "/errors";
    fs::create_directories(dir);
    const std::string notMpeg = dir + "/notes.txt";
    // Contains no zero byte and so no start code.
    const std::string text(4096, 'x');
    writeFile(notMpeg, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const std::string noIPicture = dir + "/headers.m2v";
    const uint8_t headersOnly[] = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0xFF, 0xFF, 0xE0, 0x18};
    writeFile(noIPicture, headersOnly, sizeof headersOnly);
    const std::string clip = makeClip(kClips[0]);
    const std::string out = dir + "/out.d2v";
    struct Case {
        const char* name;
        std::string arguments;
        // The exact text expected on the merged output; empty where the test does not fix the
        // wording.
        std::string message;
    };
    const Case cases[] = {
        {"missing input", "-o '" + out + "' '" + dir + "/missing.m2v'",
         "tavelkin-index: " + dir + "/missing.m2v: file not found\n"},
        {"not MPEG", "-o '" + out + "' '" + notMpeg + "'",
         "tavelkin-index: " + notMpeg + ": not an MPEG-1/2 video stream\n"},
        {"no I picture", "-o '" + out + "' '" + noIPicture + "'",
         "tavelkin-index: " + noIPicture + ": no I picture found\n"},
        {"second input missing", "-o '" + out + "' '" + clip + "' '" + dir + "/missing.m2v'",
         "tavelkin-index: " + dir + "/missing.m2v: file not found\n"},
        {"output is an input", "-o '" + clip + "' '" + clip + "'",
         "tavelkin-index: " + clip + ": the output file is one of the inputs\n"},
        {"empty input name", "-o '" + out + "' ''",
         "tavelkin-index: an input file name is empty\n"},
        {"output folder missing", "-o '" + dir + "/none/out.d2v' '" + clip + "'", ""},
    };
    // An existing output is an earlier project: only one of those may be replaced.
    const std::string oldProject = "DGIndexProjectFile16\r\nold";
    // Each case runs once with no output file and once over an earlier project, because a refusal
    // must neither create the one nor damage the other.
    for (bool existing : {false, true}) {
        for (const Case& c : cases) {
            // Resets the state left by the previous case; remove() merely returns false when there
            // is no such file.
            fs::remove(out);
            if (existing)
                writeFile(out, reinterpret_cast<const uint8_t*>(oldProject.data()),
                          oldProject.size());
            // One case names the clip itself as the output, so its size shows whether it was
            // truncated or overwritten.
            const auto before = fs::file_size(clip);
            std::string message;
            EXPECT_EQ(runProgram(c.arguments, &message), 1) << c.name << ": " << message;
            if (!c.message.empty()) {
                EXPECT_EQ(message, c.message) << c.name;
            }
            EXPECT_EQ(fs::exists(out), existing) << c.name;
            if (existing) {
                EXPECT_EQ(readText(out), oldProject) << c.name;
            }
            EXPECT_EQ(fs::file_size(clip), before) << c.name;
            // Also catches files under names the test doesn't know in advance, such as a temporary
            // file that was never removed.
            for (const auto& entry : fs::directory_iterator(dir)) {
                const std::string name = entry.path().filename().string();
                EXPECT_TRUE(name == "notes.txt" || name == "headers.m2v" || name == "out.d2v")
                    << c.name << ": left behind " << name;
            }
        }
    }
    // Exit status 2 stands for a wrong command line, 1 for input or output that was refused, 0 for
    // a written project.
    std::string message;
    EXPECT_EQ(runProgram("", &message), 2);
    EXPECT_EQ(runProgram("--bogus '" + clip + "'", &message), 2);
    EXPECT_EQ(runProgram("-o '" + out + "' '" + clip + "'", &message), 0) << message;
    EXPECT_EQ(d2v::parseProject(readText(out)).lines.size(), 5u);

    // Only a regular file is replaced: a named pipe in the output's place (or, as root,
    // a device such as /dev/null) stays what it is.
    const std::string pipe = dir + "/pipe.d2v";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(runProgram("-o '" + pipe + "' '" + clip + "'", &message), 1) << message;
    EXPECT_NE(message.find(pipe + ": not a regular file"), std::string::npos) << message;
    // The type is read after the refused run, to show that the pipe was not replaced by a regular
    // file of the same name.
    EXPECT_EQ(fs::symlink_status(pipe).type(), fs::file_type::fifo);
    fs::remove(pipe);
}

// --field-operation: Field_Operation 0, 1 or 2, forced film at 0.8 times the stream's rate
// (24000/1001 for NTSC, <rate*1000>/1000 otherwise), auto by a film share of 95 %.
TEST(Indexer, FieldOperationSetsTheOperationAndTheFilmRate) {
    // Builds the least a project needs here: a frame rate and one line of flags. The rate in
    // thousandths uses integer division, so 30000 * 1000 / 1001 becomes 29970.
    const auto project = [](int numerator, int denominator, const std::vector<uint8_t>& flags) {
        d2v::Project p;
        p.settings.frameRateNumerator = numerator;
        p.settings.frameRateDenominator = denominator;
        p.settings.frameRateMilli = numerator * 1000 / denominator;
        d2v::DataLine line;
        line.flags = flags;
        p.lines.push_back(line);
        return p;
    };
    // 3:2 pulldown on every picture, and interlaced video without it.
    const std::vector<uint8_t> film = {0xd3, 0xf0, 0xf1, 0xe2, 0xf3, 0xf0, 0xf1, 0xe2};
    // The two lowest bits are top-field-first and repeat-field. The film flags above run through
    // 3, 0, 1, 2 and have the progressive bit 0x40; here the bits stay at 2 and 0x40 is clear, so
    // the film share is zero.
    const std::vector<uint8_t> video = {0x92, 0xb2, 0xb2, 0xa2, 0xb2, 0xb2, 0xa2, 0xb2};
    using Choice = indexer::FieldOperationChoice;
    const struct {
        const char* name;
        d2v::Project project;
        Choice choice;
        int operation;
        // Rate in thousandths, then numerator/denominator. Film on 30000/1001 gives 24000/1001, in
        // thousandths 23976; film on 25/1 gives 25000 * 0.8 = 20000, written as 20000/1000.
        const char* rate;
    } cases[] = {
        {"NTSC film, honour", project(30000, 1001, film), Choice::Honour, 0, "29970 30000/1001"},
        {"NTSC film, film", project(30000, 1001, film), Choice::Film, 1, "23976 24000/1001"},
        {"NTSC film, auto", project(30000, 1001, film), Choice::Auto, 1, "23976 24000/1001"},
        {"NTSC film, ignore", project(30000, 1001, film), Choice::Ignore, 2, "29970 30000/1001"},
        {"NTSC video, auto", project(30000, 1001, video), Choice::Auto, 0, "29970 30000/1001"},
        {"PAL video, film", project(25, 1, video), Choice::Film, 1, "20000 20000/1000"},
        {"30 fps video, film", project(30, 1, video), Choice::Film, 1, "24000 24000/1000"},
    };
    // Taken by value, because applyFieldOperation changes the project in place and the table is
    // const.
    for (auto c : cases) {
        indexer::applyFieldOperation(c.project, c.choice);
        const d2v::Settings& s = c.project.settings;
        EXPECT_EQ(static_cast<int>(s.fieldOperation), c.operation) << c.name;
        EXPECT_EQ(std::to_string(s.frameRateMilli) + " " + std::to_string(s.frameRateNumerator) +
                      "/" + std::to_string(s.frameRateDenominator),
                  c.rate)
            << c.name;
    }

    const std::string clip = makeClip(kClips[0]);
    const std::string out = folder() + "/field_operation.d2v";
    std::string message;
    // The same setting through the program: the clip runs at 25 frames per second, so forced film
    // must show 20 in both the file and the summary.
    EXPECT_EQ(runProgram("--field-operation film -o '" + out + "' '" + clip + "'", &message), 0)
        << message;
    const std::string text = readText(out);
    EXPECT_NE(text.find("Field_Operation=1\r\nFrame_Rate=20000 (20000/1000)\r\n"),
              std::string::npos);
    EXPECT_NE(message.find(" at 20 fps)"), std::string::npos) << message;
    // Removed so that the check at the end proves the rejected option wrote no project.
    fs::remove(out);
    EXPECT_EQ(runProgram("--field-operation force -o '" + out + "' '" + clip + "'", &message), 2);
    EXPECT_NE(message.find("--field-operation takes honour, film, ignore or auto, not \"force\""),
              std::string::npos)
        << message;
    EXPECT_FALSE(fs::exists(out));
}

// The output replaces only a missing file or an earlier project, whatever name leads to
// it: a video given as -o by mistake, any other file of the user's, a link to one, a link
// to nothing. Each refusal names the file and leaves it as it was.
TEST(Indexer, ReplacesOnlyAProjectFile) {
    // A folder of its own, filled with copies, so that a failure here can't overwrite the shared
    // clips other tests read.
    const testsupport::TempFolder temp("tavelkin-index-output");
    const std::string dir = temp.path();
    const std::string clip = makeClip(kClips[0]);
    const std::string second = dir + "/VTS_01_2.VOB";
    fs::copy_file(makeClip(kClips[1]), second);
    const std::string video = dir + "/VTS_01_1.VOB";
    fs::copy_file(makeClip(kClips[1]), video);
    const std::string notes = dir + "/notes.txt";
    // Nine bytes: the text with its line feed but without the terminating zero, so that it reads
    // back equal to "my notes\n".
    writeFile(notes, reinterpret_cast<const uint8_t*>("my notes\n"), 9);
    const std::string project = dir + "/earlier.d2v";
    // The first line marks the file as a project, which is what lets the program replace it.
    const std::string earlier = "DGIndexProjectFile16\r\n1\r\n";
    writeFile(project, reinterpret_cast<const uint8_t*>(earlier.data()), earlier.size());
    fs::create_symlink(notes, dir + "/to_notes.d2v");
    fs::create_symlink(project, dir + "/to_project.d2v");
    fs::create_symlink(dir + "/nowhere", dir + "/dangling.d2v");
    // The default output, beside the first input, may be a link too.
    const std::string input = dir + "/film.m2v";
    fs::copy_file(clip, input);
    fs::create_symlink(notes, dir + "/film.d2v");
    struct Case {
        const char* name;
        std::string arguments;
        std::string refused;  // the output named in the message; empty: written
    };
    const Case cases[] = {
        {"a video as -o", "-o '" + video + "' '" + second + "'", video},
        {"a text file as -o", "-o '" + notes + "' '" + clip + "'", notes},
        {"a link to a text file", "-o '" + dir + "/to_notes.d2v' '" + clip + "'",
         dir + "/to_notes.d2v"},
        {"a link to nothing", "-o '" + dir + "/dangling.d2v' '" + clip + "'",
         dir + "/dangling.d2v"},
        {"the default output, a link to a text file", "'" + input + "'", dir + "/film.d2v"},
        {"an earlier project", "-o '" + project + "' '" + clip + "'", ""},
        {"a link to an earlier project", "-o '" + dir + "/to_project.d2v' '" + clip + "'", ""},
    };
    // Taken before any run, to compare the whole content afterwards rather than only the size.
    const auto videoBytes = readBytes(video);
    for (const Case& c : cases) {
        std::string message;
        const int status = runProgram(c.arguments, &message);
        if (c.refused.empty()) {
            EXPECT_EQ(status, 0) << c.name << ": " << message;
            continue;
        }
        EXPECT_EQ(status, 1) << c.name << ": " << message;
        // rfind with position 0 can match only at the very start, so this tests for a prefix. What
        // follows the file name in the message is left open.
        EXPECT_EQ(message.rfind("tavelkin-index: " + c.refused + ": ", 0), 0u)
            << c.name << ": " << message;
    }
    EXPECT_EQ(readBytes(video), videoBytes);
    EXPECT_EQ(readText(notes), "my notes\n");
    // Writing through the dangling link would have created its target.
    EXPECT_FALSE(fs::exists(dir + "/nowhere"));
    // The link must survive as a link while the project behind it is replaced; a file renamed over
    // the link's own name would fail here.
    EXPECT_TRUE(fs::is_symlink(dir + "/to_project.d2v"));
    EXPECT_EQ(d2v::parseProject(readText(project)).files.size(), 1u);
}

// Every input must give pictures of the one stream: a later input of another kind would
// otherwise be left out of the project without a word. The same file given twice is
// indexed as asked, with a warning.
TEST(Indexer, RefusesALaterInputWithoutPicturesAndWarnsOfOneGivenTwice) {
    const testsupport::TempFolder temp("tavelkin-index-inputs");
    const std::string dir = temp.path();
    const std::string program = makeClip(kClips[1]);
    const std::string transport = makeClip(kClips[5]);
    const std::string notes = dir + "/notes.txt";
    const std::string text(4096, 'x');
    writeFile(notes, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const std::string out = dir + "/film.d2v";
    // One later input is a valid stream of another container type, the other no stream at all.
    // Both must be refused by name even though the first input is good.
    for (const std::string& later : {transport, notes}) {
        std::string message;
        EXPECT_EQ(runProgram("-o '" + out + "' '" + program + "' '" + later + "'", &message), 1)
            << message;
        EXPECT_EQ(message.rfind("tavelkin-index: " + later + ": no picture of the stream", 0), 0u)
            << message;
        EXPECT_FALSE(fs::exists(out));
    }
    // A hard link is the same file under a second name, so comparing path strings would not reveal
    // it.
    fs::create_hard_link(program, dir + "/again.vob");
    for (const std::string& twice : {program, dir + "/again.vob"}) {
        std::string message;
        // The second round writes over the project of the first, which is allowed because the
        // output is then an earlier project.
        EXPECT_EQ(runProgram("-o '" + out + "' '" + program + "' '" + twice + "'", &message), 0)
            << message;
        EXPECT_NE(
            message.find("tavelkin-index: warning: " + twice + ": the same file as " + program),
            std::string::npos)
            << message;
    }
}

// The project written, a reader that has left misses only the summary line; a summary
// that cannot be written elsewhere (a full device) fails the run with one message.
TEST(Indexer, ProgramSurvivesAClosedPipeAndReportsAFullOutput) {
    const testsupport::TempFolder temp("tavelkin-index-stdout");
    const std::string out = temp.path() + "/film.d2v";
    const std::string clip = makeClip(kClips[0]);
    const std::string run =
        std::string("'") + TAVELKIN_INDEX_PROGRAM + "' -o '" + out + "' '" + clip + "'";
    // The reader has gone before the summary comes: without the signal ignored the
    // program would die of it (status 141).
    const std::string script = temp.path() + "/closed.sh";
    // PIPESTATUS[0] is the status of the indexer; the plain status of the pipeline would be that
    // of `true`. It exists in bash but not in every shell popen may use, hence the script file run
    // by bash explicitly.
    const std::string body = run + " | true; echo \"${PIPESTATUS[0]}\"\n";
    writeFile(script, reinterpret_cast<const uint8_t*>(body.data()), body.size());
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("bash '" + script + "' 2>&1").c_str(), "r"),
                                               pclose);
    std::string text;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
    pclose(pipe.release());
    // An exact comparison on the merged output, so a complaint about the closed pipe would fail it
    // as well as a wrong status.
    EXPECT_EQ(text, "0\n");
    EXPECT_TRUE(fs::exists(out));
    // The device, on which every write fails for lack of space, doesn't exist on every system.
    if (fs::exists("/dev/full")) {
        // Removed so that finding the file at the end shows that this second run wrote it.
        fs::remove(out);
        // The inner redirection sends only the summary to the full device. The outer one applies
        // to the group, so the error message and the echoed status still reach the pipe.
        const std::string full = "(" + run + " > /dev/full; echo \"status $?\") 2>&1";
        std::unique_ptr<FILE, int (*)(FILE*)> fullPipe(popen(full.c_str(), "r"), pclose);
        std::string message;
        while (fullPipe && std::fgets(buffer, sizeof buffer, fullPipe.get())) message += buffer;
        pclose(fullPipe.release());
        EXPECT_EQ(message,
                  "tavelkin-index: cannot write the standard output: No space left on "
                  "device\nstatus 1\n");
        EXPECT_TRUE(fs::exists(out));
    }
}

// The indexer writes only projects that can be opened: each file list entry, read as the
// frame source reads it from the project's folder, leads to the very file indexed, and all
// inputs have one picture size and frame rate. Refusals name the input and what is wrong,
// and leave no project behind.
TEST(Indexer, WritesOnlyProjectsItsReadersCanOpen) {
    const testsupport::TempFolder temp("tavelkin-index");
    const std::string dir = temp.path();
    const std::string pal = makeClip(kClips[0]);
    const std::string ntsc = makeClip(kClips[2]);
    fs::create_directories(dir + "/real/sub");
    // The link leads one level deeper than it looks: from linked/, ".." is real/ and not the
    // folder that holds the link. Working on the path text alone would give ../real/in.m2v for the
    // project in linked/, which opens as real/real/in.m2v; the entry that works is ../in.m2v.
    fs::create_directory_symlink(dir + "/real/sub", dir + "/linked");
    fs::copy_file(pal, dir + "/real/in.m2v");
    // One backslash in the actual name. Readers of the file list take a backslash for a folder
    // separator, so such a name can't be expressed.
    fs::copy_file(pal, dir + "/back\\slash.m2v");
    // Written relatively the entry would begin with "C:" and be taken for a Windows drive path;
    // written absolutely it begins with a slash, so the same file is accepted there.
    fs::copy_file(pal, dir + "/C:drive.m2v");
    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        std::string output;
        bool relative;
        std::string error;  // empty: written, and each entry leads to its input
    };
    const Case cases[] = {
        {"picture size and frame rate differ",
         {pal, ntsc},
         dir + "/mixed.d2v",
         false,
         pal + " (720x576 at 25 fps) and " + ntsc +
             " (720x480 at 29.97 fps) differ in picture size or frame rate; one .d2v cannot "
             "describe both"},
        {"a backslash in a name",
         {dir + "/back\\slash.m2v"},
         dir + "/b.d2v",
         false,
         dir + "/back\\slash.m2v: the .d2v file list cannot name this file: \"" + dir +
             "/back\\slash.m2v\" would be read as " + dir + "/back/slash.m2v"},
        {"a drive-like name, relative",
         {dir + "/C:drive.m2v"},
         dir + "/c.d2v",
         true,
         dir + "/C:drive.m2v: the .d2v file list cannot name this file (source file "
               "\"C:drive.m2v\" is a Windows drive or network path, which cannot be opened "
               "here)"},
        {"a drive-like name, absolute", {dir + "/C:drive.m2v"}, dir + "/c.d2v", false, ""},
        {"relative through a linked folder",
         {dir + "/real/in.m2v"},
         dir + "/linked/l.d2v",
         true,
         ""},
        {"relative to a file seen through the link",
         {dir + "/linked/../in.m2v"},
         dir + "/l2.d2v",
         true,
         ""},
    };
    for (const Case& c : cases) {
        indexer::Options options;
        options.inputs = c.inputs;
        options.output = c.output;
        options.relativePaths = c.relative;
        // Stands for the case that no exception came, and reads clearly in a failure message when
        // an error was expected.
        std::string error = "(nothing thrown)";
        try {
            indexer::writeIndex(options);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error) << c.name;
            EXPECT_FALSE(fs::exists(c.output)) << c.name;
            continue;
        }
        ASSERT_EQ(error, "(nothing thrown)") << c.name;
        const d2v::Project read = d2v::parseProject(readText(c.output));
        ASSERT_EQ(read.files.size(), c.inputs.size()) << c.name;
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            // Compares the identity of the two files, not their names, since the entry and the
            // input may reach the file by different ways through the link.
            EXPECT_TRUE(
                fs::equivalent(d2v::resolveSourcePath(read.files[i], c.output), c.inputs[i]))
                << c.name << ": " << read.files[i];
        }
    }
}

// A failing read of an input is reported with the system's reason, not taken for a file
// that ended early.
TEST(Indexer, ProgramReportsAReadErrorWithItsReason) {
    // strace provides the failure: it makes the third read of the clip return EIO. Two reads
    // succeed before it, so the error arrives once reading is under way and could be taken for the
    // end of the file.
    if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace";
    const testsupport::TempFolder temp("tavelkin-index");
    const std::string clip = makeClip(kClips[1]);
    const std::string out = temp.path() + "/out.d2v";
    std::string message;
    // The leak checker cannot work under ptrace; in a sanitizer build it would add its
    // complaint to the message.
    const std::string command =
        std::string("ASAN_OPTIONS=detect_leaks=0 strace -qq -o /dev/null -P '") + clip +
        "' -e trace=read -e inject=read:error=EIO:when=3 '" + TAVELKIN_INDEX_PROGRAM + "' -o '" +
        out + "' '" + clip + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) message += buffer;
    const int status = pclose(pipe.release());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << message;
    // The exact match also rules out that strace or the program adds a line of its own.
    EXPECT_EQ(message, "tavelkin-index: " + clip + ": read failed (Input/output error)\n");
    EXPECT_FALSE(fs::exists(out));
}

// ---------------------------------------------------------------------------------------
// Streams built header by header, for what ffmpeg does not write: field pictures, repeated
// fields, MPEG-1 pictures, several I pictures in one pack. The indexer reads only headers,
// so the pictures carry no slices.

class StreamBuilder {
public:
    // A sequence header (and for MPEG-2 its extension): 720x480, the given aspect code, 29.97.
    StreamBuilder& sequence(bool mpeg2 = true, bool progressiveSequence = false, int aspect = 2) {
        // The fields after this start code add up to 64 bits and those of the extension to 48, so
        // both end on a byte boundary and need no padding.
        startCode(0xB3);
        bits(720, 12).bits(480, 12).bits(aspect, 4).bits(4, 4).bits(0x3FFFF, 18).bits(1, 1);
        bits(112, 10).bits(0, 3);
        // The extension is what tells MPEG-2 from MPEG-1: without it the same header is indexed as
        // MPEG type 1.
        if (mpeg2) {
            startCode(0xB5);
            bits(1, 4).bits(0x48, 8).bits(progressiveSequence, 1).bits(1, 2).bits(0, 4);
            bits(0, 12).bits(1, 1).bits(0, 8).bits(0, 1).bits(0, 2).bits(0, 5);
        }
        return *this;
    }
    StreamBuilder& gop(bool closed) {
        startCode(0xB8);
        return bits(1 << 12, 25).bits(closed, 1).bits(0, 6);  // the marker bit set in the time code
    }
    // A picture; `structure` 3 is a frame, 1 and 2 a top and bottom field; without
    // `mpeg2` no picture coding extension follows.
    StreamBuilder& picture(char type, int structure = 3, bool tff = true, bool rff = false,
                           bool progressive = false, bool mpeg2 = true) {
        const int code = type == 'I' ? 1 : type == 'P' ? 2 : 3;
        pictureOffsets.push_back(bytes.size());
        startCode(0x00);
        // Every picture gets the same temporal reference, 0x155, so the display order the tests
        // expect can come only from the order and types of the pictures.
        bits(0x155, 10).bits(code, 3).bits(0xFFFF, 16).bits(0x7F, 3);
        if (mpeg2) {
            // These fields make 34 bits; the next start code fills them up with six zero bits to
            // five bytes.
            startCode(0xB5);
            bits(8, 4).bits(0xFFFF, 16).bits(0, 2).bits(structure, 2).bits(tff, 1).bits(1, 1);
            bits(0, 4).bits(rff, 1).bits(1, 1).bits(progressive, 1).bits(0, 1);
        }
        startCode(0x01);  // a slice start code, with a little filler
        bytes.insert(bytes.end(), {0x12, 0x34, 0x56});
        return *this;
    }
    // Coded-order pictures from letters; a field picture pair per letter when `fields` is
    // 1 (top first) or 2 (bottom first).
    StreamBuilder& pictures(const std::string& types, int fields = 0) {
        for (char t : types) {
            if (fields == 0) {
                picture(t);
            } else {
                // The second field has the opposite parity, 3 - 1 = 2 or 3 - 2 = 1, and both
                // fields carry the same top-field-first bit.
                picture(t, fields, fields == 1);
                picture(t == 'I' ? 'P' : t, 3 - fields, fields == 1);
            }
        }
        return *this;
    }
    StreamBuilder& end() {
        startCode(0xB7);
        return *this;
    }

    // Holds finished bytes only; bits still waiting are added by the next start code. The stream
    // is complete after picture() and end(), which both leave nothing pending.
    std::vector<uint8_t> bytes;
    std::vector<size_t> pictureOffsets;

private:
    StreamBuilder& startCode(uint8_t code) {
        // Start codes are byte-aligned, so a started byte is completed first.
        flushBits();
        bytes.insert(bytes.end(), {0, 0, 1, code});
        return *this;
    }
    // Appends the lowest `count` bits of the value, highest first. Higher bits are dropped: 0x7F
    // with a count of 3 adds 111. Fields may cross byte boundaries, as the 10-bit and 18-bit ones
    // do.
    StreamBuilder& bits(unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            accumulator_ = accumulator_ << 1 | (value >> i & 1);
            if (++filled_ == 8) {
                bytes.push_back(static_cast<uint8_t>(accumulator_));
                accumulator_ = 0;
                filled_ = 0;
            }
        }
        return *this;
    }
    void flushBits() {
        // With two bits waiting this adds six zeros, which completes the byte and brings filled_
        // back to 0.
        if (filled_ > 0) bits(0, 8 - filled_);
    }
    unsigned accumulator_ = 0;
    // Number of bits waiting in accumulator_, between 0 and 7 whenever bits() has returned.
    int filled_ = 0;
};

// Renders lines as "d00: 92 b2 | 900: 32 92". In the info field 800 is the line start, 100 a new
// GOP, 400 a closed GOP and 200 a progressive sequence, so d00 is a line opened by a closed GOP.
std::string flagText(const d2v::Project& project) {
    std::string text;
    // Room for three characters and the terminating zero, which both formats need: "d00" and "
    // 92".
    char buffer[4];
    for (const d2v::DataLine& line : project.lines) {
        std::snprintf(buffer, sizeof buffer, "%03x", line.info);
        text += text.empty() ? "" : " | ";
        text += buffer;
        text += ":";
        for (uint8_t flag : line.flags) {
            std::snprintf(buffer, sizeof buffer, " %02x", flag);
            text += buffer;
        }
    }
    return text;
}

// Writes the stream to the shared folder and indexes it from there. Calls with the same name
// overwrite the file, so only the returned project outlives the next call.
d2v::Project indexBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = folder() + "/" + name;
    writeFile(path, bytes.data(), bytes.size());
    return indexFiles({path});
}

TEST(Indexer, BuiltStreamsGiveTheFlagsOfEveryPictureKind) {
    struct Case {
        const char* name;
        StreamBuilder stream;
        const char* flags;  // per line: info, then the flags in display order
        const char* trailer;
    };
    std::vector<Case> cases;
    cases.push_back({"pictures before the first I picture are left out; an I inside a GOP",
                     StreamBuilder()
                         .sequence()
                         .pictures("PBB")
                         .gop(false)
                         .pictures("IBBPBB")
                         .pictures("IBB")
                         .end(),
                     "900: 32 32 92 b2 b2 a2 | 800: 32 32 92", "FINISHED  100.00% VIDEO"});
    cases.push_back(
        {"closed GOP, then an open one",
         StreamBuilder().sequence().gop(true).pictures("IPBB").gop(false).pictures("IBBPBB").end(),
         "d00: 92 b2 b2 a2 | 900: 32 32 92 b2 b2 a2", "FINISHED  100.00% VIDEO"});
    cases.push_back({"field pictures, top field first: one flag per pair",
                     StreamBuilder().sequence().gop(true).pictures("IPBB", 1).end(),
                     "d00: 92 b2 b2 a2", "FINISHED  100.00% VIDEO"});
    // Same pictures per pair, but with the bottom field first, so bit 0x02 is missing from every
    // flag: 92 becomes 90.
    cases.push_back({"field pictures, bottom field first",
                     StreamBuilder().sequence().gop(false).pictures("IBBPBB", 2).end(),
                     "900: 30 30 90 b0 b0 a0", "FINISHED  100.00% VIDEO"});
    {
        // 3:2 pulldown: TFF/RFF cycle 11, 00, 01, 10, progressive frames.
        StreamBuilder s;
        s.sequence().gop(true);
        const char* types = "IPBBPBBP";
        const bool cycle[4][2] = {{true, true}, {false, false}, {false, true}, {true, false}};
        for (int i = 0; i < 8; ++i) {
            // Coded order I P B B ...: display order I B B P, so take the cycle position from
            // the display position.
            static const int display[8] = {0, 3, 1, 2, 6, 4, 5, 7};
            // Coded picture 4, a P, is shown at position 6; 6 % 4 = 2 selects {false, true},
            // repeat without top first, which gives e1 as the seventh flag.
            const bool* f = cycle[display[i] % 4];
            s.picture(types[i], 3, f[0], f[1], true);
        }
        s.end();
        cases.push_back(
            {"3:2 pulldown", s, "d00: d3 f0 f1 e2 f3 f0 e1 e2", "FINISHED  100.00% FILM"});
    }
    {
        StreamBuilder s;
        s.sequence(false, false, 8).gop(false);
        // Without a picture coding extension the field and progressive arguments are not written
        // at all. The expected flags still have 0x40 and 0x02, so the indexer has to treat MPEG-1
        // pictures as progressive and top field first.
        for (char t : std::string("IBBPBBIBB")) s.picture(t, 3, false, false, false, false);
        s.end();
        cases.push_back({"MPEG-1 pictures", s, "900: 72 72 d2 f2 f2 e2 | 800: 72 72 d2",
                         "FINISHED  100.00% VIDEO"});
    }
    // Only the sequence declares itself progressive. Its pictures do not, so the info field gains
    // 200 while the flags stay at 92 instead of d2.
    cases.push_back({"progressive sequence",
                     StreamBuilder().sequence(true, true).gop(true).pictures("IPBB").end(),
                     "f00: 92 b2 b2 a2", "FINISHED  100.00% VIDEO"});

    for (const Case& c : cases) {
        const d2v::Project project = indexBytes("built.m2v", c.stream.bytes);
        EXPECT_EQ(flagText(project), c.flags) << c.name;
        EXPECT_EQ(d2v::finishedLine(project), c.trailer) << c.name;
    }
}

TEST(Indexer, BuiltStreamSettingsFollowTheSequenceHeader) {
    struct Case {
        const char* name;
        StreamBuilder stream;
        int mpegType;
        const char* aspect;
    };
    // The same aspect code means different things in the two standards: code 3 is "16:9" for
    // MPEG-2 but "16:9,625" for MPEG-1, so the text depends on whether the sequence extension is
    // present.
    const Case cases[] = {
        {"MPEG-2 16:9", StreamBuilder().sequence(true, false, 3).gop(true).pictures("I"), 2,
         "16:9"},
        {"MPEG-2 2.21:1", StreamBuilder().sequence(true, false, 4).gop(true).pictures("I"), 2,
         "2.21:1"},
        {"MPEG-1 code 12", StreamBuilder().sequence(false, false, 12).gop(true).pictures("I"), 1,
         "4:3,525"},
        {"MPEG-1 code 3", StreamBuilder().sequence(false, false, 3).gop(true).pictures("I"), 1,
         "16:9,625"},
    };
    for (const Case& c : cases) {
        const d2v::Project project = indexBytes("settings.m2v", c.stream.bytes);
        EXPECT_EQ(project.settings.mpegType, c.mpegType) << c.name;
        EXPECT_EQ(project.settings.aspectRatio, c.aspect) << c.name;
        EXPECT_EQ(project.settings.pictureWidth, 720) << c.name;
        EXPECT_EQ(project.settings.pictureHeight, 480) << c.name;
        EXPECT_EQ(project.settings.frameRateMilli, 29970) << c.name;
        EXPECT_EQ(project.settings.frameRateNumerator, 30000) << c.name;
        EXPECT_EQ(project.settings.frameRateDenominator, 1001) << c.name;
        // The built streams carry no sequence display extension, so this is the value a line gets
        // when the stream names no matrix.
        EXPECT_EQ(project.lines.at(0).matrix, 5) << c.name;
    }
}

// A program stream of 2048-byte packs, each with a pack header and one video packet.
std::vector<uint8_t> programStream(const std::vector<uint8_t>& video) {
    std::vector<uint8_t> out;
    // 14 bytes of pack header and 9 of packet header leave 2025 for video. The last pack is not
    // padded and may be shorter.
    const size_t payload = 2048 - 14 - 9;
    for (size_t at = 0; at < video.size(); at += payload) {
        const size_t n = std::min(payload, video.size() - at);
        const uint8_t pack[14] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
        out.insert(out.end(), pack, pack + 14);
        // The packet length counts what follows the length field: three more header bytes and the
        // video. A full pack gives 2028, written as 0x07 0xEC.
        const size_t length = 3 + n;
        const uint8_t pes[9] = {0, 0, 1, 0xE0, uint8_t(length >> 8), uint8_t(length), 0x81, 0, 0};
        out.insert(out.end(), pes, pes + 9);
        out.insert(out.end(), video.begin() + at, video.begin() + at + n);
    }
    return out;
}

TEST(Indexer, LinesSharingAPackCountTheirSkip) {
    StreamBuilder s;
    // Three GOPs of two pictures each, small enough to share the first pack with the one that
    // follows.
    s.sequence().gop(true).pictures("IP").gop(true).pictures("IP").gop(true).pictures("IP");
    // Fill the first pack, so that the next GOP starts in the second.
    s.gop(true).pictures("I");
    // The stream is 222 bytes long here; with 2100 filler bytes the next GOP starts at 2322, past
    // the 2025 video bytes of the first pack, and so belongs to the pack at file offset 2048.
    s.bytes.resize(s.bytes.size() + 2100, 0xEE);
    s.gop(true).pictures("IP").end();
    const d2v::Project project = indexBytes("shared.mpg", programStream(s.bytes));
    ASSERT_EQ(project.settings.streamType, mpeg::StreamType::Program);
    ASSERT_EQ(project.lines.size(), 5u);
    const uint64_t positions[] = {0, 0, 0, 0, 2048};
    const int skips[] = {0, 1, 2, 3, 0};
    for (size_t n = 0; n < 5; ++n) {
        EXPECT_EQ(project.lines[n].position, positions[n]) << "line " << n;
        EXPECT_EQ(project.lines[n].skip, skips[n]) << "line " << n;
    }
}

// A DVD navigation pack: a pack header and the DSI packet naming the VOB and cell.
std::vector<uint8_t> navigationPack(int vob, int cell) {
    std::vector<uint8_t> out = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
    std::vector<uint8_t> dsi(40, 0);
    dsi[0] = 0x01;  // substream: DSI
    // The offsets are those inside the DSI data, with 1 added for the substream byte in front. The
    // VOB number takes two bytes, high byte first.
    dsi[1 + 24] = static_cast<uint8_t>(vob >> 8);
    dsi[1 + 25] = static_cast<uint8_t>(vob);
    dsi[1 + 27] = static_cast<uint8_t>(cell);
    // The high byte of the packet length is fixed at 0, so the DSI data must stay below 256 bytes.
    out.insert(out.end(), {0, 0, 1, 0xBF, 0, static_cast<uint8_t>(dsi.size())});
    out.insert(out.end(), dsi.begin(), dsi.end());
    return out;
}

TEST(Indexer, LinesTakeVobAndCellFromTheLatestNavigationPack) {
    StreamBuilder first, second;
    first.sequence().gop(true).pictures("IPBB");
    // Has no sequence header of its own; as the continuation of the first part it relies on the
    // one there.
    second.gop(true).pictures("IPBB").end();
    // The order is navigation, video, navigation, video, so the second line must take cell 2 and
    // not keep the number the first line was given.
    std::vector<uint8_t> stream = navigationPack(3, 1);
    const std::vector<uint8_t> a = programStream(first.bytes);
    const std::vector<uint8_t> nav = navigationPack(3, 2);
    const std::vector<uint8_t> b = programStream(second.bytes);
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), nav.begin(), nav.end());
    stream.insert(stream.end(), b.begin(), b.end());
    const d2v::Project project = indexBytes("navigation.vob", stream);
    ASSERT_EQ(project.lines.size(), 2u);
    EXPECT_EQ(project.lines[0].vob, 3);
    EXPECT_EQ(project.lines[0].cell, 1);
    EXPECT_EQ(project.lines[1].vob, 3);
    EXPECT_EQ(project.lines[1].cell, 2);
}

TEST(Indexer, ElementaryStreamCutBeforeItsSequenceHeaderIsIndexedFromThere) {
    // More pictures than the first 64 KB hold, before the first sequence header.
    StreamBuilder s;
    // A built MPEG-2 picture takes 24 bytes, so 4000 of them make 96000.
    s.pictures(std::string(4000, 'B'));
    const size_t sequenceAt = s.bytes.size();
    s.sequence().gop(false).pictures("IBBPBB").end();
    ASSERT_GT(sequenceAt, 65536u);
    const d2v::Project project = indexBytes("cut.m2v", s.bytes);
    EXPECT_EQ(project.settings.streamType, mpeg::StreamType::Elementary);
    EXPECT_EQ(flagText(project), "900: 32 32 92 b2 b2 a2");
    // The line starts at the sequence header; none of the 4000 pictures before it may appear in
    // the project.
    EXPECT_EQ(project.lines.at(0).position, sequenceAt);
}

TEST(Indexer, RefusesStreamsTheFormatCannotDescribe) {
    const std::string dir = folder();
    struct Case {
        const char* name;
        StreamBuilder stream;
        std::string message;
    };
    StreamBuilder tooLong;
    tooLong.sequence().gop(true).pictures("I" + std::string(500, 'P'));
    StreamBuilder noSequence;
    noSequence.gop(true).pictures("IPBB");
    const Case cases[] = {
        {"a line of 501 pictures", tooLong,
         dir + "/refused.m2v: more than 500 pictures follow the I picture at offset 0; a .d2v "
               "data line cannot hold them"},
        {"pictures without a sequence header", noSequence,
         dir + "/refused.m2v: not an MPEG-1/2 video stream"},
        {"no I picture", StreamBuilder().sequence().gop(true).pictures("PBB"),
         dir + "/refused.m2v: no I picture found"},
    };
    for (const Case& c : cases) {
        try {
            indexBytes("refused.m2v", c.stream.bytes);
            // Reached only when indexBytes did not throw.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.message) << c.name;
        }
    }
    // 500 pictures still fit.
    StreamBuilder longest;
    longest.sequence().gop(true).pictures("I" + std::string(499, 'P'));
    EXPECT_EQ(indexBytes("longest.m2v", longest.bytes).lines.at(0).flags.size(), 500u);
}

TEST(Indexer, DamagedStreamsGiveAProjectOrAClearError) {
    // Bytes after start codes are garbled most often, since headers are what the indexer
    // reads; the rest of the damage is spread at random and the stream is cut short.
    for (const Clip& clip : {kClips[1], kClips[0], kClips[5]}) {
        const std::vector<uint8_t> original = readBytes(makeClip(clip));
        std::vector<size_t> headers;
        // Passing the byte at i + 3 as the code to look for makes any start code match. What is
        // stored is the offset of that code byte, so the damage below can hit the code itself.
        for (size_t i = 0; i + 4 < original.size(); ++i)
            if (startCodeAt(original, i, original[i + 3])) headers.push_back(i + 3);
        ASSERT_FALSE(headers.empty()) << clip.name;
        for (unsigned seed = 1; seed <= 40; ++seed) {
            // Seeded with the loop number, so the seed in a failure message is enough to repeat
            // the damage.
            std::mt19937 random(seed);
            std::vector<uint8_t> bytes = original;
            for (int k = 0; k < 30; ++k) {
                // Odd rounds hit a code byte or one of the 11 bytes after it, even rounds any byte
                // of the stream, so 15 of the 30 changes go to each kind.
                const size_t at = k % 2 ? headers[random() % headers.size()] + random() % 12
                                        : random() % bytes.size();
                // Near the last header the offset may lie past the end.
                if (at < bytes.size()) bytes[at] = static_cast<uint8_t>(random());
            }
            // Cuts off less than a quarter: of 1000000 bytes between 0 and 249999 go.
            bytes.resize(bytes.size() - random() % (bytes.size() / 4));
            std::string error;
            try {
                const d2v::Project project = indexBytes("damaged.bin", bytes);
                for (const d2v::DataLine& line : project.lines)
                    EXPECT_FALSE(line.flags.empty()) << clip.name << " seed " << seed;
                // A project accepted from a damaged stream must still be one that the parser can
                // read back.
                EXPECT_NO_THROW(d2v::parseProject(d2v::formatProject(project)))
                    << clip.name << " seed " << seed;
            } catch (const indexer::IndexError& e) {
                error = e.what();
            } catch (const mpeg::StreamError& e) {
                error = e.what();
            }
            if (!error.empty()) {
                // Only these two exception types are caught, so any other fails the test. Those
                // that are caught must begin with the name of the input they concern.
                EXPECT_EQ(error.find(folder() + "/damaged.bin: "), 0u)
                    << clip.name << " seed " << seed;
            }
        }
    }
}

}  // namespace
