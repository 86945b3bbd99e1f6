// A clip's choices file beside its .d2v: the values it accepts and refuses, how it is
// written, and how the analysis and the batch honour it without touching other clips or
// config.ini. "auto" takes each clip's aspect from its .d2v flag.

#include <filesystem>
#include <string>
#include <vector>

#include "engine/ClipAnalysis.h"
#include "engine/settings/ClipChoices.h"
#include "support/EngineTestSupport.h"
#include "support/Errors.h"

namespace fs = std::filesystem;

namespace {

using enginetest::EngineTest;
using enginetest::letterboxClip;
using enginetest::listFolder;
using enginetest::readFile;
using enginetest::writeFile;
using testsupport::errorOf;

TEST(ClipChoicesFile, AcceptedValuesAreWrittenBackInConfigStyle) {
    // Quotes are optional when read, and line ends may be LF, CR or CR LF. Written text has CR LF
    // and a fixed key order, whatever the order read: aspect, width, crop, field handling, height
    // rounding. The named ratios 4:3, 16:9 and 1:1 stay quoted text, while 2.35:1 becomes the
    // number 2.350000.
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"Input-Aspect-Ratio = \"4:3\"\r\n", "Input-Aspect-Ratio = \"4:3\"\r\n"},
        {"Input-Aspect-Ratio=16:9\n", "Input-Aspect-Ratio = \"16:9\"\r\n"},
        {"Input-Aspect-Ratio = \"auto\"\n", "Input-Aspect-Ratio = \"auto\"\r\n"},
        {"Input-Aspect-Ratio = 2.35:1\n", "Input-Aspect-Ratio = 2.350000\r\n"},
        {"Input-Aspect-Ratio = 1.85\n", "Input-Aspect-Ratio = 1.850000\r\n"},
        {"Avi-Width = \"original\"\n", "Avi-Width = \"original\"\r\n"},
        {"Avi-Width = 640\r\n", "Avi-Width = 640\r\n"},
        {"Crop = 8, 72, 704, 432\n", "Crop = 8,72,704,432\r\n"},
        {"Height-Rounding = nearest\nField-Handling = \"video-bff\"\n",
         "Field-Handling = \"video-bff\"\r\nHeight-Rounding = \"nearest\"\r\n"},
        {"Field-Handling = \"as-coded\"\n", "Field-Handling = \"as-coded\"\r\n"},
        {"\r\nCrop = 0,0,720,576\n\nAvi-Width = original\nInput-Aspect-Ratio = \"1:1\"\n",
         "Input-Aspect-Ratio = \"1:1\"\r\nAvi-Width = \"original\"\r\nCrop = 0,0,720,576\r\n"},
        {"", ""},
        // Written by any editor: a byte order mark, CR alone at the line ends.
        {"\xEF\xBB\xBF"
         "Crop = 8,72,704,432\r\n",
         "Crop = 8,72,704,432\r\n"},
        {"Avi-Width = 640\rCrop = 8,72,704,432\r", "Avi-Width = 640\r\nCrop = 8,72,704,432\r\n"},
    };
    for (const auto& c : cases) {
        ClipChoices choices;
        // An assertion rather than an expectation: after a refused text the choices would still be
        // empty and the two checks below would mean nothing.
        ASSERT_EQ(errorOf([&] { choices = clipchoices::parse(c.text); }), "(nothing thrown)")
            << c.text;
        EXPECT_EQ(clipchoices::format(choices), c.written) << c.text;
        // What is written must read back as the same choices. Six decimals are enough for the
        // ratios in this table, such as 2.35.
        EXPECT_EQ(clipchoices::parse(clipchoices::format(choices)), choices) << c.text;
    }
}

