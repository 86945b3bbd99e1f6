// tavelkin-run as a user runs it, on clips made with the ffmpeg command and indexed with
// tavelkin-index: the AVIs it writes (codec, FOURCC, size, frame count, audio, the video's
// size against its target, and sync: a white flash and a beep at one moment in the
// source stay together in the AVI), the job states it keeps in the list with other
// runners and writers about, and the jobs it refuses.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "d2v/D2vProject.h"
#include "runner/JobList.h"
#include "runner/ListTransaction.h"
#include "support/ClipMaker.h"
#include "support/FileSizeLimit.h"
#include "support/ProgramFiles.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempFolder;
using testsupport::writeFile;

// What a command printed and how it ended.
struct Ran {
    // Stays -1 for a command that did not exit by itself, so a check against 0, 1 or 2 fails for a
    // killed program too.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the command through the shell with `folder` as its working directory, so relative names
// such as VirtualDub.jobs resolve there. Both output streams go to files in that folder, which are
// read back and then removed. Two calls on one folder must not overlap, since they would share
// those two files. The paths stand in single quotes and so must not contain one.
Ran runIn(const fs::path& folder, const std::string& command) {
    const fs::path out = folder / ".out";
    const fs::path err = folder / ".err";
    const std::string line = "cd '" + folder.string() + "' && " + command + " > '" + out.string() +
                             "' 2> '" + err.string() + "'";
    Ran ran;
    const int status = std::system(line.c_str());
    // std::system gives a wait status, not an exit code: exit code 1 would show as 256 if it were
    // compared directly.
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.out = readFile(out);
    ran.err = readFile(err);
    // Removed so that the folder holds just what the command itself left, which matters to the
    // tests that list the folder afterwards.
    fs::remove(out);
    fs::remove(err);
    return ran;
}

// Returns the command's standard output as bytes. Its exit status is dropped and its error text is
// not captured, so a command that fails shows up as empty or short text and the caller's own
// checks have to notice that.
std::string capture(const std::string& command) {
    std::string text;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        // The text is appended by count, not as a C string, because raw pictures and samples
        // contain NUL bytes.
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
        ::pclose(pipe);
    }
    return text;
}

// Asks ffprobe for one field of one stream, printed as the bare value without key or section
// lines. A stream that does not exist gives an empty string, which the audio test takes as "no
// audio".
std::string probe(const std::string& file, const std::string& stream, const std::string& entry) {
    std::string value =
        capture("ffprobe -v error -select_streams " + stream + " -show_entries stream=" + entry +
                " -of default=noprint_wrappers=1:nokey=1 '" + file + "'");
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

// Adds up the sizes of the stream's packets, so the container's headers and index and the other
// streams do not count.
int64_t streamBytes(const std::string& file, const std::string& stream) {
    const std::string sizes = capture("ffprobe -v error -select_streams " + stream +
                                      " -show_entries packet=size -of csv=p=0 '" + file + "'");
    int64_t total = 0;
    std::size_t at = 0;
    while (at < sizes.size()) {
        // atoll stops at the first character that is no digit, so the line need not be cut out
        // first: "1200\n800\n" gives 1200, then 800, in all 2000.
        total += std::atoll(sizes.c_str() + at);
        at = sizes.find('\n', at);
        if (at == std::string::npos) break;
        ++at;
    }
    return total;
}

// The decoded frame with the brightest picture, and the number of frames decoded.
std::pair<int, int> flashFrame(const std::string& file) {
    // Scaled to 16x16 in 8-bit grey, a frame is exactly 256 bytes, so frame f starts at byte f *
    // 256. The passthrough mode keeps ffmpeg from repeating or dropping frames to even out the
    // rate, which would shift the frame numbers.
    const std::string raw = capture("ffmpeg -v error -i '" + file +
                                    "' -map 0:v:0 -vf scale=16:16 -fps_mode passthrough "
                                    "-f rawvideo -pix_fmt gray -");
    int best = -1;
    // Holds the sum of a frame's 256 pixels. It is not divided, as the same divisor for each frame
    // would not change which one is brightest. Starting at -1 lets even a black first frame be
    // taken.
    double bestMean = -1;
    const int frames = static_cast<int>(raw.size() / 256);
    for (int f = 0; f < frames; ++f) {
        double sum = 0;
        // The cast keeps bright pixels positive: where char is signed, a white byte of 255 would
        // count as -1 and the flash would come out as the darkest frame.
        for (int i = 0; i < 256; ++i) sum += static_cast<unsigned char>(raw[f * 256 + i]);
        if (sum > bestMean) {
            bestMean = sum;
            best = f;
        }
    }
    // With nothing decoded this is {-1, 0}. Of equally bright frames the first one wins, as the
    // comparison is strict.
    return {best, frames};
}

// Seconds from the audio stream's first sample to the beep's onset.
double beepOnset(const std::string& file) {
    // Mixed down to one channel at 48 kHz, so a sample is two bytes and its time is its index /
    // 48000, whatever the codec or channel count in the file.
    const std::string raw =
        capture("ffmpeg -v error -i '" + file + "' -map 0:a:0 -ac 1 -ar 48000 -f s16le -");
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
        // The low byte comes first: bytes 0xA0 0x0F make 0x0FA0, which is 4000.
        const int16_t v = static_cast<int16_t>(static_cast<unsigned char>(raw[i]) |
                                               static_cast<unsigned char>(raw[i + 1]) << 8);
        // The beep is generated at half of full scale, about 16000, so 4000 is passed early in it,
        // while faint coding noise ahead of it stays below. A first loud sample at byte 96000 is
        // sample 48000, which is 1.0 second.
        if (std::abs(v) > 4000) return static_cast<double>(i / 2) / 48000.0;
    }
    // Also the result for a file without audio. As the callers compare with times near a second or
    // more, it fails their checks.
    return -1;
}

// A test clip: its .d2v and what the test knows of it.
struct Clip {
    std::string name;
    std::string d2v;
    // In the order in which they make up the title; the index is made from them in that order.
    std::vector<std::string> sources;
    int width = 720;
    int height = 576;
    // Turns frame numbers into seconds in the sync checks, and gives their tolerance of one frame.
    double fps = 25;
    int frames = 0;
    int flash = 0;  // the frame the flash is on
    // The codec expected in the AVI, which is the source's own where the audio is copied.
    std::string audioCodec;
    // Seconds from the flash to the beep in the source, by its time stamps.
    double sourceOffset = 0;
};

