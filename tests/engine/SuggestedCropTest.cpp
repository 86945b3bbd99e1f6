// The suggested crop on realistic clips (ffmpeg's test picture letterboxed, with subtitles
// and a logo in its bars, darkened, with a dark sky, as a tape capture with grey bars and a
// noisy bottom band), each beside a clip of the same kind that the detected crop gets
// right, where a suggestion would be a false alarm.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/ClipAnalysis.h"
#include "preview/ContactSheet.h"
#include "preview/PreviewProgram.h"
#include "support/ClipMaker.h"
#include "support/PngReader.h"
#include "support/Printers.h"
#include "support/TempFolder.h"

namespace {

using testsupport::Png;
using testsupport::readPng;

namespace fs = std::filesystem;
using testsupport::ScopedWorkingDirectory;
using testsupport::TempFolder;

class QuietNotifier : public Notifier {
public:
    void information(const std::string&, const std::string&) override {}
};

const std::string letterbox = "pad=720:576:0:72";
const char* const film = "testsrc2=size=720x432";
const std::string subtitle =
    "drawtext=text='Where are you going?':fontsize=36:fontcolor=white:x=(w-tw)/2";
const std::string logo = "drawtext=text='TV 5':fontsize=40:fontcolor=white:x=600";
// Luma and colour scaled down, so that no channel of the picture passes 63 (below 45 in
// luma) or only its brightest parts do (16 to 90).
const std::string below45 = "lutyuv=y='16+(val-16)*29/219':u='128+(val-128)/5':v='128+(val-128)/5'";
const std::string below90 = "lutyuv=y='16+(val-16)*74/219':u='128+(val-128)/3':v='128+(val-128)/3'";
// A 4:3 tape capture: the picture's last 8 lines shifted right and drowned in noise (the
// heads switching), grey side bars, and the tape's noise over everything.
const std::string tapeBand =
    "split[a][b];[b]crop=664:8:0:568,pad=688:8:24:0:color=gray,noise=alls=60:allf=t[j];"
    "[a][j]overlay=0:568";
// A tape capture whose head-switching band runs across the whole width, over the grey
// side bars too: the picture's last 8 lines shifted right and drowned in noise.
const std::string wideTapeBand =
    "split[a][b];[b]crop=720:8:0:568,pad=744:8:24:0:color=gray,crop=720:8:0:0,"
    "noise=alls=60:allf=t[j];[a][j]overlay=0:568";
// The white dashes of line-21 captions in the first two lines of an NTSC frame, changing
// from frame to frame.
const std::string captionDashes =
    "drawbox=x=60:y=0:w=30:h=2:color=white:t=fill:enable='mod(n\\,2)',"
    "drawbox=x=130:y=0:w=50:h=2:color=white:t=fill,"
    "drawbox=x=230:y=0:w=20:h=2:color=white:t=fill:enable='mod(n\\,3)',"
    "drawbox=x=300:y=0:w=60:h=2:color=white:t=fill,"
    "drawbox=x=500:y=0:w=40:h=2:color=white:t=fill";
// A 4:3 intro pillarboxed in the first 5 frames (4 of the samples), then the film
// letterboxed.
const std::string mixedTitle =
    "drawbox=x=0:y=0:w=90:h=576:color=black:t=fill:enable='lt(n\\,5)',"
    "drawbox=x=630:y=0:w=90:h=576:color=black:t=fill:enable='lt(n\\,5)',"
    "drawbox=x=0:y=0:w=720:h=72:color=black:t=fill:enable='gte(n\\,5)',"
    "drawbox=x=0:y=504:w=720:h=72:color=black:t=fill:enable='gte(n\\,5)'";
// Luma 16 to 46, colour as it is.
const std::string below46 = "lutyuv=y='16+(val-16)*30/219'";
const std::string credits =
    "drawtext=text='Directed by':fontsize=32:fontcolor=white:x=(w-tw)/2:y=300-n*4,"
    "drawtext=text='A. N. Other':fontsize=32:fontcolor=white:x=(w-tw)/2:y=350-n*4";

// An indexed clip of 32 frames with a key frame every 4, so the 15 samples differ.
std::string indexedClip(const std::string& name, const std::string& source,
                        const std::string& filters, const std::string& quality = "-q:v 4") {
    const std::string m2v = testsupport::ClipFolder::instance().clip(
        name + ".m2v", "-f lavfi -i \"" + source + ":rate=25\" -vf \"" + filters +
                           ",format=yuv420p\" -frames:v 32 -g 4 -aspect 16:9 -c:v mpeg2video " +
                           quality + " -an");
    const std::string d2v = m2v.substr(0, m2v.size() - 4) + ".d2v";
    if (!fs::exists(d2v)) {
        const std::string command = std::string(TAVELKIN_INDEX) + " '" + m2v + "' > /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    return d2v;
}

struct Fixture {
    const char* name;  // also the clip's file name
    const char* source;
    std::string filters;
    std::optional<CropRect> suggested;  // the truth the clip was made with, where it differs
    const char* why;
    bool noPicture;  // the detected crop finds no picture at all
    const char* quality = "-q:v 4";
};

void PrintTo(const Fixture& f, std::ostream* out) {
    *out << f.name;
}

const Fixture fixtures[] = {
    // Where the detected crop is wrong.
    {"subtitles_in_bar", film, letterbox + "," + subtitle + ":y=h-60:enable='lt(mod(n\\,3)\\,1)'",
     CropRect{0, 72, 720, 430}, "subtitles or a logo in the bottom bar in some samples", false},
    {"logo_in_bar", film, letterbox + "," + logo + ":y=20", CropRect{0, 72, 720, 430},
     "a logo in the top bar", false},
    {"film_below_45", film, below45 + "," + letterbox, CropRect{0, 72, 720, 430},
     "a picture darker than the black bars' threshold", true},
    {"darker_film_dark_edges", film, below90 + ",vignette=angle=PI/5," + letterbox,
     CropRect{0, 72, 720, 430}, "a dark picture at the left and right", false},
    {"tape_capture", "testsrc2=size=688x576",
     tapeBand + ",pad=720:576:16:0:color=0x303030,noise=alls=30:allf=t", CropRect{16, 0, 686, 566},
     "a noisy band of 8 lines at the bottom, grey noisy bars at the left and right", false},
    {"night_sky_too_dark", film, "drawbox=x=0:y=0:w=720:h=95:color=0x0a0a28:t=fill," + letterbox,
     CropRect{0, 72, 720, 430}, "a dark picture at the top", false},
    {"tape_band_grey_bars", "testsrc2=size=688x576",
     "pad=720:576:16:0:color=0x202020,noise=alls=30:allf=t," + wideTapeBand,
     CropRect{16, 0, 686, 566},
     "a noisy band of 8 lines at the bottom, grey noisy bars at the left and right", false},
    // Bars the rules crop: the band alone is suggested away, the bars stay cropped.
    {"tape_band_dark_bars", "testsrc2=size=688x576",
     "pad=720:576:16:0:color=0x141414,noise=alls=8:allf=t," + wideTapeBand,
     CropRect{16, 0, 686, 566}, "a noisy band of 8 lines at the bottom", false},
    {"grey_bars_70", film, "pad=720:576:0:72:color=0x464646,noise=alls=6:allf=t",
     CropRect{0, 72, 720, 430}, "grey bars at the top and bottom", false},
    {"caption_dashes", "testsrc2=size=720x272", "pad=720:480:0:104," + captionDashes,
     CropRect{0, 104, 720, 270}, "caption lines at the top", false},
    {"mixed_title", "testsrc2=size=720x576", mixedTitle, CropRect{0, 72, 720, 430},
     "another shape in the first 4 samples", false},
    // The same kinds, where the detected crop is right.
    {"ntsc_letterbox", "testsrc2=size=720x272", "pad=720:480:0:104", std::nullopt, "", false},
    // A flat grey band at one edge only, as light as the grey bars: picture (a wall).
    {"grey_wall_at_top", "testsrc2=size=720x576",
     "drawbox=x=0:y=0:w=720:h=60:color=0x464646:t=fill,noise=alls=6:allf=t", std::nullopt, "",
     false},
    {"dark_film_clean_bars", film, below46 + "," + letterbox, std::nullopt, "", false},
    // Coarse compression smears a dark picture's colour 8 lines into the bars.
    {"dark_film_coarse", film, below46 + "," + letterbox, std::nullopt, "", false, "-q:v 28"},
    {"subtitles_in_picture", film, letterbox + "," + subtitle + ":y=h-140", std::nullopt, "",
     false},
    {"logo_in_picture", film, letterbox + "," + logo + ":y=100", std::nullopt, "", false},
    {"darker_film", film, below90 + "," + letterbox, std::nullopt, "", false},
    {"tape_capture_clean", "testsrc2=size=688x576", "pad=720:576:16:0,noise=alls=10:allf=t",
     std::nullopt, "", false},
    {"night_sky_seen", film, "drawbox=x=0:y=0:w=720:h=95:color=0x141460:t=fill," + letterbox,
     std::nullopt, "", false},
    // Clean clips.
    {"clean_letterbox", film, letterbox, std::nullopt, "", false},
    {"clean_pillarbox", "mandelbrot=size=540x576", "pad=720:576:90:0", std::nullopt, "", false},
    {"windowbox", "testsrc2=size=560x432", "pad=720:576:80:72", std::nullopt, "", false},
    {"fades", film, letterbox + ",fade=in:0:8,fade=out:24:8", std::nullopt, "", false},
    {"credits_on_black", "color=black:size=720x576", credits, std::nullopt, "", false},
    {"grey_noisy_bars", film, "pad=720:576:0:72:color=0x141414,noise=alls=12:allf=t", std::nullopt,
     "", false},
};

std::string cropText(const CropRect& c) {
    return std::to_string(c.left) + "," + std::to_string(c.top) + "," + std::to_string(c.width) +
           "," + std::to_string(c.height);
}

// The analysis as the batch makes it (no pictures kept), or as the preview does; a clip
// without a picture between its bars gives what NoPictureError carries.
ClipAnalysis analyse(JobEngine& engine, const std::string& path, bool keepPictures,
                     bool& noPicture) {
    noPicture = false;
    try {
        return analyseClip(engine, path, keepPictures);
    } catch (const NoPictureError& error) {
        noPicture = true;
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("No picture found in " + path + ":", 0), 0u) << message;
        // The way out is in the cause, where there is one.
        const auto& suggested = error.partial().suggestion;
        const std::string wayOut = suggested
                                       ? "! (suggested crop " + cropText(suggested->crop) +
                                             ": tavelkin-preview --accept " + path + " takes it)"
                                       : "!";
        EXPECT_EQ(message.substr(message.size() - std::min(message.size(), wayOut.size())), wayOut);
        return error.partial();
    }
}

class SuggestedCropTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(SuggestedCropTest, DiffersWhereTheDetectedCropIsWrongOnly) {
    const Fixture& f = GetParam();
    const std::string path = indexedClip(f.name, f.source, f.filters, f.quality);
    QuietNotifier notifier;
    JobEngine engine(notifier, DGDECODE_LIBRARY);
    bool noPicture = false, noPictureKept = false;
    const ClipAnalysis batch = analyse(engine, path, false, noPicture);
    const ClipAnalysis kept = analyse(engine, path, true, noPictureKept);
    engine.closeWithoutSaving();

