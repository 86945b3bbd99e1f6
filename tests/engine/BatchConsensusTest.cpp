// The batch's comparison of its clips' picture areas: which clips are outliers, against
// which shared area, within their group of frame size and aspect.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/batch/BatchConsensus.h"

namespace {

using consensus::ClipArea;

// The default aspect keeps clips in one group; a case passes another aspect to put its clip in a
// different group.
ClipArea pal(CropRect area, double aspect = 16.0 / 9.0) {
    return ClipArea{area, 720, 576, aspect};
}

// Left, top, width and height: 72 + 432 = 504 leaves 72 of the 576 lines below the picture, so
// both bars are equal.
const CropRect letterbox{0, 72, 720, 432};

TEST(BatchConsensus, WarnsOfTheClipsFarFromTheAreaTheOthersShare) {
    struct Case {
        const char* what;
        std::vector<ClipArea> clips;
        std::vector<bool> outliers;
    };
    // In the first case the top edge at 24 is 48 lines from the shared 72, while 74 is only 2 off
    // and passes.
    const Case cases[] = {
        {"three alike and one far off",
         {pal(letterbox), pal({0, 24, 720, 478}), pal(letterbox), pal({0, 74, 720, 428})},
         {false, true, false, false}},
        {"two alike are too few to share an area",
         {pal(letterbox), pal(letterbox), pal({0, 24, 720, 478})},
         {false, false, false}},
        {"8 pixels off is still the same bars, 10 is not",
         {pal(letterbox), pal(letterbox), pal(letterbox), pal({8, 72, 704, 432}),
          pal({10, 72, 700, 432})},
         {false, false, false, false, true}},
        {"other frame sizes and aspects are other groups",
         {pal(letterbox), pal(letterbox), pal(letterbox), pal({0, 0, 720, 576}, 4.0 / 3.0),
          ClipArea{{0, 0, 720, 480}, 720, 480, 16.0 / 9.0}},
         {false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = consensus::findOutliers(c.clips);
        // The loop indexes the expected flags by the result's size, so a mismatch has to end the
        // test here.
        ASSERT_EQ(found.size(), c.outliers.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].has_value(), c.outliers[i]) << i;
        }
    }
}

TEST(BatchConsensus, TheWarningNamesTheSharedAreaAndHowManyShareIt) {
    // Eleven clips plus the one appended below make twelve; the altered fourth still counts among
    // the eleven, and the area named stays the letterbox.
    std::vector<ClipArea> clips(11, pal(letterbox));
    clips[3] = pal({0, 70, 720, 436});  // within 4 pixels: shares the area
    clips.push_back(pal({0, 24, 720, 478}));
    const auto found = consensus::findOutliers(clips);
    // Stops the test before an empty optional would be dereferenced.
    ASSERT_TRUE(found.back());
    EXPECT_EQ(consensus::outlierWarning(clips.back().area, *found.back()),
              "crop 0,24,720,478 differs from 11 of the 12 clips of this batch (0,72,720,432)");
}

}  // namespace