// The lavfi sources of a clip with a white frame at `flash` and a 1 kHz beep at the same
// moment. The video starts `videoDelay` frames after the audio; a negative `audioDelay`
// in samples at 48 kHz starts the audio after the video instead.
std::string clipArguments(const std::string& picture, const std::string& rate, int flash,
                          double seconds, int videoDelay, int audioDelay,
                          const std::string& audio) {
    // On the audio's own time line the beep starts where the flash frame does.
    char beep[400];
    // The beep lasts 0.1 seconds. With flash 45, a video delay of 6 and rate 30000/1001 it starts
    // at 51 / (30000/1001) = 1.702 s. With flash 40 and an audio delay of 14400 it starts at 1.6 -
    // 0.3 = 1.3 s, and the later shift of 0.3 s brings it back to the flash. The rate needs its
    // parentheses because it can be a fraction, and the commas are escaped because a bare one
    // would end the filter.
    std::snprintf(beep, sizeof beep,
                  "aevalsrc='if(between(t\\,%d/(%s)-%d/48000\\,%d/(%s)-%d/48000+0.1)\\,"
                  "0.5*sin(2*PI*1000*t)\\,0)':s=48000",
                  flash + videoDelay, rate.c_str(), audioDelay, flash + videoDelay, rate.c_str(),
                  audioDelay);
    // The filter's n counts frames from 0, so exactly one frame is painted white, and its number
    // is the one flashFrame should find.
    const std::string filters = "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(n\\," +
                                std::to_string(flash) + ")'";
    std::string args = "-f lavfi -i \"" + picture + ":rate=" + rate + "," + filters +
                       "\" -f lavfi -i \"" + beep + "\" -t " + std::to_string(seconds) + " ";
    // The generated picture counts time in frames, so adding 6 to PTS moves it by 6 frames.
    // Without passthrough ffmpeg could fill the gap at the start with repeated frames, and the
    // flash would no longer have its number.
    if (videoDelay > 0) {
        args += "-vf setpts=PTS+" + std::to_string(videoDelay) + " -fps_mode passthrough ";
    }
    // Here the unit is one sample: 14400 at 48 kHz is 0.3 seconds. A value of 0 or below leaves
    // the time stamps as they are.
    if (audioDelay > 0) args += "-af asetpts=PTS+" + std::to_string(audioDelay) + " ";
    // B-frames and a group length of 15 give the clip pictures that are stored in another order
    // than they are shown in, as on a disc. The text ends with the container and names no output
    // file.
    return args + "-c:v mpeg2video -b:v 4M -g 15 -bf 2 " + audio + " -f vob";
}

// Works out sourceOffset from the file's time stamps. It returns nothing because ASSERT_GT can be
// used only in a void function; if that check fails, the offset stays 0.
void measureSource(Clip& clip, const std::string& source) {
    // The flash frame's time stamp, the audio's first one and the beep after it.
    const std::string times = capture(
        "ffprobe -v error -select_streams v:0 -show_entries "
        "frame=pts_time -of csv=p=0 '" +
        source + "'");
    // Frames with side data add empty lines.
    std::vector<double> pts;
    std::size_t at = 0;
    while (at < times.size()) {
        // find gives npos when the last line has no newline; the minimum turns that into the end
        // of the text, and the loop then stops.
        const std::size_t end = std::min(times.find('\n', at), times.size());
        // An empty line, or one that begins with a comma, holds no time. Counting it would shift
        // the frame numbers and pick the wrong picture for the flash. atof ignores what follows
        // the number.
        if (end > at && times[at] != ',') pts.push_back(std::atof(times.c_str() + at));
        at = end + 1;
    }
    ASSERT_GT(pts.size(), static_cast<std::size_t>(clip.flash));
    // beepOnset counts from the first audio sample, while the pictures' times are on the file's
    // clock, so the audio's start time has to be added. With audio from 0.5 s, a beep 1.7 s into
    // it and the flash at 2.2 s, the offset is 0.5 + 1.7 - 2.2 = 0. A positive offset means that
    // the beep comes after the flash.
    const double audioStart = std::atof(probe(source, "a:0", "start_time").c_str());
    clip.sourceOffset = audioStart + beepOnset(source) - pts[static_cast<std::size_t>(clip.flash)];
}

