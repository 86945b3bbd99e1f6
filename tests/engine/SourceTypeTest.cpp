// What a clip is and what the script does with its fields, on a table of small clips made
// with ffmpeg at test time (a moving, slightly blurred test picture): interlaced top and
// bottom field first, soft film (23.976 pictures with repeat-field flags set in the
// stream), hard telecine (ffmpeg's telecine filter), PAL progressive, PAL progressive
// coded as interlaced, a hybrid of film and video and a mostly-film hybrid. ffmpeg gives
// the independent figures: the frames of repeatfields (pulldown honoured), of
// fieldmatch,decimate (film forced), the coded pictures (pulldown ignored) and idet's
// verdict on the pictures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ClipAnalysis.h"
#include "engine/analysis/ClipReport.h"
#include "engine/analysis/FieldPlan.h"
#include "engine/analysis/SourceType.h"
#include "engine/batch/Batch.h"
#include "engine/binding/FrameSourceLibrary.h"
#include "engine/settings/ClipChoices.h"
#include "support/ClipMaker.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// Returns what the command prints on standard output. Its exit status is dropped, so a command
// that fails without printing gives the same empty string as one that could not be started; the
// callers turn that into 0 or "?".
std::string capture(const std::string& command) {
    std::string out;
    // pclose as the deleter closes the pipe and waits for the command on every way out of the
    // function.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    // A line longer than the buffer arrives in pieces, which the appending below puts together
    // again.
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    return out;
}

// Single quotes keep the shell from splitting or expanding a path. The string must not hold a
// single quote itself.
std::string quote(const std::string& s) {
    return "'" + s + "'";
}

// The frame rate is left open here: each user appends its own ":rate=", because the same picture
// serves at 60000/1001 for fields and at 24000/1001 for film.
const std::string ntsc = "testsrc2=size=352x240";
const std::string pal = "testsrc2=size=352x288";
// Motion all over the picture, and a blur that keeps a progressive picture's fine lines
// from looking like woven fields (to our measure and to idet alike).
const std::string moving = "scroll=h=0.003,gblur=sigma=1";
// B pictures make the coded order differ from the display order, which softPulldown has to undo.
// The huge scene-change threshold keeps extra key frames out of the 12-picture groups, and the raw
// elementary stream output lets softPulldown patch bytes and joined append files. The leading
// space matters, as this is pasted straight behind other arguments.
const std::string encode =
    " -c:v mpeg2video -g 12 -bf 2 -b:v 1M -sc_threshold 1000000000 -aspect 4:3 -f mpeg2video";
// Interlaced motion estimation and DCT make ffmpeg write a non-progressive sequence whatever the
// pictures look like; pal_coded_interlaced depends on that.
const std::string interlacedCoding = " -flags +ilme+ildct";

std::string made(const std::string& name, const std::string& arguments) {
    return testsupport::ClipFolder::instance().clip(name, arguments);
}

