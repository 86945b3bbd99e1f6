// What the engine reads from a clip's .d2v header beside the frame source: the aspect
// flag as the project file reader gives it, however the line is spaced, and whether the
// first pictures are interlaced.

#include <string>
#include <vector>

#include "engine/ClipAnalysis.h"
#include "support/EngineTestSupport.h"

namespace {

using enginetest::EngineTest;
using enginetest::letterboxClip;
using enginetest::projectHeader;

using ClipFlagsTest = EngineTest;

// Each case writes a small project text and reads it back with readClipFlags alone, so no engine
// call or frame decoding is involved. An empty aspect stands both for a project without the
// setting and for text that is not a project at all.
TEST_F(ClipFlagsTest, TheAspectFlagAndTheInterlacingComeFromTheProjectReader) {
    const struct {
        const char* name;
        std::string text;
        // The value is expected as text, not as a number: blanks around it are dropped, but a
        // suffix stays, so "16:9,625" comes back whole.
        const char* aspect;
        // In the spelled-out picture lines, d00 with 92 counts as interlaced, while a00 with 92 or
        // d00 with d2 does not.
        bool interlaced;
    } cases[] = {
        {"plain", projectHeader("Aspect_Ratio=4:3"), "4:3", false},
        {"blanks around =", projectHeader("Aspect_Ratio = 4:3"), "4:3", false},
        {"blanks around the line", projectHeader("  Aspect_Ratio=16:9  "), "16:9", false},
        {"MPEG-1 with its line count", projectHeader("Aspect_Ratio=16:9,625"), "16:9,625", false},
        {"no Aspect_Ratio line", projectHeader(""), "", false},
        {"interlaced pictures", projectHeader("Aspect_Ratio=16:9", "d00 5 0 0 0 0 0 92 b2 b2 ff"),
         "16:9", true},
        {"progressive sequence", projectHeader("Aspect_Ratio=16:9", "a00 5 0 0 0 0 0 92 b2 b2 ff"),
         "16:9", false},
        {"CR LF lines",
         "DGIndexProjectFile16\r\n1\r\nclip.m2v\r\n\r\nStream_Type=0\r\n"
         "Aspect_Ratio=4:3\r\nPicture_Size=720x576\r\nFrame_Rate=25000\r\n\r\n"
         "d00 5 0 0 0 0 0 92 ff\r\n",
         "4:3", true},
        {"no Aspect_Ratio line, the word in a source path",
         "DGIndexProjectFile16\n1\n/v/Aspect_Ratio/clip.m2v\n\nStream_Type=0\n"
         "Picture_Size=720x576\nFrame_Rate=25000\n\na00 5 0 0 0 0 0 92 ff\n",
         "", false},
        {"not a project", letterboxClip(), "", false},
        // The key, not the text: a source file's name may hold it.
        {"a source named after the key",
         "DGIndexProjectFile16\n1\n/v/Aspect_Ratio_test.m2v\n\nStream_Type=0\n"
         "Picture_Size=720x576\nFrame_Rate=25000\n\nd00 5 0 0 0 0 0 d2 ff\n",
         "", false},
        {"a source named as a setting",
         "DGIndexProjectFile16\n1\n/v/Aspect_Ratio=16:9.m2v\n\nStream_Type=0\n"
         "Picture_Size=720x576\nFrame_Rate=25000\n\nd00 5 0 0 0 0 0 d2 ff\n",
         "", false},
    };
    for (const auto& c : cases) {
        const ClipFlags flags = readClipFlags(clip("clip.d2v", c.text));
        EXPECT_EQ(flags.aspectRatio, c.aspect) << c.name;
        EXPECT_EQ(flags.interlaced, c.interlaced) << c.name;
    }
    // A file that does not exist must give an empty flag and not an exception, which would fail
    // the test here.
    EXPECT_EQ(readClipFlags("missing.d2v").aspectRatio, "");
}

// An older project that does not end as written may be cut short: the clip says so.
TEST_F(ClipFlagsTest, AnOlderProjectWithoutItsEndIsMarked) {
    // The text stops inside its last picture line, without a newline, so that each check below can
    // add its own ending.
    const std::string start =
        "DGIndexProjectFile13\n1\nclip.m2v\n\nStream_Type=0\nPicture_Size=720x576\n"
        "Frame_Rate=25000\n\nd00 5 0 0 0 0 d2 f2\nd00 5 0 9000 0 0 d2 f2";
    // The newline completes the line, but neither the closing ff nor the FINISHED line follows.
    EXPECT_TRUE(readClipFlags(clip("cut.d2v", start + "\n")).endMissing);
    // Both endings are added together, so this check does not tell which of them the reader looks
    // for.
    EXPECT_FALSE(
        readClipFlags(clip("whole.d2v", start + " ff\n\nFINISHED  0.00% VIDEO\n")).endMissing);
}

TEST_F(ClipFlagsTest, AFlagWrittenWithBlanksIsWarnedAboutLikeAnyOther) {
    // The setting has to differ from the 4:3 in the clips, or there would be nothing to warn
    // about.
    changeSettings(16.0 / 9.0, 0);
    const std::string expected =
        "the clip is flagged 4:3 but the input aspect ratio is set to 16:9";
    for (const char* line : {"Aspect_Ratio=4:3", "Aspect_Ratio = 4:3"}) {
        // One file serves two readers: the project header carries the flag, and the letterbox
        // description after it gives the fake frame source its pictures.
        const std::string path = clip("clip.d2v", projectHeader(line) + letterboxClip());
        const std::vector<std::string> warnings = analyseClip(*engine, path).warnings;
        // The whole list is compared, so an additional warning, for instance about the bars, fails
        // the test too.
        EXPECT_EQ(warnings, std::vector<std::string>{expected}) << line;
    }
}

}  // namespace
