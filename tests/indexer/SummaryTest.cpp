// The line tavelkin-index prints when it is done: frames, duration, size, aspect, film
// share and field order.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "d2v/D2vProject.h"
#include "indexer/Summary.h"

namespace {

// A project of `pictures` frame pictures with `flag`, twelve to a line.
d2v::Project project(size_t pictures, uint8_t flag, int numerator, int denominator) {
    d2v::Project p;
    p.settings.pictureWidth = 720;
    p.settings.pictureHeight = 576;
    p.settings.aspectRatio = "16:9";
    p.settings.frameRateNumerator = numerator;
    p.settings.frameRateDenominator = denominator;
    // A count of 0 adds no lines, so the film case can start from settings alone and append its
    // own.
    for (size_t i = 0; i < pictures; i += 12) {
        d2v::DataLine line;
        // The last line takes only what remains: 100 pictures make eight lines of twelve and one
        // of four, where full lines would make 108.
        line.flags.assign(std::min<size_t>(12, pictures - i), flag);
        p.lines.push_back(line);
    }
    return p;
}

TEST(Summary, SummaryLine) {
    // 3:2 pulldown, four film pictures shown as five frames: TFF/RFF 11, 00, 01, 10.
    d2v::Project film = project(0, 0, 30000, 1001);
    film.settings.pictureHeight = 480;
    film.settings.aspectRatio = "4:3";
    for (int cycle = 0; cycle < 300; ++cycle) {
        d2v::DataLine line;
        // RFF, the lowest bit, adds a field, so a cycle lasts 3 + 2 + 3 + 2 = 10 fields; 300
        // cycles turn 1,200 pictures into 1,500 frames.
        line.flags = {0xd3, 0xf0, 0xf1, 0xe2};
        film.lines.push_back(line);
    }
    d2v::Project progressive = project(100, 0xd3, 24000, 1001);  // every picture repeated
    progressive.settings.pictureWidth = 1280;
    // In a progressive sequence RFF repeats whole frames, and with TFF also set each picture is
    // shown three times: 100 pictures count as 300 frames, yet as 0 % film.
    for (auto& line : progressive.lines) line.info |= d2v::kInfoProgressiveSequence;
    d2v::Project mpeg1 = project(10, 0xd0, 25, 1);
    mpeg1.settings.mpegType = 1;
    mpeg1.settings.pictureWidth = 352;
    mpeg1.settings.pictureHeight = 288;
    mpeg1.settings.aspectRatio = "1:1";

    // Durations drop the fraction of a second: 71,912 / 25 = 2,876.48 s reads 47:56, and ten
    // frames at 25 fps, 0.4 s, read 0:00. Hours appear only once needed, as 3,601 s reads 1:00:01.
    const struct {
        const char* name;
        d2v::Project project;
        const char* line;
    } cases[] = {
        {"a long PAL title", project(71912, 0x92, 25, 1),
         "holiday.d2v: 71,912 frames (47:56 at 25 fps), 720x576, 16:9, 0 % film, "
         "top field first"},
        {"over an hour, bottom field first", project(90025, 0x90, 25, 1),
         "holiday.d2v: 90,025 frames (1:00:01 at 25 fps), 720x576, 16:9, 0 % film, "
         "bottom field first"},
        {"NTSC film with pulldown: five frames per four pictures", film,
         "holiday.d2v: 1,500 frames (0:50 at 29.97 fps), 720x480, 4:3, 100 % film, "
         "top field first"},
        {"progressive sequence, repeated frames", progressive,
         "holiday.d2v: 300 frames (0:12 at 23.976 fps), 1280x576, 16:9, 0 % film, progressive"},
        {"MPEG-1", mpeg1,
         "holiday.d2v: 10 frames (0:00 at 25 fps), 352x288, 1:1, 0 % film, "
         "progressive"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(indexer::summaryLine("holiday.d2v", c.project), c.line) << c.name;
    }
    // 999 and 1000 sit on either side of the first comma; 1234567 needs two.
    for (const auto& [value, text] : std::vector<std::pair<unsigned long long, std::string>>{
             {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}}) {
        EXPECT_EQ(indexer::groupThousands(value), text) << value;
    }
}

}  // namespace