// 23.976 progressive pictures marked for 3:2 pulldown as a DVD carries film: the sequence
// made non-progressive at 29.97, each picture's top_field_first and repeat_first_field set
// to the cadence (1,1) (0,0) (0,1) (1,0) in display order (from temporal_reference).
std::string softPulldown(std::string es) {
    // temporal_reference restarts in each group of pictures, so a picture's place in the whole
    // stream is the number of pictures in the groups before it plus its own reference.
    int gopBase = 0, gopPictures = 0, display = 0;
    // The length is given because the literal begins with a zero byte, at which a plain C string
    // would end.
    const std::string prefix("\0\0\1", 3);
    // Ten bytes must remain from the prefix on, so that byte(8), the furthest one touched, is
    // inside the string. The patches change bits in place, so offsets and file size stay as they
    // were.
    for (size_t at = es.find(prefix); at != std::string::npos && at + 9 < es.size();
         at = es.find(prefix, at + 3)) {
        // The cast to unsigned keeps bytes from 0x80 up from turning negative, which would break
        // the comparisons and shifts below.
        const auto byte = [&](size_t i) { return static_cast<unsigned char>(es[at + i]); };
        // A group header (0xb8) closes the count of the group before it. With 12 pictures counted
        // so far, the next group's pictures start at display place 12.
        if (byte(3) == 0xb8) {
            gopBase += gopPictures;
            gopPictures = 0;
        } else if (byte(3) == 0x00) {
            // temporal_reference has ten bits: eight in byte 4 and the top two of byte 5. Bytes
            // 0x00 0xC0 give 3; with a base of 12 that is picture 15, and 15 % 4 picks the
            // cadence's last entry. The value is kept for the picture coding extension, which
            // follows its picture header.
            display = gopBase + ((byte(4) << 2) | (byte(5) >> 6));
            ++gopPictures;
        } else if (byte(3) == 0xb5 && (byte(4) >> 4) == 1) {
            // In a progressive sequence repeat_first_field repeats whole frames instead of one
            // field, so the flag has to go before the cadence can mean 3:2 pulldown.
            es[at + 5] = static_cast<char>(byte(5) & ~0x08);  // progressive_sequence
        } else if (byte(3) == 0xb5 && (byte(4) >> 4) == 8) {
            // Each pair is top_field_first, repeat_first_field. The pictures last 3, 2, 3 and 2
            // fields, ten in all, so four pictures fill five frames. A picture of three fields
            // flips which field comes next, hence the changes in the first column.
            static const int cadence[4][2] = {{1, 1}, {0, 0}, {0, 1}, {1, 0}};
            const int* c = cadence[display % 4];
            // Clears top_field_first (0x80) and repeat_first_field (0x02) and keeps the other
            // coding flags of the byte, which the decoder needs unchanged. The pair (1,1) then
            // sets 0x82 and (0,1) sets 0x02.
            unsigned char flags = byte(7) & ~0x82;
            flags |= static_cast<unsigned char>((c[0] << 7) | (c[1] << 1));
            es[at + 7] = static_cast<char>(flags);
            // MPEG-2 allows repeat_first_field in a frame picture only if progressive_frame is set
            // too.
            es[at + 8] = static_cast<char>(byte(8) | 0x80);  // progressive_frame
        }
    }
    return es;
}

// tinterlace weaves two source pictures into one frame, the first giving the top lines, so 80
// frames use 160 pictures at 59.94 and the two fields of a frame show different moments. setfield
// and -top 1 make the flags agree with that weave.
std::string interlacedTop(const std::string& name, int frames) {
    return made(name, "-f lavfi -i \"" + ntsc + ":rate=60000/1001\" -vf \"" + moving +
                          ",tinterlace=interleave_top,setfield=tff\" -frames:v " +
                          std::to_string(frames) + encode + interlacedCoding + " -top 1");
}

// Film is encoded at its own 23.976, then relabelled as 29.97 by the bitstream filter without
// touching the pictures, and last given its repeat flags. 64 pictures play as 80 frames; a
// multiple of four ends on a whole cadence.
std::string softFilm(const std::string& name, int pictures) {
    const std::string coded =
        made(name + ".coded.m2v", "-f lavfi -i \"" + ntsc + ":rate=24000/1001\" -vf \"" + moving +
                                      "\" -frames:v " + std::to_string(pictures) + encode +
                                      " -bsf:v mpeg2_metadata=frame_rate=30000/1001");
    const fs::path file = fs::path(coded).parent_path() / name;
    // A file already there is taken as it is, with the name as the only key. One name must
    // therefore stand for one picture count, and a change in softPulldown shows only once the old
    // file is gone.
    if (!fs::exists(file)) writeFile(file, softPulldown(readFile(coded)));
    return file.string();
}

// Elementary streams can be joined by appending their bytes, since each part opens with its own
// sequence header. As in softFilm, an existing file of that name is reused.
std::string joined(const std::string& name, const std::vector<std::string>& parts) {
    const fs::path file = testsupport::ClipFolder::instance().path() / name;
    if (!fs::exists(file)) {
        std::string data;
        for (const std::string& part : parts) data += readFile(part);
        writeFile(file, data);
    }
    return file.string();
}