TEST(ClipChoicesFile, RefusedValuesNameTheKey) {
    // A quote is cut after 100 bytes of the text, counted before control bytes are spelled out. In
    // the last row the escape byte and "[2J" take 4 of them, which leaves 96 of the 200 letters,
    // and the length given is 4 + 200 = 204 bytes.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"Input-Aspect-Ratio = \"wide\"",
         "Input-Aspect-Ratio = \"wide\": not a display aspect such as 16:9, 4:3, 2.35:1, 1.85 or "
         "auto"},
        {"Input-Aspect-Ratio = 0",
         "Input-Aspect-Ratio = 0: not a display aspect such as 16:9, 4:3, 2.35:1, 1.85 or auto"},
        {"Input-Aspect-Ratio = -4:3",
         "Input-Aspect-Ratio = -4:3: not a display aspect such as 16:9, 4:3, 2.35:1, 1.85 or "
         "auto"},
        {"Avi-Width = 0", "Avi-Width = 0: not a width in pixels or \"original\""},
        {"Avi-Width = -640", "Avi-Width = -640: not a width in pixels or \"original\""},
        {"Avi-Width = 12.5", "Avi-Width = 12.5: not a width in pixels or \"original\""},
        {"Avi-Width = 99999999999",
         "Avi-Width = 99999999999: not a width in pixels or \"original\""},
        {"Crop = 8,72,704", "Crop = 8,72,704: not four whole numbers left,top,width,height"},
        {"Crop = 8,72,704,432,2",
         "Crop = 8,72,704,432,2: not four whole numbers left,top,width,height"},
        {"Crop = -8,72,704,432",
         "Crop = -8,72,704,432: not four whole numbers left,top,width,height"},
        {"Crop = 8,72,0,432", "Crop = 8,72,0,432: the width and the height must be above 0"},
        {"Crop = 9,72,704,432", "Crop = 9,72,704,432: every figure must be even"},
        {"Crop = 8,72,704,431", "Crop = 8,72,704,431: every figure must be even"},
        {"Crop 8,72,704,432",
         "\"Crop 8,72,704,432\" is not one of Input-Aspect-Ratio, Avi-Width, Crop, "
         "Field-Handling or Height-Rounding"},
        {"Field-Handling = \"tff\"",
         "Field-Handling = \"tff\": not \"as-coded\", \"auto\", \"film\", \"video-tff\", "
         "\"video-bff\" or \"progressive\""},
        {"Height-Rounding = up", "Height-Rounding = up: not \"down\" or \"nearest\""},
        {"Avi-Quality = 0.3",
         "\"Avi-Quality = 0.3\" is not one of Input-Aspect-Ratio, Avi-Width, Crop, "
         "Field-Handling or Height-Rounding"},
        // What the file holds is quoted short and with its control bytes shown, never as a
        // terminal's escape sequence or a message of any length.
        {"Crop = \x1b]0;owned\x07",
         "Crop = \\x1b]0;owned\\x07: not four whole numbers left,top,width,height"},
        {"Crop = " + std::string(10000000, '9'),
         "Crop = " + std::string(100, '9') +
             "... (10000000 bytes): not four whole numbers left,top,width,height"},
        {"\x1b[2J" + std::string(200, 'x'), "\"\\x1b[2J" + std::string(96, 'x') +
                                                "... (204 bytes)\" is not one of "
                                                "Input-Aspect-Ratio, Avi-Width, Crop, "
                                                "Field-Handling or Height-Rounding"},
    };
    for (const auto& c : cases) {
        // The valid line in front shows that good lines don't hide a bad one after them. In the
        // Avi-Width rows the key then comes twice, and the message is still about the second
        // value.
        EXPECT_EQ(errorOf([&] { clipchoices::parse("Avi-Width = 640\n" + c.text); }), c.message)
            << c.text.substr(0, 100);
    }
}

using ClipChoicesTest = EngineTest;