// Makes the .d2v with tavelkin-index and returns its path, so the call can stand where a path is
// needed. A .d2v already there is used as it is, so a new set of sources needs a new name. A
// failed run is reported, yet the path is still returned.
std::string index(const std::vector<std::string>& sources, const std::string& d2v) {
    if (!fs::exists(d2v)) {
        std::string command = std::string(TAVELKIN_INDEX) + " -o '" + d2v + "'";
        for (const std::string& s : sources) command += " '" + s + "'";
        command += " > /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    return d2v;
}

// The clips of the table, each made once per test program.
const Clip& palLetterbox() {
    // The lambda runs at the first call, so a test run that needs one clip does not make the
    // others. Later calls get the same object, and the reference stays valid until the program
    // ends.
    static const Clip clip = [] {
        Clip c;
        c.name = "pal";
        c.frames = 75;
        c.flash = 40;
        c.audioCodec = "ac3";
        // A 704x432 picture sits in a 720x576 frame with (720 - 704) / 2 = 8 black columns on the
        // left and (576 - 432) / 2 = 72 black lines on top, hence the crop 8,72,704,432 in the
        // tests. Three seconds at 25 give 75 frames. The -vf added here relies on a video delay of
        // 0, since clipArguments would otherwise set one too and ffmpeg uses the last.
        const std::string mpg = testsupport::ClipFolder::instance().clip(
            "pal.mpg",
            clipArguments("testsrc2=size=704x432", "25", c.flash, 3, 0, 0, "-c:a ac3 -b:a 192k") +
                " -vf pad=720:576:8:72:black,setdar=16/9");
        c.sources = {mpg};
        // The index goes next to the clip: the four characters of ".mpg" are replaced.
        c.d2v = index(c.sources, mpg.substr(0, mpg.size() - 4) + ".d2v");
        measureSource(c, mpg);
        return c;
    }();
    return clip;
}

const Clip& ntscEarlyAudio() {
    static const Clip clip = [] {
        Clip c;
        c.name = "ntsc";
        c.width = 720;
        c.height = 480;
        c.fps = 30000.0 / 1001;
        c.flash = 45;
        c.audioCodec = "mp2";
        // The pictures start 6 frames, about 0.2 seconds, after the audio. An AVI that simply took
        // the audio from its first sample would have the beep late by that much.
        const std::string mpg = testsupport::ClipFolder::instance().clip(
            "ntsc.mpg", clipArguments("testsrc2=size=720x480", "30000/1001", c.flash, 3.2, 6, 0,
                                      "-c:a mp2 -b:a 192k"));
        c.sources = {mpg};
        c.d2v = index(c.sources, mpg.substr(0, mpg.size() - 4) + ".d2v");
        c.frames = 0;
        measureSource(c, mpg);
        return c;
    }();
    return clip;
}

const Clip& lateAudio() {
    static const Clip clip = [] {
        Clip c;
        c.name = "late";
        c.flash = 40;
        c.audioCodec = "ac3";
        // The opposite case: the audio starts 14400 samples, 0.3 seconds, after the first picture,
        // so copying it to the start of the AVI would bring the beep early by 7.5 frames.
        const std::string mpg = testsupport::ClipFolder::instance().clip(
            "late.mpg", clipArguments("testsrc2=size=720x576", "25", c.flash, 3, 0, 14400,
                                      "-c:a ac3 -b:a 192k"));
        c.sources = {mpg};
        c.d2v = index(c.sources, mpg.substr(0, mpg.size() - 4) + ".d2v");
        measureSource(c, mpg);
        return c;
    }();
    return clip;
}

// LPCM, which the AVI gets as MP3.
const Clip& lpcm() {
    static const Clip clip = [] {
        Clip c;
        c.name = "lpcm";
        c.flash = 30;
        c.audioCodec = "mp3";
        const std::string mpg = testsupport::ClipFolder::instance().clip(
            "lpcm.mpg",
            clipArguments("testsrc2=size=720x576", "25", c.flash, 3, 0, 0, "-c:a pcm_s16be -ac 2"));
        c.sources = {mpg};
        c.d2v = index(c.sources, mpg.substr(0, mpg.size() - 4) + ".d2v");
        measureSource(c, mpg);
        return c;
    }();
    return clip;
}

// One title in two files, split at a pack boundary as a disc splits its VOBs.
const Clip& twoVobs() {
    static const Clip clip = [] {
        Clip c;
        c.name = "vobs";
        c.flash = 60;
        c.audioCodec = "ac3";
        const std::string mpg = testsupport::ClipFolder::instance().clip(
            "vobs.mpg",
            clipArguments("testsrc2=size=720x576", "25", c.flash, 4, 0, 0, "-c:a ac3 -b:a 192k"));
        // Measured on the whole file before it is split, because the flash's number counts from
        // the title's first picture, not from the start of one part.
        measureSource(c, mpg);
        const std::string whole = readFile(mpg);
        // Rounded down to whole packs of 2048 bytes, so that no pack is torn between the files: 5
        // packs, 10240 bytes, are cut after 2 packs at byte 4096.
        const std::size_t cut = (whole.size() / 2048 / 2) * 2048;
        const std::string base = mpg.substr(0, mpg.size() - 4);
        writeFile(base + "_1.VOB", whole.substr(0, cut));
        writeFile(base + "_2.VOB", whole.substr(cut));
        c.sources = {base + "_1.VOB", base + "_2.VOB"};
        c.d2v = index(c.sources, base + "_1.d2v");
        return c;
    }();
    return clip;
}

// The frame count of a clip: one frame a picture, as none of these has pulldown.
int framesOf(const Clip& clip) {
    return static_cast<int>(d2v::readProject(readFile(clip.d2v)).lines.flags.size());
}

std::string scriptText(const Clip& clip, const std::string& crop, const std::string& size) {
    return "# Created with Tavelkin\r\n#\r\nLoadPlugin(\"/w/DGDecode.dll\")\r\n"
           "LoadPlugin(\"/w/UnDot.dll\")\r\nmpeg2source(\"" +
           clip.d2v + "\")\r\ncrop(" + crop + ")\r\nLanczosResize(" + size + ")\r\nUndot()\r\n";
}

// The Base64 text of a 32-bit little-endian size, as the batch puts it into the codec data.
std::string sizeData(uint32_t kilobytes) {
    static const char* const alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The bytes are taken by shifts, low byte first, so the result does not depend on the
    // machine's byte order.
    const unsigned char b[4] = {
        static_cast<unsigned char>(kilobytes), static_cast<unsigned char>(kilobytes >> 8),
        static_cast<unsigned char>(kilobytes >> 16), static_cast<unsigned char>(kilobytes >> 24)};
    std::string text;
    // The 32 bits fill five groups of six, and the last two bits are padded with zeros to make a
    // sixth, followed by "==". For 300 KB the bytes are 2C 01 00 00 and the text is "LAEAAA==".
    text += alphabet[b[0] >> 2];
    text += alphabet[((b[0] & 3) << 4) | (b[1] >> 4)];
    text += alphabet[((b[1] & 15) << 2) | (b[2] >> 6)];
    text += alphabet[b[2] & 63];
    text += alphabet[b[3] >> 2];
    text += alphabet[(b[3] & 3) << 4];
    return text + "==";
}

// Makes one job block without a state line, which the list's reader takes as waiting.
// SetCompression has to come before SetCompData, since codec data without a compressor ahead of it
// is ignored. The 4 is the length of the decoded data. `fourcc` is the number as script text,
// while `start` and `count` are in frames.
std::string jobText(int number, const std::string& script, const std::string& output,
                    const std::string& fourcc, uint32_t kilobytes, int start, int count) {
    return "// $job \"Job " + std::to_string(number) + "\"\r\n// $input \"" + script +
           "\"\r\n// $output \"" + output + "\"\r\n// $script\r\nVirtualDub.Open(\"" + script +
           "\",0,0);\r\nVirtualDub.video.SetCompression(" + fourcc +
           ",0,10000,0);\r\nVirtualDub.video.SetCompData(4,\"" + sizeData(kilobytes) +
           "\");\r\nVirtualDub.subset.AddRange(" + std::to_string(start) + "," +
           std::to_string(count) + ");\r\nVirtualDub.SaveAVI(\"" + output +
           "\");\r\nVirtualDub.Close();\r\n// $endjob\r\n\r\n";
}

// The number's low byte is the first letter, so this one reads "xvid".
const char* const xvid = "0x64697678";

// A clip's two passes, as the template's copy makes them.
std::string clipJobs(int first, const std::string& folder, const std::string& name,
                     uint32_t kilobytes, int start, int count, const std::string& fourcc = xvid) {
    // Both jobs open the same script with the same target and range and differ in their number and
    // output. The runner recognises the pair as two passes, as the dry-run test shows, so the
    // .temp.avi and .FINAL.avi names should change together with the tests that look for them.
    const std::string base = folder + "/" + name;
    return jobText(first, base + ".avs", base + ".temp.avi", fourcc, kilobytes, start, count) +
           jobText(first + 1, base + ".avs", base + ".FINAL.avi", fourcc, kilobytes, start, count);
}

// The $numjobs line is required: the runner refuses a list without it, as a test below checks.
std::string listOf(const std::string& jobs, int count) {
    return "// VirtualDub job list\r\n// $numjobs " + std::to_string(count) + "\r\n//\r\n\r\n" +
           jobs + "// $done\r\n";
}

// Reads the file anew at each call and gives the states in list order, so it can be polled while a
// runner is changing the list.
std::vector<runner::JobState> states(const fs::path& list) {
    const runner::JobList parsed(readFile(list));
    std::vector<runner::JobState> result;
    for (const auto& job : parsed.jobs()) result.push_back(job.state);
    return result;
}

// Goes into shell commands without quotes, so the path must not contain blanks.
const std::string run = std::string(TAVELKIN_RUN);

// GoogleTest builds a new fixture for each test, so a test has its own list, scripts and AVIs. The
// clips are shared through ClipFolder, and a test that writes beside them has to clean up after
// itself.
class RunnerProgram : public ::testing::Test {
protected:
    RunnerProgram() : folder_("tavelkin-run-test") {}
    fs::path folder() const { return folder_.path(); }
    std::string path(const std::string& name) const { return (folder() / name).string(); }
    fs::path list() const { return folder() / "VirtualDub.jobs"; }

    // Takes the name without its ending; clipJobs adds the same .avs to the name it is given, so
    // the two calls must use one name.
    void script(const std::string& name, const std::string& text) {
        writeFile(path(name + ".avs"), text);
    }

    TempFolder folder_;
};

struct TableCase {
    // A function and not a clip, so building the table makes no clips; each is made when the loop
    // reaches its row.
    const Clip& (*clip)();
    std::string crop;
    int width;
    int height;
    std::string fourcc;
    // What ffprobe reports as the AVI's FOURCC. It can differ from the job's in case: the job says
    // xvid, the file XVID.
    std::string tag;
};

// Ten jobs go through one run of the program, and the AVIs are checked afterwards. The rows cover
// the cases that can break sync or the codec choice: audio that starts early or late, a title in
// two files, audio that is converted, and three FOURCCs.
TEST_F(RunnerProgram, EachClipOfTheTableBecomesAnAviInStep) {
    const std::vector<TableCase> cases = {
        {palLetterbox, "8,72,704,432", 704, 432, xvid, "XVID"},
        {ntscEarlyAudio, "0,0,720,480", 640, 480, xvid, "XVID"},
        {twoVobs, "0,0,720,576", 704, 576, "0x30355844", "DX50"},
        {lateAudio, "0,0,720,576", 640, 512, xvid, "XVID"},
        {lpcm, "0,0,720,576", 352, 288, "0x34504d46", "FMP4"},
    };
    std::string jobs;
    int number = 1;
    std::vector<uint32_t> targets;
    std::vector<int> counts;
    for (const TableCase& c : cases) {
        const Clip& clip = c.clip();
        ASSERT_FALSE(clip.d2v.empty());
        script(clip.name,
               scriptText(clip, c.crop, std::to_string(c.width) + "," + std::to_string(c.height)));
        const int frames = framesOf(clip);
        // Leaves room after the flash: 10 frames are 0.4 s at 25 a second, more than the beep's
        // 0.1 s.
        ASSERT_GT(frames, clip.flash + 10) << clip.name;
        // 0.25 bits per pixel and frame.
        const auto target = static_cast<uint32_t>(c.width * 0.25 * c.height * frames / 8 / 1024);
        // Kept in row order for the checks after the run. The letterbox row with 75 frames gives
        // 704 * 0.25 * 432 * 75 / 8 / 1024 = 696 KB, with the fraction cut off.
        targets.push_back(target);
        counts.push_back(frames);
        jobs += clipJobs(number, folder().string(), clip.name, target, 0, frames, c.fourcc);
        number += 2;
    }
    // `number` is the next free job number, 11 after five clips, so the list holds number - 1
    // jobs.
    writeFile(list(), listOf(jobs, number - 1));

    const Ran ran = runIn(folder(), run + " VirtualDub.jobs");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("10 jobs: 10 done, 0 failed, 0 left waiting"), std::string::npos)
        << ran.out;

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TableCase& c = cases[i];
        const Clip& clip = c.clip();
        SCOPED_TRACE(clip.name);
        const std::string avi = path(clip.name + ".FINAL.avi");
        ASSERT_TRUE(fs::exists(avi)) << ran.err;
        // The first pass's file and statistics are gone.
        EXPECT_FALSE(fs::exists(path(clip.name + ".temp.avi")));
        EXPECT_FALSE(fs::exists(path(clip.name + ".temp.avi.stats")));
        EXPECT_EQ(probe(avi, "v:0", "codec_name"), "mpeg4");
        EXPECT_EQ(probe(avi, "v:0", "codec_tag_string"), c.tag);
        EXPECT_EQ(probe(avi, "v:0", "width"), std::to_string(c.width));
        EXPECT_EQ(probe(avi, "v:0", "height"), std::to_string(c.height));
        EXPECT_EQ(probe(avi, "v:0", "nb_frames"), std::to_string(counts[i]));
        EXPECT_EQ(probe(avi, "a:0", "codec_name"), clip.audioCodec);
        // The per-clip line names the file, frames and size.
        EXPECT_NE(
            ran.out.find(avi + ": " + std::to_string(counts[i]) + " frames, " +
                         std::to_string(c.width) + "x" + std::to_string(c.height) + ", video "),
            std::string::npos)
            << ran.out;

        const double video = static_cast<double>(streamBytes(avi, "v:0")) / 1024;
        // Within 7 %: a rate control has little room in three seconds; on clips of
        // ordinary length (bench/runner) the second pass comes within 3 %.
        EXPECT_NEAR(video / targets[i], 1.0, 0.07) << video << " KB for " << targets[i];

        const auto [flash, decoded] = flashFrame(avi);
        EXPECT_EQ(flash, clip.flash);
        EXPECT_EQ(decoded, counts[i]);
        // An AVI stores no time stamps, so pictures and audio both count from 0 here. For the NTSC
        // clip the flash is at 45 / 29.97 = 1.50 s, while the beep lies 1.70 s into the source's
        // audio: the check passes only if the 0.2 s of early audio are gone.
        const double offset = beepOnset(avi) - flash / clip.fps;
        // The beep as far from the flash as in the source, within a frame.
        EXPECT_NEAR(clip.sourceOffset, 0, 0.5 / clip.fps) << "the test clip itself";
        EXPECT_NEAR(offset, clip.sourceOffset, 1 / clip.fps);
        std::printf(
            "%s: the beep %.1f ms after the flash in the source, %.1f ms in the AVI; "
            "video %.0f KB for %u\n",
            clip.name.c_str(), clip.sourceOffset * 1000, offset * 1000, video, targets[i]);
    }
}