// The stream of clip `name`.
std::string stream(const std::string& name) {
    if (name == "interlaced_tff") return interlacedTop("interlaced_tff.m2v", 80);
    if (name == "interlaced_bff")
        return made("interlaced_bff.m2v", "-f lavfi -i \"" + ntsc + ":rate=60000/1001\" -vf \"" +
                                              moving +
                                              ",tinterlace=interleave_bottom,setfield=bff\" "
                                              "-frames:v 80" +
                                              encode + interlacedCoding + " -top 0");
    if (name == "soft_film") return softFilm("soft_film.m2v", 64);
    // The telecine filter turns 4 film pictures into 5 frames, so 80 frames hold 64 pictures. The
    // repeated fields are really coded here, and no repeat flag gives them away.
    if (name == "hard_telecine")
        return made("hard_telecine.m2v", "-f lavfi -i \"" + ntsc + ":rate=24000/1001\" -vf \"" +
                                             moving + ",telecine=first_field=top\" -frames:v 80" +
                                             encode + interlacedCoding + " -top 1");
    if (name == "pal_progressive")
        return made("pal_progressive.m2v", "-f lavfi -i \"" + pal + ":rate=25\" -vf \"" + moving +
                                               "\" -frames:v 80" + encode);
    // The same pictures as pal_progressive, with interlaced coding and top field first flagged.
    // Only a look at the pictures can tell the two apart from real video.
    if (name == "pal_coded_interlaced")
        return made("pal_coded_interlaced.m2v", "-f lavfi -i \"" + pal + ":rate=25\" -vf \"" +
                                                    moving + "\" -frames:v 80" + encode +
                                                    interlacedCoding + " -top 1");
    // 64 film pictures before 80 video pictures: 64 of 144 is 44.4 %, the 44 of the table.
    if (name == "hybrid")
        return joined("hybrid.m2v",
                      {softFilm("soft_film.m2v", 64), interlacedTop("interlaced_tff.m2v", 80)});
    // 160 film pictures before 12 video pictures: 160 of 172 is 93.0 %. Even so few video pictures
    // are expected to keep the clip a hybrid. The parts have names of their own because their
    // lengths differ from those of the other clips.
    if (name == "mostly_film")
        return joined("mostly_film.m2v",
                      {softFilm("long_film.m2v", 160), interlacedTop("short_video.m2v", 12)});
    ADD_FAILURE() << "no clip " << name;
    return {};
}

// The clip indexed with `operation` ("honour", "film", "ignore").
std::string indexed(const std::string& name, const std::string& operation = "honour") {
    const std::string m2v = stream(name);
    // The operation is part of the name, so the three indexes of one stream stand side by side:
    // soft_film.m2v gives soft_film.honour.d2v, soft_film.film.d2v and so on.
    const std::string d2v = m2v.substr(0, m2v.size() - 4) + "." + operation + ".d2v";
    if (!fs::exists(d2v)) {
        const std::string command = std::string(TAVELKIN_INDEX) + " --field-operation " +
                                    operation + " -o " + quote(d2v) + " " + quote(m2v) +
                                    " > /dev/null";
        // A failed indexer is recorded but the path is still returned, so the caller goes on and
        // may report further failures after this one.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    return d2v;
}

// The filter chain goes to the shell unquoted, so it must hold no spaces or shell characters.
int ffmpegFrames(const std::string& m2v, const std::string& filters) {
    const std::string out = capture("ffmpeg -nostdin -v error -i " + quote(m2v) + " -vf " +
                                    filters + " -f framecrc - 2>/dev/null");
    int frames = 0;
    // framecrc writes header lines starting with '#', then one line for each frame. Looking at the
    // character after each newline skips the first line, which is a header, and the end of the
    // output. Two headers and two frame lines give 2; no output gives 0.
    for (size_t at = 0; (at = out.find('\n', at)) != std::string::npos; ++at) {
        if (at + 1 < out.size() && out[at + 1] != '#') ++frames;
    }
    return frames;
}

// Counts decoded pictures, so a repeat flag adds nothing: soft_film gives 64, not 80. Output that
// is not a number becomes 0.
int codedPictures(const std::string& m2v) {
    return std::atoi(capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                             "stream=nb_read_frames -of csv=p=0 " +
                             quote(m2v))
                         .c_str());
}