TEST_F(ClipChoicesTest, TheFileIsWrittenAtomicallyBesideTheClipAndEmptyChoicesRemoveIt) {
    // Just the last extension is replaced; the dot in the folder's name must not be taken for it.
    EXPECT_EQ(clipchoices::choicesPath("/v/My.Clips/holiday.d2v"),
              "/v/My.Clips/holiday.tavelkin.ini");
    EXPECT_FALSE(clipchoices::read("clip.d2v").has_value()) << "no file, no choices";

    ClipChoices choices;
    // Fields left unset get no line in the file. A width of 0 is a choice of its own, written as
    // "original", and differs from no width chosen.
    choices.crop = CropRect{8, 72, 704, 432};
    choices.aviWidth = 0;
    clipchoices::write("clip.d2v", choices);
    EXPECT_EQ(readFile("clip.tavelkin.ini"), "Avi-Width = \"original\"\r\nCrop = 8,72,704,432\r\n");
    EXPECT_EQ(clipchoices::read("clip.d2v"), choices);

    // A broken file is refused by name, as a broken config.ini is.
    writeFile("clip.tavelkin.ini", "Crop = 8,72\r\n");
    // Here the message starts with the file's name, which parse() can't know since it gets the
    // text alone.
    EXPECT_EQ(errorOf([] { clipchoices::read("clip.d2v"); }),
              "clip.tavelkin.ini: Crop = 8,72: not four whole numbers left,top,width,height");

    // A failed write leaves the old file and nothing beside it.
    fs::remove("clip.tavelkin.ini");
    // A folder under the file's name makes both writing and removing fail without any change of
    // permissions.
    fs::create_directory("clip.tavelkin.ini");
    // The reason in brackets comes from the system and may differ between platforms, so it is left
    // out of the comparison.
    EXPECT_EQ(testsupport::withoutReason(errorOf([&] { clipchoices::write("clip.d2v", choices); })),
              "Couldn't write the clip's choices to clip.tavelkin.ini!");
    EXPECT_EQ(errorOf([] { clipchoices::remove("clip.d2v"); }),
              "Couldn't remove clip.tavelkin.ini! (not a regular file)");
    // std::filesystem::remove would delete an empty folder without complaint, so the refusal needs
    // a check for a regular file before it.
    EXPECT_TRUE(fs::is_directory("clip.tavelkin.ini"));
    fs::remove("clip.tavelkin.ini");

    // The job runner's keys in the same file are passed over and kept.
    writeFile("clip.tavelkin.ini",
              "Run-Audio = \"none\"\nCrop = 8,72,704,432\nRun-Audio-Track = 2\n");
    ClipChoices cropOnly;
    cropOnly.crop = CropRect{8, 72, 704, 432};
    EXPECT_EQ(clipchoices::read("clip.d2v"), cropOnly);
    clipchoices::write("clip.d2v", choices);
    // The clip's own keys come first, then the runner's keys in their old order, with their LF
    // line ends turned into CR LF.
    EXPECT_EQ(readFile("clip.tavelkin.ini"),
              "Avi-Width = \"original\"\r\nCrop = 8,72,704,432\r\nRun-Audio = \"none\"\r\n"
              "Run-Audio-Track = 2\r\n");
    // Empty choices take out the clip's own keys. The file has to stay as long as the runner's
    // keys are in it.
    clipchoices::write("clip.d2v", ClipChoices{});
    EXPECT_EQ(readFile("clip.tavelkin.ini"), "Run-Audio = \"none\"\r\nRun-Audio-Track = 2\r\n");
    fs::remove("clip.tavelkin.ini");

    // This time there are no foreign keys, so the same empty choices leave nothing to keep and the
    // file itself goes.
    clipchoices::write("clip.d2v", choices);
    clipchoices::write("clip.d2v", ClipChoices{});
    EXPECT_FALSE(fs::exists("clip.tavelkin.ini"));
    // Removing choices that don't exist is no error; the result just says that there was nothing
    // to remove.
    EXPECT_FALSE(clipchoices::remove("clip.d2v"));
    EXPECT_EQ(listFolder(folder).count("clip.tavelkin.ini"), 0u);
}