// A runner started in the background, in a process group of its own (so that a kill
// stops the whole of it, as when the machine stops), its output going to files.
struct Background {
    pid_t pid = -1;
    fs::path out;

    Background(const fs::path& folder, const std::string& name, const std::string& list)
        : out(folder / (name + ".out")) {
        // The parent just notes the child's pid and goes on. In the child, setsid makes a new
        // group whose number equals that pid, which is why the tests kill the negative pid.
        pid = ::fork();
        if (pid == 0) {
            ::setsid();
            // Done before the program starts, so that the relative list name resolves in the
            // test's folder. _exit leaves without running the test program's exit handlers or
            // writing out its copied buffers a second time.
            if (::chdir(folder.c_str()) != 0) ::_exit(127);
            // The program started by execl inherits the open descriptors, so its output goes to
            // these files from its first line on.
            std::freopen(out.c_str(), "w", stdout);
            std::freopen((folder / (name + ".err")).c_str(), "w", stderr);
            ::execl(TAVELKIN_RUN, "tavelkin-run", list.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // Blocks until the runner ends and collects its status, so it belongs once to each runner. A
    // runner killed by a signal gives -1.
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Complete only after wait(); before that it holds what the runner has written so far.
    std::string output() const { return readFile(out); }
};

// Waits until some job of the list is in progress; false after 20 seconds.
bool waitForProgress(const fs::path& list) {
    // The steady clock is not moved by changes to the system time, which could cut the wait short
    // or stretch it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < giveUp) {
        for (runner::JobState state : states(list)) {
            if (state == runner::JobState::InProgress) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(RunnerProgram, OnlyWaitingJobsRunAndTheOthersKeepTheirLines) {
    const Clip& clip = palLetterbox();
    script("pal", scriptText(clip, "8,72,704,432", "352,224"));
    const std::string base = path("pal");
    std::string done = jobText(1, base + ".avs", path("old.avi"), xvid, 100, 0, 10);
    // Put ahead of $script, because what follows that line is the job's script. State 2 is done;
    // the 5 below is failed.
    done.insert(done.find("// $script"), "// $state 2\r\n// $start_time 01dc4e9b 5f3e8a00\r\n");
    std::string failed = jobText(2, base + ".avs", path("bad.avi"), xvid, 100, 0, 10);
    failed.insert(failed.find("// $script"), "// $state 5\r\n// $error \"earlier\"\r\n");
    // The two waiting jobs take frames 10 to 59 of the clip's 75, so the AVI should have 50.
    const std::string text =
        listOf(done + failed + clipJobs(3, folder().string(), "pal", 150, 10, 50), 4);
    writeFile(list(), text);

    // config.ini does not exist yet at this point, so this run looks for the list in the default
    // folder. Its status is checked further down, and the order of these three lines matters.
    const Ran ran = runIn(folder(), run);  // the list config.ini names
    writeFile(folder() / "config.ini", testsupport::configText(folder().string()));
    const Ran named = runIn(folder(), run);
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.out.find("2 jobs: 2 done, 0 failed, 0 left waiting"), std::string::npos)
        << named.out;
    EXPECT_EQ(probe(path("pal.FINAL.avi"), "v:0", "nb_frames"), "50");
    // The outputs named by the done and the failed job must not appear, which shows that neither
    // was run again.
    EXPECT_FALSE(fs::exists(path("old.avi")));
    EXPECT_FALSE(fs::exists(path("bad.avi")));
    const std::string after = readFile(list());
    // The done and failed jobs are as they were.
    EXPECT_EQ(after.substr(0, after.find("// $job \"Job 3\"")),
              text.substr(0, text.find("// $job \"Job 3\"")));
    EXPECT_EQ(states(list()),
              (std::vector<runner::JobState>{runner::JobState::Done, runner::JobState::Error,
                                             runner::JobState::Done, runner::JobState::Done}));
    // Without config.ini the list of the default folder, which is not there.
    EXPECT_EQ(ran.status, 1);

    // Nothing waits: nothing runs, nothing changes.
    const Ran again = runIn(folder(), run);
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("0 jobs: 0 done, 0 failed, 0 left waiting"), std::string::npos);
}

TEST_F(RunnerProgram, JobsThatCannotRunSayWhyAndTheOthersGoOn) {
    const Clip& clip = palLetterbox();
    const std::string good = scriptText(clip, "8,72,704,432", "352,224");
    script("good", good);
    std::string edited = good;
    edited.insert(edited.find("Undot()"), "Tweak(sat=1.2)\r\n");
    script("edited", edited);
    // A clip whose source file is gone.
    const std::string gone = path("gone.mpg");
    // A copy is indexed and then deleted, so the .d2v is sound but names a file that is gone,
    // while the shared clip stays whole for the other tests.
    fs::copy_file(clip.sources[0], gone);
    const std::string goneD2v = index({gone}, path("gone.d2v"));
    fs::remove(gone);
    Clip missing = clip;
    missing.d2v = goneD2v;
    script("missing", scriptText(missing, "8,72,704,432", "352,224"));
    const std::string source = clip.sources[0];
    // Job 3 names the clip's source as its output; the size is compared after the run to show that
    // the file was not written over.
    const auto sourceSize = fs::file_size(source);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {jobText(1, path("edited.avs"), path("edited.avi"), xvid, 100, 0, 10),
         "script line 8 is not one tavelkin-run can run: 'Tweak(sat=1.2)'"},
        {jobText(2, path("good.avs"), path("h264.avi"), "0x34363248", 100, 0, 10),
         "the compressor 'H264' (0x34363248) is not one tavelkin-run has"},
        {jobText(3, path("good.avs"), source, xvid, 100, 0, 10),
         "the output " + source + " is a source file of the clip; it is not replaced"},
        {jobText(4, path("good.avs"), clip.d2v, xvid, 100, 0, 10),
         "the output " + clip.d2v + " is the clip; it is not replaced"},
        {jobText(5, path("missing.avs"), path("missing.avi"), xvid, 100, 0, 10),
         "cannot be decoded"},
        {jobText(6, path("nothing.avs"), path("nothing.avi"), xvid, 100, 0, 10),
         "the script " + path("nothing.avs") + " is missing"},
        {jobText(7, path("good.avs"), path("range.avi"), xvid, 100, 70, 10),
         "the frame range AddRange(70,10) lies outside the clip's 75 frames"},
    };
    std::string jobs;
    for (const auto& c : cases) jobs += c.first;
    // The good job comes last, so it can be done only if the seven failures ahead of it did not
    // end the run.
    jobs += jobText(8, path("good.avs"), path("good.avi"), xvid, 100, 0, 10);
    writeFile(list(), listOf(jobs, 8));

    const Ran ran = runIn(folder(), run + " VirtualDub.jobs");
    // One failed job is enough for exit code 1, even though another was done.
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.out.find("8 jobs: 1 done, 7 failed, 0 left waiting"), std::string::npos)
        << ran.out;
    const runner::JobList after(readFile(list()));
    ASSERT_EQ(after.jobs().size(), 8u);
    const std::string text = readFile(list());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(after.jobs()[i].state, runner::JobState::Error) << cases[i].second;
        // The closing quote is part of the search, so that "Job 1" could not match a "Job 10".
        const std::size_t job = text.find("// $job \"Job " + std::to_string(i + 1) + "\"");
        const std::size_t error = text.find("// $error \"", job);
        ASSERT_NE(error, std::string::npos);
        // The opening `// $error "` is 11 characters long, and the cause runs up to the next
        // double quote. That works because double quotes inside a message are stored as single
        // ones.
        const std::string cause = text.substr(error + 11, text.find('"', error + 11) - error - 11);
        EXPECT_NE(cause.find(cases[i].second), std::string::npos) << cause;
        // And on standard error, with the job's name.
        EXPECT_NE(ran.err.find("Job " + std::to_string(i + 1) + ": "), std::string::npos);
    }
    EXPECT_EQ(after.jobs()[7].state, runner::JobState::Done);
    EXPECT_EQ(fs::file_size(source), sourceSize);
    EXPECT_EQ(probe(path("good.avi"), "v:0", "nb_frames"), "10");
}