    EXPECT_EQ(noPicture, f.noPicture);
    const std::string found =
        batch.suggestion ? cropText(batch.suggestion->crop) + " (" + batch.suggestion->why + ")"
                         : "none";
    if (!f.suggested) {
        EXPECT_FALSE(batch.suggestion) << "false alarm: " << found;
        for (const std::string& warning : batch.warnings) {
            EXPECT_EQ(warning.find("suggested crop"), std::string::npos) << warning;
        }
    } else {
        ASSERT_TRUE(batch.suggestion) << "detected " << cropText(batch.detected);
        EXPECT_EQ(batch.suggestion->crop, *f.suggested) << found;
        EXPECT_EQ(batch.suggestion->why, f.why);
        ASSERT_FALSE(batch.warnings.empty());
        EXPECT_EQ(batch.warnings.back(),
                  "suggested crop " + cropText(*f.suggested) + " (" + std::string(f.why) + ")");
    }
    // The batch's figures, measured while each picture passed, say what the preview's do.
    EXPECT_EQ(noPictureKept, noPicture);
    EXPECT_EQ(kept.warnings, batch.warnings);
    EXPECT_TRUE(batch.samples.front().rgb.empty());
}

INSTANTIATE_TEST_SUITE_P(Clips, SuggestedCropTest, ::testing::ValuesIn(fixtures),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             return std::string(info.param.name);
                         });