// A chosen crop is the input of the same geometry the detected one goes through: a clip
// without bars, given the crop that the bars of another clip give, gets that clip's script.
TEST_F(ClipChoicesTest, AChosenCropReplacesTheDetectedOneThroughTheBatch) {
    // The order in the batch matters: the clip with the chosen crop stands between two without
    // one, so a choice that leaked would reach the last clip.
    const std::string barred = clip("barred.d2v", letterboxClip());
    const std::string plain = clip("plain.d2v", "size 720 576\nlast 44999\n");
    const std::string after = clip("after.d2v", "size 720 576\nlast 44999\n");
    writeFile("plain.tavelkin.ini", "Crop = 8,72,704,432\r\n");
    std::vector<ClipSummary> done;
    engine->processFiles({barred, plain, after}, [&](const ClipSummary& s) { done.push_back(s); });

    // Takes the crop line and everything from the resize call on, so lines that differ by clip
    // don't disturb the comparison. If the crop call is missing, substr throws and the test fails.
    const auto cropLine = [](const std::string& script) {
        const auto start = script.find("crop(");
        return script.substr(start, script.find('\n', start) - start + 1) +
               script.substr(script.find("LanczosResize("));
    };
    EXPECT_EQ(cropLine(readFile("plain.avs")), cropLine(readFile("barred.avs")));
    // At 16:9 a pixel of this frame is 64/45 as wide as high, so 704 of them count as 1001.2.
    // Against 432 rows that asks for an output height of 303.8, which comes down to 288. The shape
    // 704:288 then needs 409.6 source rows; 408 are kept, and the 24 dropped from 432 move the top
    // from 72 to 84.
    EXPECT_NE(readFile("plain.avs").find("crop(8,84,704,408)\r\nLanczosResize(704,288)"),
              std::string::npos)
        << readFile("plain.avs");
    // The entries are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(done.size(), 3u);
    EXPECT_FALSE(done[0].cropChosen);
    EXPECT_TRUE(done[1].cropChosen);
    EXPECT_FALSE(done[2].cropChosen) << "the choice of one clip does not reach the next";
    EXPECT_EQ(done[1].crop, done[0].crop);
    EXPECT_EQ(done[1].size, done[0].size);
    EXPECT_EQ(done[1].kilobytes, done[0].kilobytes);
    // The summary holds the crop after fitting, not the detected 0,0,720,576: eight rows go, four
    // at the top and four at the bottom.
    EXPECT_EQ(done[2].crop, (CropRect{0, 4, 720, 568})) << "the whole frame, fitted";

    // A crop chosen for a black clip is its way out of "No picture found".
    const std::string black = clip("black.d2v", "size 720 576\nlast 99\nfill * 0\n");
    // The first 16 characters are the fixed start of the message; the rest is not part of this
    // check.
    EXPECT_EQ(errorOf([&] { analyseClip(*engine, black); }).substr(0, 16), "No picture found");
    writeFile("black.tavelkin.ini", "Crop = 0,0,720,576\r\n");
    EXPECT_EQ(analyseClip(*engine, black).fitted.width, 720);

    // The doubts about the bars concern the detection, which the chosen crop replaced.
    const std::string uneven = clip("uneven.d2v", "size 720 576\nlast 99\nbars * 20 100 0 0\n");
    // The warning without a choices file has to be there first, otherwise the empty list below
    // would prove nothing. The chosen crop takes off 100 rows at the top and 576 - 100 - 376 = 100
    // at the bottom.
    EXPECT_FALSE(analyseClip(*engine, uneven).warnings.empty());
    writeFile("uneven.tavelkin.ini", "Crop = 0,100,720,376\r\n");
    EXPECT_EQ(analyseClip(*engine, uneven).warnings, std::vector<std::string>{});
}