TEST_F(RunnerProgram, AListThatCannotBeUsedEndsTheRunAndIsKept) {
    const std::string text =
        "// $job \"Job 1\"\r\n// $script\r\nVirtualDub.Open(\"a.avs\");\r\n"
        "// $endjob\r\n// $done\r\n";
    writeFile(list(), text);
    const Ran ran = runIn(folder(), run + " VirtualDub.jobs");
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("Couldn't find string // $numjobs in VirtualDub.Jobs!"),
              std::string::npos)
        << ran.err;
    EXPECT_NE(ran.out.find("0 jobs: 0 done, 0 failed"), std::string::npos) << ran.out;
    // Compared byte for byte: a list the runner refuses must not be rewritten, not even in its
    // line ends.
    EXPECT_EQ(readFile(list()), text);
}

TEST_F(RunnerProgram, AFullDiskFailsTheJobAndKeepsTheList) {
    const Clip& clip = palLetterbox();
    script("pal", scriptText(clip, "8,72,704,432", "704,432"));
    // The clip's target of 2000 KB is far beyond the limit set below, while the third job, 3
    // frames at 30 KB, fits under it.
    writeFile(list(), listOf(clipJobs(1, folder().string(), "pal", 2000, 0, 75) +
                                 jobText(3, path("pal.avs"), path("small.avi"), xvid, 30, 0, 3),
                             3));
    Ran ran;
    {
        // Writing past 300 KB fails, as on a disk that is full.
        testsupport::ScopedFileSizeLimit limit(300 * 1024);
        // The program inherits the limit from the test. It is in force only inside this block, so
        // the checks afterwards run without it.
        ran = runIn(folder(), run + " VirtualDub.jobs");
    }
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.out.find("3 jobs: 1 done, 2 failed, 0 left waiting"), std::string::npos)
        << ran.out << ran.err;
    EXPECT_NE(ran.err.find("File too large"), std::string::npos) << ran.err;
    // The third job is done although both passes before it failed: one clip that does not fit must
    // not stop the rest.
    EXPECT_EQ(states(list()),
              (std::vector<runner::JobState>{runner::JobState::Error, runner::JobState::Error,
                                             runner::JobState::Done}));
    // No half-written file under any name.
    for (const std::string& name : testsupport::listFolder(folder())) {
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        EXPECT_EQ(name.find("pal.temp"), std::string::npos) << name;
    }
    EXPECT_FALSE(fs::exists(path("pal.FINAL.avi")));
    EXPECT_TRUE(fs::exists(path("small.avi")));
}

