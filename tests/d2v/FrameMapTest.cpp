// The frame map: output frames over the pictures of a project, and the line of each
// picture, for projects whose frames are their pictures throughout or only up to a point.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "d2v/D2vProject.h"
#include "d2v/FrameMap.h"

namespace {

constexpr uint8_t kI = 0x80 | d2v::kFlagTypeI;
constexpr uint8_t kP = 0x80 | d2v::kFlagTypeP;
constexpr uint8_t kB = 0x80 | d2v::kFlagTypeB;
constexpr uint8_t kTff = d2v::kFlagTopFieldFirst;
constexpr uint8_t kRff = d2v::kFlagRepeatFirstField;

d2v::Project projectOf(d2v::FieldOperation operation,
                       const std::vector<std::vector<uint8_t>>& lines) {
    d2v::Project project;
    project.files = {"clip.m2v"};
    project.settings.fieldOperation = operation;
    uint64_t position = 0;
    for (const std::vector<uint8_t>& flags : lines) {
        d2v::DataLine line;
        line.info = d2v::kInfoLineStart | d2v::kInfoClosedGop;
        line.position = position += 1000;
        line.flags = flags;
        project.lines.push_back(line);
    }
    return project;
}

std::string describe(const d2v::FrameMap& map) {
    std::string text;
    for (size_t k = 0; k < map.frameCount(); ++k) {
        const d2v::FrameFields f = map.frame(k);
        text += "{" + std::to_string(f.top) + "," + std::to_string(f.bottom) + "}";
    }
    return text;
}

TEST(FrameMap, ListsFramesFromTheFirstOneThatIsNotItsOwnPicture) {
    struct Case {
        const char* what;
        d2v::FieldOperation operation;
        std::vector<std::vector<uint8_t>> lines;
        std::string frames;
    };
    const std::vector<Case> cases = {
        {"every frame its own picture",
         d2v::FieldOperation::HonourPulldown,
         {{kI | kTff, kB | kTff, kB | kTff, kP | kTff}, {kI | kTff, kP | kTff}},
         "{0,0}{1,1}{2,2}{3,3}{4,4}{5,5}"},
        {"3:2 pulldown from the second line on: the frames before it stay as they were",
         d2v::FieldOperation::HonourPulldown,
         {{kI | kTff, kB | kTff, kB | kTff, kP | kTff},
          {kI | kTff | kRff, kB, kB | kRff, kP | kTff}},
         "{0,0}{1,1}{2,2}{3,3}{4,4}{4,5}{5,6}{6,6}{7,7}"},
        {"the second frame repeats the first (two top fields in a row show one picture whole)",
         d2v::FieldOperation::HonourPulldown,
         {{kI | kTff | kRff, kP | kTff}},
         "{0,0}{0,0}"},
        {"pulldown ignored",
         d2v::FieldOperation::IgnorePulldown,
         {{kI | kTff | kRff, kB, kB | kRff}, {kI | kTff}},
         "{0,0}{1,1}{2,2}{3,3}"},
    };
    for (const Case& c : cases) {
        const d2v::FrameMap map(projectOf(c.operation, c.lines));
        EXPECT_EQ(describe(map), c.frames) << c.what;
    }
}

TEST(FrameMap, FindsTheLineOfEveryPicture) {
    const d2v::FrameMap map(projectOf(d2v::FieldOperation::IgnorePulldown,
                                      {{kI, kB, kB, kP}, {kI}, {kI, kP}, {kI, kB, kP}}));
    const std::vector<size_t> lines = {0, 0, 0, 0, 1, 2, 2, 3, 3, 3};
    ASSERT_EQ(map.pictureCount(), lines.size());
    for (size_t picture = 0; picture < lines.size(); ++picture)
        EXPECT_EQ(map.lineOfPicture(picture), lines[picture]) << "picture " << picture;
    EXPECT_EQ(map.endPictureOfLine(3), 10u);
    EXPECT_TRUE(map.typed());
    EXPECT_FALSE(
        d2v::FrameMap(projectOf(d2v::FieldOperation::IgnorePulldown, {{kI, 0x80}})).typed())
        << "a flag without its picture type";
}

TEST(FrameMap, FindsRepeatedFieldsAndUntypedFlagsAnywhereInALongLine) {
    // The flags are looked at eight at a time and the rest one by one: 19 flags are two
    // eights and three more. A repeat in a progressive sequence adds frames.
    struct Case {
        const char* what;
        size_t at;
        uint8_t flag;
        size_t frames;
        bool typed;
    };
    const std::vector<Case> cases = {
        {"no repeat, every flag typed", 0, kI, 19, true},
        {"a repeat among the first eight", 5, kB | kTff | kRff, 21, true},
        {"a repeat among the last three", 18, kB | kRff, 20, true},
        {"an untyped flag among the first eight", 2, 0x80, 19, false},
        {"an untyped flag among the last three", 17, 0x80, 19, false},
    };
    for (const Case& c : cases) {
        d2v::Project project = projectOf(d2v::FieldOperation::HonourPulldown, {{}});
        project.lines[0].info |= d2v::kInfoProgressiveSequence;
        project.lines[0].flags.assign(19, kB);
        project.lines[0].flags[0] = kI;
        project.lines[0].flags[c.at] = c.flag;
        const d2v::FrameMap map(project);
        EXPECT_EQ(map.frameCount(), c.frames) << c.what;
        EXPECT_EQ(map.typed(), c.typed) << c.what;
    }
}

}  // namespace

namespace {

// Lines at (position, skip), checked as a project of `version`: the skips they end with,
// or empty when refused.
std::vector<int> checkedSkips(int version, const std::vector<std::pair<uint64_t, int>>& places) {
    std::vector<d2v::DataLine> lines;
    for (const auto& [position, skip] : places) {
        d2v::DataLine line;
        line.position = position;
        line.skip = skip;
        line.flags = {kI};
        lines.push_back(line);
    }
    d2v::LineTable table = d2v::packLines(lines);
    try {
        d2v::checkSeekPoints(table, version);
    } catch (const d2v::FormatError&) {
        return {};
    }
    std::vector<int> skips;
    for (const d2v::LineStart& line : table.lines) skips.push_back(line.skip);
    return skips;
}

}  // namespace

// Lines that share a place: a version without a skip field gets the count of the lines
// before; a current one must say it, or a line repeated in place would count twice.
TEST(SeekPoints, SharedPlacesByVersion) {
    const std::vector<std::pair<uint64_t, int>> unwritten = {{0, 0}, {100, 0}, {100, 0}, {100, 0}};
    EXPECT_EQ(checkedSkips(13, unwritten), (std::vector<int>{0, 0, 1, 2}));
    EXPECT_EQ(checkedSkips(16, unwritten), std::vector<int>{});
    const std::vector<std::pair<uint64_t, int>> written = {{0, 0}, {100, 0}, {100, 1}, {200, 0}};
    EXPECT_EQ(checkedSkips(16, written), (std::vector<int>{0, 0, 1, 0}));
    EXPECT_EQ(checkedSkips(13, written), (std::vector<int>{0, 0, 1, 0}));
    EXPECT_EQ(checkedSkips(16, {{100, 0}, {50, 0}}), std::vector<int>{});
}