TEST_F(ClipChoicesTest, AClipsAspectAndWidthStayWithThatClip) {
    const std::string own = clip("own.d2v", letterboxClip());
    const std::string other = clip("other.d2v", letterboxClip());
    writeFile("own.tavelkin.ini", "Input-Aspect-Ratio = \"4:3\"\r\nAvi-Width = 512\r\n");
    // Kept for two uses: to undo the change of settings further down, and to compare with after
    // the batch.
    const JobSettings before = engine->getSettings();
    const ClipAnalysis chosen = analyseClip(*engine, own);
    // Analysed right after the clip with choices, so an aspect or width left behind in the engine
    // would show in this result.
    const ClipAnalysis plain = analyseClip(*engine, other);

    // The reference: the same aspect and width set for the whole engine and applied to a clip
    // without choices must give the same figures.
    changeSettings(4.0 / 3.0, 512);
    const ClipAnalysis configured = analyseClip(*engine, other);
    EXPECT_EQ(chosen.size, configured.size);
    EXPECT_EQ(chosen.fitted, configured.fitted);
    EXPECT_EQ(chosen.aspectError, configured.aspectError);
    EXPECT_EQ(chosen.displayAspect, 4.0 / 3.0);
    EXPECT_FALSE(plain.size == chosen.size);
    // The size that 16:9 and the original width give, as in the batch test above.
    EXPECT_EQ(plain.size, (OutputSize{704, 288}));

    engine->setSettings(before);
    engine->processFiles({own, other});
    // Checked in memory first, then in the file after close(), since a setting could leak into
    // either one.
    EXPECT_EQ(engine->getSettings(), before) << "the batch leaves config.ini's settings alone";
    engine->close();
    EXPECT_NE(readFile("config.ini")
                  .find("Input-Aspect-Ratio = \"16:9\"\r\nAvi-Quality = 0.250000\r\n"
                        "Avi-Width = \"original\"\r\n"),
              std::string::npos)
        << readFile("config.ini");
}

TEST_F(ClipChoicesTest, AChosenCropOutsideTheFrameOrABrokenFileStopsTheClipBeforeItIsOpened) {
    const std::string path = clip("clip.d2v", std::string(letterboxClip()) + "log frames.log\n");
    // The figures are even and above 0, so the text itself is accepted. It takes the frame's size
    // to refuse it: 16 + 720 = 736 is more than 720.
    writeFile("clip.tavelkin.ini", "Crop = 16,0,720,576\r\n");
    EXPECT_EQ(errorOf([&] { analyseClip(*engine, path); }),
              "clip.d2v: Crop = 16,0,720,576: reaches outside the frame of 720 x 576 pixels");
    writeFile("clip.tavelkin.ini", "Avi-Width = wide\r\n");
    // Whatever the analysis above logged must go, so that a log found below can only come from the
    // batch. Removing a file that isn't there is no error.
    fs::remove("frames.log");
    EXPECT_EQ(errorOf([&] { engine->processFiles({path}); }),
              "clip.tavelkin.ini: Avi-Width = wide: not a width in pixels or \"original\"");
    // The log's first line is written when a clip is opened, so no file means that the choices
    // were read before the clip was touched.
    EXPECT_FALSE(fs::exists("frames.log")) << "the clip was opened";
    EXPECT_FALSE(fs::exists("clip.avs"));
    EXPECT_FALSE(fs::exists(jobList()));
}

// Puts the project header with the flag in front of the fake clip's description, so one file
// serves both the reader of the flag and the frame source.
std::string flaggedClip(const std::string& flag) {
    return enginetest::projectHeader("Aspect_Ratio=" + flag) + letterboxClip();
}