TEST_F(RunnerProgram, JobsAddedWhileRunningAreTakenUp) {
    const Clip& clip = twoVobs();
    script("vobs", scriptText(clip, "0,0,720,576", "704,576"));
    writeFile(list(), listOf(clipJobs(1, folder().string(), "vobs", 1200, 0, 100), 2));
    Background runner(folder(), "runner", "VirtualDub.jobs");
    // Makes sure that the runner has read the list and begun before jobs are added; otherwise it
    // could find all four at its start and the test would show nothing.
    ASSERT_TRUE(waitForProgress(list()));
    // Another batch appends a clip's jobs meanwhile, through the list's transaction.
    runner::updateJobList(list().string(), [&](std::string& text) {
        // New jobs go ahead of the $done line, which closes the list.
        const std::size_t done = text.find("// $done");
        text.insert(done, clipJobs(3, folder().string(), "vobs2", 300, 0, 25));
        return true;
    });
    // Written after its jobs were added. It has to exist only once job 3 starts, and the two
    // passes of 100 full-size frames come before that.
    script("vobs2", scriptText(clip, "0,0,720,576", "352,288"));
    EXPECT_EQ(runner.wait(), 0) << readFile(folder() / "runner.err");
    EXPECT_NE(runner.output().find("4 jobs: 4 done, 0 failed, 0 left waiting"), std::string::npos)
        << runner.output();
    EXPECT_EQ(probe(path("vobs2.FINAL.avi"), "v:0", "nb_frames"), "25");
}