// idet's multi-frame verdict: "tff", "bff" or "progressive", whichever it found most.
std::string idet(const std::string& m2v) {
    // idet logs its totals on standard error at the normal log level, so the streams are merged
    // and the log is not turned down as it is in ffmpegFrames.
    const std::string out =
        capture("ffmpeg -nostdin -i " + quote(m2v) + " -vf idet -f null - 2>&1");
    const size_t at = out.find("Multi frame detection:");
    // "?" equals none of the verdicts in the table, so a missing summary fails the comparison.
    if (at == std::string::npos) return "?";
    int tff = 0, bff = 0, progressive = 0;
    std::sscanf(out.c_str() + at, "Multi frame detection: TFF: %d BFF: %d Progressive: %d", &tff,
                &bff, &progressive);
    // Ties go to progressive first, then to top field first. Frames idet left undetermined are not
    // weighed.
    if (progressive >= tff && progressive >= bff) return "progressive";
    return tff >= bff ? "tff" : "bff";
}

// A width of 0 leaves the size to the engine: the script cases below get 320 or 352 that way. The
// aspect ratio matches the -aspect 4:3 of the encoded clips.
JobSettings settingsWith(FieldHandling handling, int32_t width = 0) {
    JobSettings settings;
    settings.jobListPath = "VirtualDub.jobs";
    settings.prelines = 2;
    settings.postlines = 1;
    settings.aviQuality = 0.25;
    settings.inputAspectRatio = 4.0 / 3.0;
    settings.aviWidth = width;
    settings.fieldHandling = handling;
    return settings;
}

struct Clip {
    // Selects the stream in stream() and also becomes the test's name, so it may hold only
    // letters, digits and underscores.
    const char* name;
    // flagged is the class by the stream's flags alone, kind the class once the pictures have been
    // judged. They part for hard_telecine (Video, Telecine) and pal_coded_interlaced (Video,
    // Progressive).
    SourceClass flagged, kind;
    FieldOrder order;
    int filmShare;     // % as the clip's line rounds it
    const char* idet;  // idet's verdict on the pictures, where it can judge them
    // Of the 15 samples: all for video, 6 where 2 frames in 5 are woven from two pictures, 0 for
    // progressive. -1 leaves the number unchecked.
    int combedSamples;
    const char* line;     // what the clip's line says
    const char* field;    // the script's field lines, ";" between them
    const char* warning;  // the start of the field warning, "" for none
};

// GoogleTest finds this through the type's namespace, so it has to stay beside Clip; without it a
// failure would print the raw bytes of the struct.
void PrintTo(const Clip& c, std::ostream* out) {
    *out << c.name;
}

const Clip clips[] = {
    {"interlaced_tff", SourceClass::Video, SourceClass::Video, FieldOrder::Top, 0, "tff", 15,
     "video, top field first, full height kept", "AssumeTFF()",
     "the clip is interlaced and keeps its full height of 240 lines: the template's codec must "
     "encode interlaced"},
    {"interlaced_bff", SourceClass::Video, SourceClass::Video, FieldOrder::Bottom, 0, "bff", 15,
     "video, bottom field first, full height kept", "AssumeBFF()",
     "the clip is interlaced and keeps its full height of 240 lines"},
    {"soft_film", SourceClass::Film, SourceClass::Film, FieldOrder::None, 100, "", 6,
     "film 100 % (not forced: 80 frames at 29.97)", "",
     "the clip is film (100 % of its pictures in 3:2 pulldown): index it again with "
     "--field-operation film for 64 frames at 23.976"},
    {"hard_telecine", SourceClass::Video, SourceClass::Telecine, FieldOrder::Top, 0, "", 6,
     "telecine: video flags, combed in a 2-of-5 pattern", "",
     "the clip is telecined film (video flags, combed in a 2-of-5 pattern): an inverse-telecine "
     "filter would give back its film frames, and the script has none"},
    {"pal_progressive", SourceClass::Progressive, SourceClass::Progressive, FieldOrder::None, 0,
     "progressive", 0, "progressive", "", ""},
    {"pal_coded_interlaced", SourceClass::Video, SourceClass::Progressive, FieldOrder::Top, 0,
     "progressive", 0,
     "progressive: interlaced flags, progressive pictures (no combing in 15 of 15)", "", ""},
    {"hybrid", SourceClass::Hybrid, SourceClass::Hybrid, FieldOrder::Top, 44, "", -1,
     "hybrid, film 44 %", "", ""},
    {"mostly_film", SourceClass::Hybrid, SourceClass::Hybrid, FieldOrder::Top, 93, "", -1,
     "hybrid, film 93 %", "", ""},
};