TEST_F(ClipChoicesTest, AutoTakesEachClipsAspectFromItsFlag) {
    const std::string narrow = clip("narrow.d2v", flaggedClip("4:3"));
    const std::string wide = clip("wide.d2v", flaggedClip("16:9"));
    // The same clips under the settings their flags name, for comparison.
    const std::string narrowSet = clip("narrow-set.d2v", flaggedClip("4:3"));
    const std::string wideSet = clip("wide-set.d2v", flaggedClip("16:9"));

    // The expected values are taken while the ratio is set by hand, so the analysis of this clip
    // has to run before the ratio changes to 16:9.
    changeSettings(4.0 / 3.0, 0);
    engine->processFiles({narrowSet});
    const ClipAnalysis narrowExpected = analyseClip(*engine, narrowSet);
    changeSettings(16.0 / 9.0, 0);
    engine->processFiles({wideSet});
    // Shows that a flag against the settings does raise a warning; without this the empty list
    // under "auto" below would say little.
    EXPECT_EQ(analyseClip(*engine, narrowSet).warnings.size(), 1u)
        << "a 4:3 clip under 16:9 is warned about";

    JobSettings settings = engine->getSettings();
    settings.aspectFromClip = true;
    // With the ratio at 0 there is no usable number to fall back on, so a right result has to come
    // from the clip's flag.
    settings.inputAspectRatio = 0;
    engine->setSettings(settings);
    // Both clips go through one batch, so the aspect has to be taken anew for the second one.
    engine->processFiles({narrow, wide});
    const auto resizeOf = [](const std::string& script) {
        return script.substr(script.find("crop("));
    };
    EXPECT_EQ(resizeOf(readFile("narrow.avs")), resizeOf(readFile("narrow-set.avs")));
    EXPECT_EQ(resizeOf(readFile("wide.avs")), resizeOf(readFile("wide-set.avs")));
    // If both shapes gave the same script, the two comparisons above would hold even with the flag
    // ignored.
    EXPECT_NE(resizeOf(readFile("narrow.avs")), resizeOf(readFile("wide.avs")));
    const ClipAnalysis narrowAuto = analyseClip(*engine, narrow);
    EXPECT_EQ(narrowAuto.size, narrowExpected.size);
    EXPECT_EQ(narrowAuto.warnings, std::vector<std::string>{}) << "no flag warning under auto";

    // A clip without a usable flag is refused by name, and the batch writes nothing for it.
    const struct {
        std::string description;
        const char* says;
    } unusable[] = {{letterboxClip(), "no Aspect_Ratio"},
                    {flaggedClip("1.0950"), "Aspect_Ratio=1.0950"}};
    for (const auto& c : unusable) {
        // The same name is used in both rounds, so each round writes over the clip of the one
        // before.
        const std::string path = clip("unflagged.d2v", c.description);
        EXPECT_EQ(errorOf([&] { engine->processFiles({path}); }),
                  "unflagged.d2v has no display aspect flag to take for Input-Aspect-Ratio "
                  "\"auto\" (" +
                      std::string(c.says) + "): choose its aspect!")
            << c.says;
        EXPECT_FALSE(fs::exists("unflagged.avs")) << c.says;
        // The clip's own aspect is the way out.
        writeFile("unflagged.tavelkin.ini", "Input-Aspect-Ratio = \"4:3\"\r\n");
        // The engine is still set to "auto" here, so the clip's own 4:3 has to win before the flag
        // is looked for.
        EXPECT_EQ(analyseClip(*engine, path).size, narrowExpected.size) << c.says;
        // Left in place, the file would give the next round's clip an aspect, and the expected
        // refusal would not come.
        fs::remove("unflagged.tavelkin.ini");
    }

    // A clip's "auto" under a config.ini ratio works the same way.
    changeSettings(16.0 / 9.0, 0);
    writeFile("narrow.tavelkin.ini", "Input-Aspect-Ratio = \"auto\"\r\n");
    // The config ratio of 16:9 would give another size, so this match shows that the clip's "auto"
    // leads to its 4:3 flag.
    EXPECT_EQ(analyseClip(*engine, narrow).size, narrowExpected.size);
}

TEST_F(ClipChoicesTest, ConfigKeepsAutoWhenWrittenBack) {
    // The 4 is the number of prelines, the setting changed to 5 below. The last argument is the
    // aspect as it stands in the file, quotes included.
    const std::string config = testsupport::configText(folder, 4, "\"auto\"");
    // Read with LF line ends, so that the file written back (CR LF) is told from it.
    std::string lf = config;
    // Takes out the CR of one pair at a time and searches again from the start; the text gets
    // shorter each turn, so the loop ends.
    for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
    writeFile("config.ini", lf);
    // A second engine, because the settings under test must be the ones read from the file just
    // written, not those of the fixture's engine.
    JobEngine reading(notifier, FAKE_DGDECODE);
    EXPECT_TRUE(reading.getSettings().aspectFromClip);
    EXPECT_EQ(errorOf([&] { checkSettings(reading.getSettings()); }), "(nothing thrown)");
    // Another setting changed, so that the file is written back.
    JobSettings changed = reading.getSettings();
    changed.prelines = 5;
    reading.setSettings(changed);
    reading.close();
    // The whole file is compared: the new 5 and the CR LF ends prove that it was written, and the
    // aspect must still be the word, not a number.
    EXPECT_EQ(readFile("config.ini"), testsupport::configText(folder, 5, "\"auto\""));
}

}  // namespace