TEST_F(RunnerProgram, TwoRunnersShareOneList) {
    const Clip& clip = palLetterbox();
    std::string jobs;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "pal" + std::to_string(i);
        script(name, scriptText(clip, "8,72,704,432", "352,224"));
        // Gives the job numbers 1 and 2, 3 and 4, 5 and 6; the three scripts read the same clip
        // but write to different files.
        jobs += clipJobs(1 + 2 * i, folder().string(), name, 150, 0, 75);
    }
    writeFile(list(), listOf(jobs, 6));
    Background first(folder(), "first", "VirtualDub.jobs");
    Background second(folder(), "second", "VirtualDub.jobs");
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
    // Between them they took up every job once.
    int taken = 0;
    for (const std::string& out : {first.output(), second.output()}) {
        const std::size_t at = out.find(" jobs: ");
        ASSERT_NE(at, std::string::npos) << out;
        // Steps back from " jobs: " to the start of its line and reads the number there. If the
        // summary is the first line, rfind gives npos, and npos + 1 wraps round to 0, the start of
        // the text.
        taken += std::atoi(out.c_str() + out.rfind('\n', at - 1) + 1);
    }
    // How the six jobs are split depends on timing, so just the sum is checked. More than 6 would
    // mean that a job ran twice.
    EXPECT_EQ(taken, 6);
    EXPECT_EQ(states(list()), std::vector<runner::JobState>(6, runner::JobState::Done));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(probe(path("pal" + std::to_string(i) + ".FINAL.avi"), "v:0", "nb_frames"), "75");
    }
}