// No lines give an empty string, which is how the table writes a script without field lines.
std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : ";") + line;
    return text;
}

class SourceTypeTest : public ::testing::TestWithParam<Clip> {
protected:
    // The library is bound once and shared by all the tests of the suite. Each test opens its own
    // clips through it and must not count on what an earlier one left open.
    static void SetUpTestSuite() {
        source = new FrameSourceLibrary;
        source->bind(DGDECODE_LIBRARY);
    }
    static void TearDownTestSuite() {
        delete source;
        source = nullptr;
    }
    static FrameSourceLibrary* source;
};
FrameSourceLibrary* SourceTypeTest::source = nullptr;

TEST_P(SourceTypeTest, ClassOrderAndVerdictAgreeWithFfmpeg) {
    const Clip& c = GetParam();
    const std::string d2v = indexed(c.name);
    const ClipAnalysis clip =
        analyseClip(*source, settingsWith(FieldHandling::Auto), d2v, ClipChoices{}, false);
    const SourceType& type = clip.source;
    EXPECT_EQ(type.flagged, c.flagged) << sourcetype::className(type.flagged);
    EXPECT_EQ(type.kind, c.kind) << type.verdict;
    EXPECT_EQ(type.order, c.order) << sourcetype::orderName(type.order);
    // Adding a half and cutting off rounds to the nearest whole: 44.4 becomes 44 and 93.0 becomes
    // 93.
    EXPECT_EQ(static_cast<int>(type.counts.filmShare + 0.5), c.filmShare);
    if (c.combedSamples >= 0) {
        int combed = 0;
        for (const FrameCombing& frame : type.samples) combed += frame.combed;
        EXPECT_EQ(combed, c.combedSamples);
    }
    EXPECT_EQ(clip.sourceText, c.line);
    EXPECT_EQ(joinedLines(clip.fieldLines), c.field);
    bool warned = false;
    for (const std::string& warning : clip.warnings) {
        // rfind from position 0 tests for a prefix. An empty text is a prefix of everything, so it
        // is ruled out first; an empty entry thus makes no claim about the clip's warnings.
        if (*c.warning && warning.rfind(c.warning, 0) == 0) warned = true;
        // Under "auto" only a clip whose script keeps its frames as coded, and may hold
        // interlaced pictures, is told to deinterlace.
        if (warning.find("deinterlace it first") != std::string::npos) {
            EXPECT_EQ(c.kind, SourceClass::Hybrid) << warning;
        }
    }
    EXPECT_EQ(warned, *c.warning != '\0') << ::testing::PrintToString(clip.warnings);
    if (*c.idet) {
        EXPECT_EQ(idet(stream(c.name)), c.idet);
    }

    // The runs are decoded among the samples: the samples stay the frames they were.
    const ClipAnalysis plain = sampleClip(*source, d2v, true, false);
    const ClipAnalysis judged =
        analyseClip(*source, settingsWith(FieldHandling::Auto), d2v, ClipChoices{}, true);
    // Fatal on a mismatch, because the loop indexes both lists by the size of one.
    ASSERT_EQ(judged.samples.size(), plain.samples.size());
    for (size_t i = 0; i < plain.samples.size(); ++i) {
        EXPECT_EQ(judged.samples[i].number, plain.samples[i].number);
        // Compared inside EXPECT_TRUE so that a difference names the sample instead of printing
        // whole pictures.
        EXPECT_TRUE(judged.samples[i].rgb == plain.samples[i].rgb) << "sample " << i;
    }
    EXPECT_EQ(judged.source.runs.size(), type.runs.size());
}