std::pair<int, std::string> runPreview(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = preview::runPreview(args, out, err, DGDECODE_LIBRARY);
    std::rewind(err);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, err)) > 0;)
        text.append(buffer, n);
    std::fclose(out);
    std::fclose(err);
    return {status, text};
}

bool isSuggestionBlue(const unsigned char* p) {
    return p[0] == 64 && p[1] == 200 && p[2] == 255;
}

// The suggestion is outlined in light blue beside the green crop, and its warning is
// written in the same colour; a clip whose bars leave no picture still gets its picture,
// with the suggestion, while the run fails as the batch does.
TEST(SuggestedCropPreviewTest, ThePictureOutlinesTheSuggestion) {
    TempFolder folder;
    ScopedWorkingDirectory inFolder(folder.path());
    const struct {
        const Fixture& fixture;
        int status;
    } cases[] = {{fixtures[1], 0}, {fixtures[2], 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture.name);
        const std::string path = indexedClip(c.fixture.name, c.fixture.source, c.fixture.filters);
        const auto [status, err] = runPreview({"-o", "sheet.png", path});
        EXPECT_EQ(status, c.status) << err;
        EXPECT_NE(
            err.find(path + ": warning: suggested crop 0,72,720,430 (" + c.fixture.why + ")\n"),
            std::string::npos)
            << err;
        if (c.fixture.noPicture) {
            EXPECT_NE(err.find("tavelkin-preview: " + path + ": No picture found in "),
                      std::string::npos)
                << err;
        }
        const Png png = readPng("sheet.png");
        ASSERT_GT(png.width, 0);
        // The suggestion's outline: rows of the thumbnails crossed by a long light-blue
        // line (its top and bottom edges); the warning's text, in the same colour, in the
        // header above the first of them.
        std::vector<int> outlineRows;
        for (int y = 0; y < png.height; ++y) {
            int run = 0, longest = 0;
            for (int x = 0; x < png.width; ++x) {
                run = isSuggestionBlue(png.at(x, y)) ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            if (longest >= 100) outlineRows.push_back(y);
        }
        ASSERT_GE(outlineRows.size(), 2u);
        bool blueText = false;
        for (int y = 0; y < outlineRows.front() - 20 && !blueText; ++y) {
            for (int x = 0; x < png.width && !blueText; ++x)
                blueText = isSuggestionBlue(png.at(x, y));
        }
        EXPECT_TRUE(blueText);
        fs::remove("sheet.png");
    }
}

}  // namespace