// Waits until the list's states are `wanted`; false after 20 seconds.
bool waitForStates(const fs::path& list, const std::vector<runner::JobState>& wanted) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < giveUp) {
        // Compares the whole list of states, so a list with more or fewer jobs does not match.
        if (states(list) == wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST_F(RunnerProgram, AFirstPassDoneStaysDoneWhenTheSecondIsKilled) {
    const Clip& clip = twoVobs();
    script("vobs", scriptText(clip, "0,0,720,576", "704,576"));
    writeFile(list(), listOf(clipJobs(1, folder().string(), "vobs", 1200, 0, 100), 2));
    Background killed(folder(), "killed", "VirtualDub.jobs");
    // Waits for the exact moment between the passes: the first is stored as done and the second
    // has begun. A kill before that would test the first pass instead.
    ASSERT_TRUE(waitForStates(list(), {runner::JobState::Done, runner::JobState::InProgress}));
    ::kill(-killed.pid, SIGKILL);
    // Waits until the killed process is really gone, so that the next runner does not find its
    // predecessor still alive.
    killed.wait();
    ASSERT_TRUE(fs::exists(path("vobs.temp.avi.stats")));

    // Only the second pass runs again, on the first one's statistics.
    const Ran ran = runIn(folder(), run + " VirtualDub.jobs");
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The count of 1 shows that the first pass was not repeated, and the size check below that the
    // second still met its target.
    EXPECT_NE(ran.out.find("1 jobs: 1 done, 0 failed, 0 left waiting"), std::string::npos)
        << ran.out;
    EXPECT_EQ(probe(path("vobs.FINAL.avi"), "v:0", "nb_frames"), "100");
    const double video = static_cast<double>(streamBytes(path("vobs.FINAL.avi"), "v:0")) / 1024;
    EXPECT_NEAR(video / 1200, 1.0, 0.07);
    EXPECT_FALSE(fs::exists(path("vobs.temp.avi.stats")));
    EXPECT_FALSE(fs::exists(path("vobs.temp.avi")));
}

TEST_F(RunnerProgram, TheFieldLinesRunAndTheFirstPassIsKeptWhenAsked) {
    const Clip& clip = palLetterbox();
    script("fields", "# Created with Tavelkin\r\n#\r\nmpeg2source(\"" + clip.d2v +
                         "\")\r\nAssumeTFF()\r\nSeparateFields()\r\nSelectEven()\r\n"
                         "crop(8,36,704,216)\r\nLanczosResize(704,288)\r\nUndot()\r\n");
    // SeparateFields and SelectEven leave one field of each frame, half the lines at the same
    // rate. The crop is therefore 36 and 216, half of the 72 and 432 used for whole frames, and
    // the output still has 75 frames at 25 a second.
    writeFile(list(), listOf(clipJobs(1, folder().string(), "fields", 300, 0, 75), 2));
    const Ran ran = runIn(folder(), run + " --keep-intermediate VirtualDub.jobs");
    EXPECT_EQ(ran.status, 0) << ran.err;
    const std::string avi = path("fields.FINAL.avi");
    EXPECT_EQ(probe(avi, "v:0", "nb_frames"), "75");
    EXPECT_EQ(probe(avi, "v:0", "height"), "288");
    EXPECT_EQ(probe(avi, "v:0", "r_frame_rate"), "25/1");
    // Each frame's top field: the flash is where it was.
    EXPECT_EQ(flashFrame(avi).first, clip.flash);
    // Without the option both files are gone after the second pass, as the table test checks.
    EXPECT_TRUE(fs::exists(path("fields.temp.avi")));
    EXPECT_TRUE(fs::exists(path("fields.temp.avi.stats")));
}

TEST_F(RunnerProgram, AKilledRunGoesOnWhereItStopped) {
    const Clip& clip = twoVobs();
    script("vobs", scriptText(clip, "0,0,720,576", "704,576"));
    writeFile(list(), listOf(clipJobs(1, folder().string(), "vobs", 1200, 0, 100), 2));
    Background killed(folder(), "killed", "VirtualDub.jobs");
    ASSERT_TRUE(waitForProgress(list()));
    // Gives the runner time to get into the encoding, so that the kill leaves unfinished work
    // behind.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(-killed.pid, SIGKILL);
    killed.wait();
    EXPECT_FALSE(fs::exists(path("vobs.FINAL.avi")));

    const Ran ran = runIn(folder(), run + " VirtualDub.jobs");
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The number of jobs is left out, because the kill may fall into either pass and the second
    // run then takes up two jobs or one.
    EXPECT_NE(ran.out.find(" done, 0 failed, 0 left waiting"), std::string::npos) << ran.out;
    EXPECT_EQ(states(list()), std::vector<runner::JobState>(2, runner::JobState::Done));
    EXPECT_EQ(probe(path("vobs.FINAL.avi"), "v:0", "nb_frames"), "100");
    for (const std::string& name : testsupport::listFolder(folder())) {
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    }
}

TEST_F(RunnerProgram, TheAudioAsTheSettingsTheClipAndTheCommandLineSayIt) {
    const Clip& clip = palLetterbox();
    script("pal", scriptText(clip, "8,72,704,432", "352,224"));
    // The clip's own settings file lies beside its .d2v under the same base name, that is, in the
    // folder shared by the tests.
    const std::string own = clip.d2v.substr(0, clip.d2v.size() - 4) + ".tavelkin.ini";
    struct Case {
        std::string config;  // Run-Audio lines of config.ini
        std::string clip;    // of the clip's own file
        std::string arguments;
        std::string codec;  // of the AVI's audio, empty for none
        std::string failure;
    };
    // The rows check which setting wins: config.ini holds by itself, the clip's file overrides it,
    // and the command line overrides the clip's file. Codec and bit rate are compared as one text,
    // such as "mp3 128000".
    const std::vector<Case> cases = {
        {"Run-Audio = \"mp3:128\"\r\n", "", "", "mp3 128000", ""},
        {"Run-Audio = \"mp3:128\"\r\n", "Run-Audio = \"none\"\r\n", "", "", ""},
        {"", "Run-Audio = \"none\"\r\n", "--audio copy", "ac3 192000", ""},
        {"", "", "--audio mp3", "mp3 192000", ""},
        {"Run-Audio-Track = 2\r\n", "", "", "", "audio track 2 is not in the clip (it has 1)"},
        {"", "", "--audio-track 1", "ac3 192000", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config + c.clip + c.arguments);
        writeFile(folder() / "config.ini", testsupport::configText(folder().string()) + c.config);
        if (c.clip.empty()) {
            fs::remove(own);
        } else {
            writeFile(own, c.clip);
        }
        // Without this, a row that wrote no AVI would be checked against the one from the row
        // before.
        fs::remove(path("pal.avi"));
        // The list is written anew so that its job is waiting again; the last run left it done or
        // failed. The program gets no list name here and finds it through config.ini.
        writeFile(list(), listOf(jobText(1, path("pal.avs"), path("pal.avi"), xvid, 20, 0, 5), 1));
        const Ran ran = runIn(folder(), run + " " + c.arguments);
        if (!c.failure.empty()) {
            EXPECT_EQ(ran.status, 1);
            EXPECT_NE(ran.err.find(c.failure), std::string::npos) << ran.err;
            continue;
        }
        EXPECT_EQ(ran.status, 0) << ran.err;
        const std::string audio = probe(path("pal.avi"), "a:0", "codec_name");
        // ffprobe gives no codec for an AVI without audio, and the row for "none" expects that
        // empty text.
        EXPECT_EQ(audio.empty() ? "" : audio + " " + probe(path("pal.avi"), "a:0", "bit_rate"),
                  c.codec);
    }
    // The clip is shared, so a settings file left here would change the audio in later tests.
    fs::remove(own);

    // A wrong value is refused before anything runs.
    const Ran wrong = runIn(folder(), run + " --audio flac");
    // A command line that is not understood ends with 2, apart from the 1 that stands for failed
    // jobs.
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("--audio takes copy, mp3, mp3:KBPS (32 to 320) or none, not 'flac'"),
              std::string::npos)
        << wrong.err;
}

TEST_F(RunnerProgram, ADryRunSaysWhatWouldBeDoneAndChangesNothing) {
    const Clip& clip = palLetterbox();
    script("pal", scriptText(clip, "8,72,704,432", "352,224"));
    const std::string text =
        listOf(clipJobs(1, folder().string(), "pal", 150, 5, 60) +
                   jobText(3, path("none.avs"), path("none.avi"), xvid, 9, 0, 5),
               3);
    writeFile(list(), text);
    // 60 frames at 25 a second last 2.4 s, and 150 KB in that time are 150 * 1024 * 8 / 2.4 =
    // 512000 bits a second, the 512 kb/s expected below.
    const Ran ran = runIn(folder(), run + " --dry-run VirtualDub.jobs");
    // The exit code is 0 even though job 3 would fail, since a dry run has run nothing that could
    // fail.
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(
        ran.out.find("Job 1 + Job 2: " + clip.d2v + " -> " + path("pal.FINAL.avi") +
                     ": two passes, 60 frames from 5, 352x224, Xvid, video 150 KB at 512 kb/s, "
                     "audio copy, track 1"),
        std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("Job 3: would fail: the script " + path("none.avs") + " is missing"),
              std::string::npos)
        << ran.out;
    EXPECT_EQ(readFile(list()), text);
    EXPECT_FALSE(fs::exists(path("pal.FINAL.avi")));
}

// Two parts coded apart, their time stamps starting again in the second (as the cells of
// a disc may): the audio goes on in step, the beep at the second part's flash.
TEST_F(RunnerProgram, TimeStampsThatStartAgainKeepTheAudioInStep) {
    // This part lasts 2 seconds, 50 frames, so a flash on frame 1000 and its beep are never
    // reached. The one flash and beep come from the second part.
    const std::string first = testsupport::ClipFolder::instance().clip(
        "part1.mpg",
        clipArguments("testsrc2=size=720x576", "25", 1000, 2, 0, 0, "-c:a ac3 -b:a 192k"));
    const std::string second = testsupport::ClipFolder::instance().clip(
        "part2.mpg",
        clipArguments("testsrc2=size=720x576", "25", 20, 2, 0, 0, "-c:a ac3 -b:a 192k"));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    Clip clip;
    // The .d2v goes into the test's own folder, as these two parts are used by no other test.
    clip.d2v = index({first, second}, path("parts.d2v"));
    const int frames = static_cast<int>(d2v::readProject(readFile(clip.d2v)).lines.flags.size());
    ASSERT_EQ(frames, 100);
    script("parts", scriptText(clip, "0,0,720,576", "352,288"));
    writeFile(list(),
              listOf(jobText(1, path("parts.avs"), path("parts.avi"), xvid, 300, 0, frames), 1));
    const Ran ran = runIn(folder(), run + " VirtualDub.jobs");
    EXPECT_EQ(ran.status, 0) << ran.err;
    const auto [flash, decoded] = flashFrame(path("parts.avi"));
    // The second part's frame 20 follows the first part's 50 frames, so the flash is on frame 70
    // and the beep at 70 / 25 = 2.8 s. Audio placed by its restarted time stamps would land near
    // 0.8 s.
    EXPECT_EQ(flash, 70);
    EXPECT_NEAR(beepOnset(path("parts.avi")), 70 / 25.0, 1 / 25.0);
    // The audio lasts as long as the pictures.
    EXPECT_NEAR(std::atof(probe(path("parts.avi"), "a:0", "duration").c_str()), 4.0, 0.05);
}

}  // namespace
