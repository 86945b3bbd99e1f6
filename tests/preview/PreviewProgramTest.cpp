// Realistic clips (ffmpeg's test sources letterboxed, with logos and subtitles drawn in,
// a dark sky, grey noisy bars, interlaced coding, aspect flags) go through the real frame
// source library; the warnings they get, and the contact sheet the preview program draws
// of them, come out.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/ClipAnalysis.h"
#include "engine/settings/ClipChoices.h"
#include "preview/ContactSheet.h"
#include "preview/PreviewProgram.h"
#include "support/ClipMaker.h"
#include "support/FileKinds.h"
#include "support/PngReader.h"
#include "support/ProgramFiles.h"
#include "support/TempFolder.h"

namespace {

using testsupport::Png;
using testsupport::readPng;

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::ScopedWorkingDirectory;
using testsupport::TempFolder;
using testsupport::writeFile;

class QuietNotifier : public Notifier {
public:
    void information(const std::string&, const std::string&) override {}
};

const std::string letterbox = "pad=720:576:0:72";
const char* const testPicture = "testsrc2=size=720x432";
const std::string subtitle =
    "drawtext=text='Where are you going?':fontsize=36:fontcolor=white:x=(w-tw)/2:y=h-60";

// An indexed 4-second clip from the lavfi `source` ("testsrc2=size=720x432") through the
// filter chain `filters`, with the extra encoder `options` (aspect flag, interlaced coding).
std::string indexedClip(const std::string& name, const std::string& source,
                        const std::string& filters, const std::string& options) {
    const std::string m2v = testsupport::ClipFolder::instance().clip(
        name + ".m2v", "-f lavfi -i \"" + source + ":rate=25\" -vf \"" + filters +
                           ",format=yuv420p\" " + options + " -t 4 -c:v mpeg2video -q:v 4 -an");
    const std::string d2v = m2v.substr(0, m2v.size() - 4) + ".d2v";
    if (!fs::exists(d2v)) {
        const std::string command = std::string(TAVELKIN_INDEX) + " '" + m2v + "' > /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    return d2v;
}

// Each warning by its kind: the first words that tell the rules apart.
std::set<std::string> kinds(const std::vector<std::string>& warnings) {
    const std::pair<const char*, const char*> names[] = {
        {"the top and bottom bars differ", "uneven"},
        {"the left and right bars differ", "uneven"},
        {"bar changes between samples", "unsteady"},
        {"the crop removes", "large share"},
        {"the clip is flagged", "aspect flag"},
        {"the clip is interlaced", "interlaced"},
        {"suggested crop", "suggested"},
    };
    std::set<std::string> found;
    for (const std::string& warning : warnings) {
        std::string kind = "unknown: " + warning;
        for (const auto& name : names) {
            if (warning.find(name.first) != std::string::npos) kind = name.second;
        }
        found.insert(kind);
    }
    return found;
}

class RealClipTest : public ::testing::Test {
protected:
    TempFolder folder;
    ScopedWorkingDirectory inFolder{folder.path()};
};

TEST_F(RealClipTest, DoubtfulCropsAreWarnedAndCleanOnesAreNot) {
    struct Case {
        const char* name;
        const char* source;
        std::string filters;
        const char* options;
        std::set<std::string> kinds;
    };
    const Case cases[] = {
        {"clean letterbox", "mandelbrot=size=720x432", letterbox, "-aspect 16:9", {}},
        {"clean pillarbox", "mandelbrot=size=540x576", "pad=720:576:90:0", "-aspect 16:9", {}},
        {"grey noisy bars of luma 20",
         "testsrc2=size=720x432",
         "pad=720:576:0:72:color=0x141414,noise=alls=12:allf=t",
         "-aspect 16:9",
         {}},
        {"channel logo in the top bar",
         testPicture,
         letterbox + ",drawtext=text='TV 5':fontsize=40:fontcolor=white:x=600:y=20",
         "-aspect 16:9",
         {"uneven", "suggested"}},
        {"subtitles in the bottom bar now and then",
         testPicture,
         letterbox + "," + subtitle + ":enable='lt(mod(t\\,3)\\,1)'",
         "-aspect 16:9",
         {"uneven", "unsteady", "suggested"}},
        {"night scene whose top stays dark",
         testPicture,
         "drawbox=x=0:y=0:w=720:h=80:color=0x0a0a28:t=fill," + letterbox,
         "-aspect 16:9",
         {"uneven", "suggested"}},
        {"small picture in the middle",
         "testsrc2=size=320x240",
         "pad=720:576:200:168",
         "-aspect 16:9",
         {"large share"}},
        {"flagged 4:3, set to 16:9", testPicture, letterbox, "-aspect 4:3", {"aspect flag"}},
        {"interlaced and resized vertically",
         testPicture,
         letterbox,
         "-aspect 16:9 -flags +ildct+ilme -top 1",
         {"interlaced"}},
    };
    QuietNotifier notifier;
    JobEngine engine(notifier, DGDECODE_LIBRARY);
    for (const Case& c : cases) {
        const std::string name = std::string(c.name).substr(0, 20);
        std::string file;
        for (char ch : name) file += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        const std::string path = indexedClip(file, c.source, c.filters, c.options);
        const ClipAnalysis clip = analyseClip(engine, path);
        EXPECT_EQ(kinds(clip.warnings), c.kinds) << c.name << "\n" << warningLine(clip);
    }
    engine.closeWithoutSaving();
}

struct PreviewRun {
    int status = -1;
    std::string out, err;
};

PreviewRun runPreview(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    PreviewRun run;
    run.status = preview::runPreview(args, out, err, DGDECODE_LIBRARY);
    for (auto [file, text] : {std::pair{out, &run.out}, std::pair{err, &run.err}}) {
        std::rewind(file);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            text->append(buffer, n);
        }
        std::fclose(file);
    }
    return run;
}

TEST_F(RealClipTest, ThePreviewShowsTheBarsTheCropAndTheWarnings) {
    const std::string clip =
        indexedClip("subtitles", testPicture,
                    letterbox + "," + subtitle + ":enable='lt(mod(t\\,3)\\,1)'", "-aspect 16:9");
    fs::copy_file(clip, "subtitles.d2v");
    const PreviewRun run = runPreview({"subtitles.d2v"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "subtitles.preview.png\n");
    EXPECT_EQ(
        run.err,
        "Info: Couldn't find \"Config.ini\"; usind default values! (looked for in " +
            fs::current_path().string() + ")\n" +
            "subtitles.d2v: warning: the top and bottom bars differ (72 and 26 black lines): a "
            "logo or subtitles in a bar, or a dark scene, may decide the crop\n"
            "subtitles.d2v: warning: the bottom bar changes between samples (26 black lines at "
            "the least, 72 in most samples): the crop keeps the smallest\n"
            "subtitles.d2v: warning: suggested crop 0,72,720,430 (subtitles or a logo in the "
            "bottom bar in some samples)\n");
    EXPECT_FALSE(fs::exists("config.ini")) << "the preview only reads the settings";

    // The same figures from the engine, to find the first thumbnail in the sheet.
    QuietNotifier notifier;
    JobEngine engine(notifier, DGDECODE_LIBRARY);
    const ClipAnalysis analysis = analyseClip(engine, "subtitles.d2v", true);
    engine.closeWithoutSaving();
    const preview::Picture expected = preview::renderContactSheet(analysis, "subtitles.d2v");
    const Png png = readPng("subtitles.preview.png");
    ASSERT_EQ(png.width, expected.width);
    ASSERT_EQ(png.height, expected.height);
    EXPECT_EQ(png.rgb, expected.rgb);

    // Thumbnails are 192 x 108, the frame at its 16:9 shape, in five columns 8 pixels
    // apart, each with its frame number below it (21 pixels), under the header; under them
    // the four edges at 2x (a line of text, 240 pixels, their labels).
    const int x0 = 8;
    const int y0 = png.height - (19 + 240 + 2 + 19 + 8) - 3 * (108 + 21 + 8);
    // The top bar (72 lines, 13.5 in the thumbnail) is shaded red; the picture below is not.
    const unsigned char* bar = png.at(x0 + 90, y0 + 7);
    EXPECT_GT(bar[0], 100);
    EXPECT_LT(bar[1], 40);
    // The crop's outline: the fitted crop starts at source line 82, thumbnail line 15.4.
    const CropRect& crop = analysis.fitted;
    const int top = y0 + static_cast<int>(crop.top * 108 / 576.0 + 0.5);
    const unsigned char* line = png.at(x0 + 90, top + 1);
    EXPECT_EQ(line[0], 0);
    EXPECT_EQ(line[1], 230);
    EXPECT_EQ(line[2], 0);
    // The header's warning text is drawn in amber.
    bool amber = false;
    for (int y = 8; y < y0 && !amber; ++y) {
        for (int x = 0; x < png.width && !amber; ++x) {
            amber = png.at(x, y)[0] == 255 && png.at(x, y)[1] == 200;
        }
    }
    EXPECT_TRUE(amber);
}

// A clip named with accents gets its picture under its own name, the name shown in the
// header as it is written (the letters themselves are checked by contact_sheet_test).
TEST_F(RealClipTest, AClipNamedWithAccentsGetsItsPicture) {
    const std::string name =
        "Caf\xC3\xA9 \xC3\x9C"
        "bersee \xC3\xAB";
    fs::copy_file(indexedClip("clean", "mandelbrot=size=720x432", letterbox, "-aspect 16:9"),
                  name + ".d2v");
    const PreviewRun run = runPreview({name + ".d2v"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, name + ".preview.png\n");
    const Png named = readPng(name + ".preview.png");
    ASSERT_GT(named.width, 0);

    fs::copy_file(name + ".d2v", "Cafe Ubersee e.d2v");
    ASSERT_EQ(runPreview({"Cafe Ubersee e.d2v"}).status, 0);
    const Png plain = readPng("Cafe Ubersee e.preview.png");
    ASSERT_EQ(plain.width, named.width);
    ASSERT_EQ(plain.height, named.height);
    // The title's line differs (the accents); the thumbnails below it do not.
    const std::size_t row = static_cast<std::size_t>(named.width) * 3;
    EXPECT_FALSE(std::equal(named.rgb.begin() + 8 * row, named.rgb.begin() + 27 * row,
                            plain.rgb.begin() + 8 * row));
    EXPECT_TRUE(
        std::equal(named.rgb.begin() + 27 * row, named.rgb.end(), plain.rgb.begin() + 27 * row));
}

TEST_F(RealClipTest, PreviewErrorsNameTheProblemAndWriteNothing) {
    const std::string clip =
        indexedClip("clean", "mandelbrot=size=720x432", letterbox, "-aspect 16:9");
    writeFile("config.ini", testsupport::configText("x", 6, "abc"));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string error;  // the first line of standard error
    } cases[] = {
        {{}, 2, "tavelkin-preview: no clip given"},
        {{"-o"}, 2, "tavelkin-preview: -o needs a file name"},
        {{"-x", clip}, 2, "tavelkin-preview: unknown option -x"},
        {{clip, clip}, 2, "tavelkin-preview: one clip at a time (" + clip + ")"},
        {{"-o", clip, clip},
         1,
         "tavelkin-preview: the picture " + clip + " would replace the clip"},
        {{"-o", "out.png", clip},
         1,
         "tavelkin-preview: " + clip +
             ": The input aspect ratio 0.000000 is not a positive number: enter a ratio such as "
             "16:9 or 1.85!"},
    };
    for (const auto& c : cases) {
        const PreviewRun run = runPreview(c.args);
        EXPECT_EQ(run.status, c.status) << c.error;
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.error);
        EXPECT_EQ(run.out, "") << c.error;
    }
    fs::remove("config.ini");
    const struct {
        std::vector<std::string> args;
        std::string error;
    } failures[] = {
        {{"-o", "out.png", "missing.d2v"},
         "tavelkin-preview: missing.d2v: Could not process .d2v file! (cannot open "
         "\"missing.d2v\": No such file or directory)"},
        {{"-o", "no/such/folder/out.png", clip},
         "tavelkin-preview: Could not write no/such/folder/out.png: "},
    };
    for (const auto& c : failures) {
        const PreviewRun run = runPreview(c.args);
        EXPECT_EQ(run.status, 1) << c.error;
        // After the note that config.ini is missing.
        const std::string last = run.err.substr(run.err.find('\n') + 1);
        EXPECT_EQ(last.substr(0, c.error.size()), c.error) << run.err;
    }
    EXPECT_EQ(folder.entries(), std::vector<std::string>{}) << "nothing written";

    const PreviewRun help = runPreview({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: tavelkin-preview [-o OUT.png] CLIP.d2v\n", 0), 0u);
}

// The choices options write the clip's choices file only when every value and the clip
// accept them, and the picture is drawn with them.
TEST_F(RealClipTest, PreviewOptionsSetTheClipsChoices) {
    fs::copy_file(indexedClip("clean", "mandelbrot=size=720x432", letterbox, "-aspect 16:9"),
                  "clip.d2v");
    const std::string clip = "clip.d2v";
    const std::string file = "clip.tavelkin.ini";

    PreviewRun run =
        runPreview({"--crop", "8,72,704,432", "--aspect", "4:3", "--width", "640", clip});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "clip.tavelkin.ini: Input-Aspect-Ratio = \"4:3\"; Avi-Width = 640; "
              "Crop = 8,72,704,432\nclip.preview.png\n");
    EXPECT_EQ(readFile(file),
              "Input-Aspect-Ratio = \"4:3\"\r\nAvi-Width = 640\r\nCrop = 8,72,704,432\r\n");
    EXPECT_TRUE(fs::exists("clip.preview.png"));

    // One option changes one key; the others stay.
    run = runPreview({"--width", "original", clip});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(
        readFile(file),
        "Input-Aspect-Ratio = \"4:3\"\r\nAvi-Width = \"original\"\r\nCrop = 8,72,704,432\r\n");

    const std::string kept = readFile(file);
    const struct {
        std::vector<std::string> args;
        std::string error;  // a line of standard error
    } refused[] = {
        {{"--crop", "8,72,704", clip},
         "tavelkin-preview: Crop = 8,72,704: not four whole numbers left,top,width,height"},
        {{"--crop", "9,72,704,432", clip},
         "tavelkin-preview: Crop = 9,72,704,432: every figure must be even"},
        {{"--crop", "16,72,720,432", clip},
         "tavelkin-preview: clip.d2v: Crop = 16,72,720,432: reaches outside the frame of 720 x 576 "
         "pixels"},
        {{"--aspect", "wide", clip},
         "tavelkin-preview: Input-Aspect-Ratio = wide: not a display aspect such as 16:9, 4:3, "
         "2.35:1, 1.85 or auto"},
        {{"--width", "0", clip},
         "tavelkin-preview: Avi-Width = 0: not a width in pixels or \"original\""},
        {{"--width", clip},
         "tavelkin-preview: Avi-Width = clip.d2v: not a width in pixels or \"original\""},
        // A wrong command line (exit status 2) touches the file no more than a refusal.
        {{clip, "--aspect"}, "tavelkin-preview: --aspect needs a value"},
        {{"--accept", "--crop", "8,72,704,432", clip},
         "tavelkin-preview: --accept and --crop both choose the crop: give one"},
    };
    fs::remove("clip.preview.png");
    for (const auto& c : refused) {
        run = runPreview(c.args);
        EXPECT_EQ(run.status, c.error.find(" needs a value") != std::string::npos ||
                                      c.error.find("give one") != std::string::npos
                                  ? 2
                                  : 1)
            << c.error;
        EXPECT_NE(run.err.find(c.error + "\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << c.error;
        EXPECT_EQ(readFile(file), kept) << c.error;
        EXPECT_FALSE(fs::exists("clip.preview.png")) << c.error;
    }

    // --accept without a suggestion chooses nothing, and says so.
    run = runPreview({"--reset", "--accept", clip});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("clip.d2v: there is no suggested crop to accept\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "clip.tavelkin.ini: no choices (config.ini decides)\nclip.preview.png\n");
    EXPECT_FALSE(fs::exists(file));

    // A broken file is named; --reset is the way out of it.
    writeFile(file, "Crop = 1,2\r\n");
    run = runPreview({clip});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("tavelkin-preview: clip.tavelkin.ini: Crop = 1,2: not four whole "
                           "numbers left,top,width,height\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(runPreview({"--reset", clip}).status, 0);
    EXPECT_FALSE(fs::exists(file));
}

// --accept keeps the suggestion as the clip's crop: the batch then uses it, says nothing
// more about the bars or the suggestion, and the logo's bar is gone.
TEST_F(RealClipTest, AcceptKeepsTheSuggestedCrop) {
    fs::copy_file(indexedClip("channel_logo_in_the_", testPicture,
                              letterbox + ",drawtext=text='TV 5':fontsize=40:fontcolor=white:"
                                          "x=600:y=20",
                              "-aspect 16:9"),
                  "logo.d2v");
    QuietNotifier notifier;
    JobEngine engine(notifier, DGDECODE_LIBRARY);
    const ClipAnalysis before = analyseClip(engine, "logo.d2v");
    ASSERT_TRUE(before.suggestion.has_value());
    const std::string crop = clipchoices::cropText(before.suggestion->crop);

    const PreviewRun run = runPreview({"--accept", "logo.d2v"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "logo.tavelkin.ini: Crop = " + crop + "\nlogo.preview.png\n");
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    const ClipAnalysis after = analyseClip(engine, "logo.d2v");
    EXPECT_TRUE(after.cropChosen);
    EXPECT_EQ(after.warnings, std::vector<std::string>{});
    EXPECT_GT(after.fitted.top, before.fitted.top) << "the logo's bar is cropped away";
    engine.closeWithoutSaving();
}

// "auto" reads each clip's own flag: a 4:3 and a 16:9 clip each get their own shape, and the
// flag is not warned about.
TEST_F(RealClipTest, AutoAspectFollowsEachClipsFlag) {
    fs::copy_file(indexedClip("clean", "mandelbrot=size=720x432", letterbox, "-aspect 16:9"),
                  "wide.d2v");
    fs::copy_file(indexedClip("flagged43", "mandelbrot=size=720x432", letterbox, "-aspect 4:3"),
                  "narrow.d2v");
    for (const char* clip : {"wide.d2v", "narrow.d2v"}) {
        const PreviewRun run = runPreview({"--aspect", "auto", clip});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    }
    QuietNotifier notifier;
    JobEngine engine(notifier, DGDECODE_LIBRARY);
    const ClipAnalysis wide = analyseClip(engine, "wide.d2v");
    const ClipAnalysis narrow = analyseClip(engine, "narrow.d2v");
    EXPECT_DOUBLE_EQ(wide.displayAspect, 16.0 / 9.0);
    EXPECT_DOUBLE_EQ(narrow.displayAspect, 4.0 / 3.0);
    EXPECT_EQ(wide.size.width, 720);
    EXPECT_EQ(narrow.size.width, 720);
    EXPECT_LT(wide.size.height, narrow.size.height);
    EXPECT_EQ(narrow.warnings, std::vector<std::string>{});
    engine.closeWithoutSaving();
}

// The picture never takes the place of what it is made from, by whatever name, nor of a
// file that is not an earlier picture; a clip that is not a regular file is refused at
// once instead of waiting on it.
TEST_F(RealClipTest, ThePictureNeverReplacesAnInput) {
    const std::string clip =
        indexedClip("clean", "mandelbrot=size=720x432", letterbox, "-aspect 16:9");
    const std::string source = clip.substr(0, clip.size() - 4) + ".m2v";
    const std::string sourceBefore = readFile(source);
    fs::create_symlink(clip, "clip-link.png");
    fs::create_symlink(source, "source-link.png");
    writeFile("notes.txt", "my notes");
    const struct {
        std::string output;
        std::string error;
    } refused[] = {
        {"clip-link.png", "the picture clip-link.png would replace the clip"},
        {source, "the picture " + source + " would replace the clip's source file "},
        {"source-link.png", "the picture source-link.png would replace the clip's source file "},
        {"notes.txt", "the picture notes.txt would replace a file that is not a PNG picture"},
    };
    for (const auto& c : refused) {
        const PreviewRun run = runPreview({"-o", c.output, clip});
        EXPECT_EQ(run.status, 1) << c.output;
        const std::string expected = "tavelkin-preview: " + c.error;
        EXPECT_EQ(run.err.substr(0, expected.size()), expected) << c.output << ": " << run.err;
    }
    EXPECT_EQ(readFile(source), sourceBefore);
    EXPECT_EQ(readFile("notes.txt"), "my notes");

    // An earlier picture is replaced.
    writeFile("old.png", std::string("\x89PNG\r\n\x1a\nold", 11));
    const PreviewRun again = runPreview({"-o", "old.png", clip});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_GT(readFile("old.png").size(), 11u);

    if (testsupport::makeNamedPipe("pipe.d2v")) {
        const PreviewRun run = runPreview({"pipe.d2v"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(
            run.err.find("tavelkin-preview: pipe.d2v: Could not process .d2v file! (pipe.d2v: "
                         "not a regular file)"),
            std::string::npos)
            << run.err;
    }
}

}  // namespace