// Each Field_Operation's frame count, from the counts, the indexer and the frame source,
// against ffmpeg: repeatfields for the pulldown honoured, fieldmatch,decimate for film
// forced (four frames in five), the coded pictures for the pulldown ignored.
TEST_P(SourceTypeTest, FrameCountsOfEachFieldOperationAgreeWithFfmpeg) {
    const Clip& c = GetParam();
    const std::string m2v = stream(c.name);
    const PictureFlagCounts counts = sourcetype::countPictureFlags(indexed(c.name));
    // repeatfields serves a clip without repeated fields short (a frame less for bottom
    // field first, nothing for a progressive sequence): there each picture is a frame.
    const int coded = codedPictures(m2v);
    const int honoured = counts.repeatFirstField > 0 ? ffmpegFrames(m2v, "repeatfields") : coded;
    // With repeat flags the pulldown is first played out to 29.97, then one frame in five is
    // dropped: soft_film goes from 64 pictures to 80 frames and back to 64.
    const int forced =
        ffmpegFrames(m2v, counts.repeatFirstField > 0 ? "repeatfields,fieldmatch,decimate"
                                                      : "fieldmatch,decimate");
    EXPECT_EQ(counts.framesHonoured, honoured);
    EXPECT_EQ(counts.framesForced, forced);
    EXPECT_EQ(counts.framesIgnored, coded);
    if (c.kind == SourceClass::Film) {
        // For pure film, forcing must give back exactly the coded pictures, neither losing one nor
        // keeping a repeated one.
        EXPECT_EQ(forced, coded);
    }
    const struct {
        const char* operation;
        int frames;
        int fieldOperation;
    } served[] = {{"honour", honoured, 0}, {"film", forced, 1}, {"ignore", coded, 2}};
    for (const auto& s : served) {
        const std::string d2v = indexed(c.name, s.operation);
        // Frame numbers start at 0, so the last one plus one is the count.
        EXPECT_EQ(source->open(d2v).lastFrame + 1, s.frames) << s.operation;
        EXPECT_EQ(sourcetype::countPictureFlags(d2v).fieldOperation, s.fieldOperation);
        if (c.kind == SourceClass::Film && s.fieldOperation != 0) {
            // Film forced or the pulldown ignored: whole pictures, none of them woven from
            // two (the pulldown honoured weaves 2 frames in 5).
            const ClipAnalysis clip =
                analyseClip(*source, settingsWith(FieldHandling::Auto), d2v, ClipChoices{}, false);
            for (const FrameCombing& frame : clip.source.samples) {
                EXPECT_FALSE(frame.combed) << s.operation << " frame " << frame.number;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, SourceTypeTest, ::testing::ValuesIn(clips),
                         [](const ::testing::TestParamInfo<Clip>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

// The script of each case, to the byte, and the clip's line, as the batch writes them.
TEST(FieldHandlingScript, EachCaseHasItsOneForm) {
    testsupport::TempFolder folder;
    // Declared after the folder and so destroyed before it.
    testsupport::ScopedWorkingDirectory inFolder(folder.path());
    // An empty file is enough: the test reads the script as text and runs no plugin. The expected
    // LoadPlugin lines name these two files by their path in the folder.
    writeFile("DGDecode.dll", "");
    writeFile("UnDot.dll", "");
    writeFile("VirtualDub.jobs.template",
              "// jobs\r\n// $numjobs 0\r\n// $job \"Job 1\"\r\n"
              "VirtualDub.Open(\"$input-AVS-filename-double-backspace$\");\r\n// $done\r\n");
    // In the first case 240 lines become a field of 120, cropped to 112. Kept whole, video stays
    // at 240 lines, so the resize does not blend the two fields. For progressive handling, 352
    // wide at 4:3 asks for 264 lines: Down ends at 256, Nearest at 272, where cropping 352 to 344
    // trims 8/352, or 2.3 %. In the hybrid case the clip's own choice wins over the job's AsCoded.
    const struct {
        const char* clip;
        const char* operation;  // of the index
        FieldHandling handling;
        std::optional<FieldHandling> chosen;  // the clip's own Field-Handling
        int32_t width;
        HeightRounding rounding;
        const char* script;  // after the mpeg2source line
        const char* line;    // what the clip's line adds
    } cases[] = {
        {"interlaced_tff", "honour", FieldHandling::Auto, std::nullopt, 160, HeightRounding::Down,
         "AssumeTFF()\r\nSeparateFields()\r\nSelectEven()\r\ncrop(0,4,352,112)\r\n"
         "LanczosResize(160,112)\r\nUndot()\r\n",
         "video, top field first, one field kept"},
        {"interlaced_bff", "honour", FieldHandling::Auto, std::nullopt, 0, HeightRounding::Down,
         "AssumeBFF()\r\ncrop(0,0,352,240)\r\nLanczosResize(320,240)\r\nUndot()\r\n",
         "video, bottom field first, full height kept"},
        {"interlaced_tff", "honour", FieldHandling::AsCoded, std::nullopt, 0, HeightRounding::Down,
         "crop(0,4,352,232)\r\nLanczosResize(352,256)\r\nUndot()\r\n", ""},
        {"soft_film", "film", FieldHandling::Auto, std::nullopt, 0, HeightRounding::Down,
         "crop(0,4,352,232)\r\nLanczosResize(352,256)\r\nUndot()\r\n",
         "film 100 % (forced: 64 frames at 23.976)"},
        {"pal_coded_interlaced", "honour", FieldHandling::Auto, std::nullopt, 0,
         HeightRounding::Down, "crop(0,4,352,280)\r\nLanczosResize(352,256)\r\nUndot()\r\n",
         "progressive: interlaced flags, progressive pictures (no combing in 15 of 15)"},
        {"hybrid", "honour", FieldHandling::AsCoded, FieldHandling::VideoBff, 0,
         HeightRounding::Down,
         "AssumeBFF()\r\ncrop(0,0,352,240)\r\nLanczosResize(320,240)\r\nUndot()\r\n",
         "video (chosen), bottom field first, full height kept"},
        {"pal_progressive", "honour", FieldHandling::AsCoded, std::nullopt, 0,
         HeightRounding::Nearest, "crop(4,0,344,288)\r\nLanczosResize(352,272)\r\nUndot()\r\n",
         "2.3 % of the picture trimmed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " " + fieldsettings::name(c.handling));
        const std::string d2v = indexed(c.clip, c.operation);
        ClipChoices choices;
        choices.fieldHandling = c.chosen;
        // Written before the batch runs, since the choice reaches it by way of the index's path
        // and not through the settings.
        clipchoices::write(d2v, choices);
        FrameSourceLibrary source;
        source.bind(DGDECODE_LIBRARY);
        JobSettings settings = settingsWith(c.handling, c.width);
        settings.jobListPath = folder.file("VirtualDub.jobs");
        settings.heightRounding = c.rounding;
        BatchOutcome outcome;
        std::vector<std::string> templateLines;
        std::string line;
        // One index is passed, so the callback's last value is that clip's line.
        runBatch(
            source, settings, {d2v}, BatchOptions{}, outcome, templateLines,
            [&line](const ClipSummary& clip) { line = clip.source; }, nullptr);
        // The index is shared with the other tests and cases, which expect it without a choice of
        // its own.
        clipchoices::remove(d2v);
        const std::string script = readFile(d2v.substr(0, d2v.size() - 4) + ".avs");
        const std::string head = "# Created with Tavelkin\r\n#\r\nLoadPlugin(\"" +
                                 folder.file("DGDecode.dll") + "\")\r\nLoadPlugin(\"" +
                                 folder.file("UnDot.dll") + "\")\r\nmpeg2source(\"" + d2v +
                                 "\")\r\n";
        EXPECT_EQ(script.substr(0, head.size()), head);
        // substr throws when its start lies past the end. The minimum turns a script shorter than
        // the head into a failed comparison.
        EXPECT_EQ(script.substr(std::min(head.size(), script.size())), c.script);
        EXPECT_EQ(line, c.line);
    }
}
