// Discs made at test time: MPEG-2 program streams made with ffmpeg (each frame carries
// its own number, as ten bright or dark blocks), authored into a VIDEO_TS folder with
// dvdauthor and made into an ISO image with genisoimage. The titles tavelkin-index lists
// are checked against lsdvd, and the frames the frame source serves from each title's
// .d2v against the episode's own numbers.
//
// The disc: title set 1 with a menu (frames 900..) and three titles: episode 1 (frames
// 0..49, chapters at 0 and 1 s), episode 2 (100..139) and a title of two cells (300..329,
// then 400..429); title set 2 at 4:3 with one title (200..229); title set 3 at 4:3 whose
// stream says 16:9 (500..529).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "framesource/Clip.h"
#include "framesource/Spares.h"
#include "indexer/Disc.h"
#include "support/ClipMaker.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

std::string quote(const std::string& s) {
    return "'" + s + "'";
}

// Runs `command` with its standard error joined to its output; the exit status.
int run(const std::string& command, std::string* output = nullptr) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    std::string text;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
    const int status = pclose(pipe.release());
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int index(const std::string& arguments, std::string* output = nullptr) {
    return run(quote(TAVELKIN_INDEX_PROGRAM) + " " + arguments, output);
}

// The geq expression that draws the frame number N + `first` in binary.
std::string numberFilter(int first) {
    return "geq=lum='if(between(Y\\,64\\,127)*lt(mod(X\\,72)\\,56)\\,"
           "if(mod(floor((N+" +
           std::to_string(first) + ")/pow(2\\,floor(X/72)))\\,2)\\,235\\,16)\\,128)':cb=128:cr=128";
}

int frameNumber(const uint8_t* rgb, int width) {
    int number = 0;
    for (int bit = 0; bit < 10; ++bit)
        if (rgb[(96 * width + bit * 72 + 28) * 3 + 1] > 128) number |= 1 << bit;
    return number;
}

struct Episode {
    std::string file;
    int frames;
    int first;  // the number drawn into its first frame
    const char* aspect;
};

const Episode kEpisodes[] = {
    {"ep1.mpg", 50, 0, "16:9"},    {"ep2.mpg", 40, 100, "16:9"}, {"ep4a.mpg", 30, 300, "16:9"},
    {"ep4b.mpg", 30, 400, "16:9"}, {"ep3.mpg", 30, 200, "4:3"},  {"ep5.mpg", 30, 500, "4:3"},
    {"menu.mpg", 10, 900, "4:3"},
};

const char kAuthoring[] = R"(<dvdauthor>
  <vmgm />
  <titleset>
    <menus><pgc><vob file="menu.mpg"/></pgc></menus>
    <titles>
      <video aspect="16:9"/>
      <audio lang="en"/>
      <pgc><vob file="ep1.mpg" chapters="0,0:01"/></pgc>
      <pgc><vob file="ep2.mpg"/></pgc>
      <pgc><vob file="ep4a.mpg"/><vob file="ep4b.mpg"/></pgc>
    </titles>
  </titleset>
  <titleset>
    <titles><video aspect="4:3"/><pgc><vob file="ep3.mpg"/></pgc></titles>
  </titleset>
  <titleset>
    <titles><video aspect="4:3"/><pgc><vob file="ep5.mpg"/></pgc></titles>
  </titleset>
</dvdauthor>
)";

// What each title holds: its frames' numbers in play order.
struct Expected {
    int title;
    std::vector<int> numbers;
    const char* aspect;  // as the IFO gives it, and so the .d2v
    int titleSet;
    int chapters;
};

std::vector<int> numbers(int first, int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(first + i);
    return out;
}

std::vector<Expected> expectedTitles() {
    std::vector<int> twoCells = numbers(300, 30);
    for (int n : numbers(400, 30)) twoCells.push_back(n);
    return {{1, numbers(0, 50), "16:9", 1, 2},
            {2, numbers(100, 40), "16:9", 1, 1},
            {3, twoCells, "16:9", 1, 2},
            {4, numbers(200, 30), "4:3", 2, 1},
            {5, numbers(500, 30), "4:3", 3, 1}};
}

// Sets the aspect code of every sequence header in `file` to 16:9, as a stream encoded
// 16:9 that the authoring did not correct.
void markSixteenNine(const fs::path& file) {
    std::string data = readFile(file);
    const std::string code("\0\0\1\xb3", 4);
    for (size_t at = data.find(code); at != std::string::npos && at + 8 < data.size();
         at = data.find(code, at + 4))
        data[at + 7] = static_cast<char>((data[at + 7] & 0x0F) | 0x30);
    writeFile(file, data);
}

struct Fixture {
    testsupport::TempFolder folder{"tavelkin-disc"};
    fs::path disc;  // the folder holding VIDEO_TS
    fs::path image;
    std::string failure;
};

Fixture* fixture = nullptr;
// What the frame source keeps from one clip for the next, for the clips the tests open.
framesource::Spares spares;

void makeFixture(Fixture& f) {
    const fs::path dir = f.folder.path();
    for (const Episode& e : kEpisodes) {
        // A DVD program stream: the video with its numbers, and silent AC-3 audio.
        const std::string arguments =
            "-f lavfi -i color=c=gray:s=720x576:r=25 -f lavfi -i anullsrc=r=48000:cl=stereo "
            "-frames:v " +
            std::to_string(e.frames) + " -vf \"" + numberFilter(e.first) +
            "\" -shortest -target pal-dvd -bf 2 -b:v 2M -aspect " + e.aspect;
        if (!testsupport::runFfmpeg(arguments, (dir / e.file).string())) {
            f.failure = "ffmpeg failed for " + e.file;
            return;
        }
    }
    writeFile(dir / "disc.xml", kAuthoring);
    f.disc = dir / "HOLIDAY";
    std::string said;
    if (run("cd " + quote(dir.string()) + " && VIDEO_FORMAT=PAL dvdauthor -o HOLIDAY -x disc.xml",
            &said) != 0) {
        f.failure = "dvdauthor failed: " + said;
        return;
    }
    markSixteenNine(f.disc / "VIDEO_TS" / "VTS_03_1.VOB");
    f.image = dir / "holiday.iso";
    if (run("genisoimage -quiet -dvd-video -V HOLIDAY -o " + quote(f.image.string()) + " " +
                quote(f.disc.string()),
            &said) != 0)
        f.failure = "genisoimage failed: " + said;
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        fixture = new Fixture;
        makeFixture(*fixture);
    }
    void TearDown() override {
        delete fixture;
        fixture = nullptr;
    }
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new Environment);

class Disc : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(fixture, nullptr);
        ASSERT_EQ(fixture->failure, "");
    }
    std::string out(const std::string& name) const { return folder_.file(name); }
    testsupport::TempFolder folder_{"tavelkin-disc-out"};
};

// lsdvd's view of a title, from its plain listing.
struct LsdvdTitle {
    double seconds = 0;
    int chapters = 0, audio = 0, titleSet = 0, angles = 0;
    std::string aspect;
    std::string audioId;  // of the first audio stream
};

std::map<int, LsdvdTitle> lsdvd(const fs::path& disc) {
    std::string text;
    run("lsdvd -x " + quote(disc.string()), &text);
    std::map<int, LsdvdTitle> titles;
    const std::regex head(
        R"(Title: (\d+), Length: (\d+):(\d+):(\d+)\.(\d+) Chapters: (\d+), Cells: \d+, Audio streams: (\d+))");
    const std::regex vts(
        R"(VTS: (\d+), TTN: \d+, FPS: [\d.]+, Format: \w+, Aspect ratio: (\d+)/(\d+))");
    const std::regex angles(R"(Number of Angles: (\d+))");
    const std::regex audio(R"(Audio: 1, .*Stream id: (0x[0-9a-f]+))");
    int current = 0;
    std::smatch m;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, m, head)) {
            current = std::stoi(m[1]);
            LsdvdTitle& t = titles[current];
            t.seconds = std::stoi(m[2]) * 3600 + std::stoi(m[3]) * 60 + std::stoi(m[4]) +
                        std::stoi(m[5]) / 1000.0;
            t.chapters = std::stoi(m[6]);
            t.audio = std::stoi(m[7]);
        } else if (current && std::regex_search(line, m, vts)) {
            titles[current].titleSet = std::stoi(m[1]);
            titles[current].aspect = std::string(m[2]) + ":" + std::string(m[3]);
        } else if (current && std::regex_search(line, m, angles)) {
            titles[current].angles = std::stoi(m[1]);
        } else if (current && std::regex_search(line, m, audio)) {
            titles[current].audioId = m[1];
        }
    }
    return titles;
}

// The fields of one line of --titles.
std::map<std::string, std::string> fields(const std::string& line) {
    std::map<std::string, std::string> out;
    std::istringstream tokens(line);
    for (std::string token; tokens >> token;) {
        const size_t eq = token.find('=');
        out[token.substr(0, eq)] = eq == std::string::npos ? "" : token.substr(eq + 1);
    }
    return out;
}

TEST_F(Disc, TitlesAgreeWithLsdvdForTheFolderTheVideoTsFolderAndTheImage) {
    const std::map<int, LsdvdTitle> reference = lsdvd(fixture->disc);
    ASSERT_EQ(reference.size(), 5u);
    for (const fs::path& disc : {fixture->disc, fixture->disc / "VIDEO_TS", fixture->image}) {
        std::string listing;
        ASSERT_EQ(index("--titles " + quote(disc.string()), &listing), 0) << listing;
        std::istringstream lines(listing);
        std::vector<std::map<std::string, std::string>> titles;
        for (std::string line; std::getline(lines, line);) titles.push_back(fields(line));
        ASSERT_EQ(titles.size(), reference.size()) << listing;
        for (const auto& [number, r] : reference) {
            const auto& t = titles[static_cast<size_t>(number - 1)];
            SCOPED_TRACE(disc.string() + " title " + std::to_string(number));
            EXPECT_EQ(t.at("title"), std::to_string(number));
            EXPECT_EQ(std::stoi(t.at("frames")), static_cast<int>(r.seconds * 25 + 0.5));
            EXPECT_EQ(std::stoi(t.at("chapters")), r.chapters);
            EXPECT_EQ(std::stoi(t.at("angles")), r.angles);
            EXPECT_EQ(std::stoi(t.at("titleset")), r.titleSet);
            EXPECT_EQ(t.at("aspect"), r.aspect == "16:9" ? "16:9" : "4:3");
            EXPECT_EQ(t.at("size"), "720x576");
            EXPECT_EQ(t.at("fps"), "25");
            EXPECT_EQ(t.at("subtitles"), "-");
            // Title set 1 names its audio's language.
            EXPECT_EQ(t.at("audio"),
                      std::string(r.titleSet == 1 ? "1:en" : "1:-") + ":ac3:2ch:" + r.audioId);
            EXPECT_EQ(std::count(t.at("audio").begin(), t.at("audio").end(), ',') + 1, r.audio);
            // The longest title, and only it, is the main one.
            EXPECT_EQ(t.count("main"), number == 3 ? 1u : 0u);
        }
    }
}

// Every frame of the title's project, as the frame source serves it, is the episode's own,
// in play order, and the project names the VOB files (or the image) it lies in.
TEST_F(Disc, EachTitleServesExactlyItsOwnFramesFromTheFolderAndTheImage) {
    for (const fs::path& disc : {fixture->disc, fixture->image}) {
        indexer::Disc opened(disc.string());
        for (const Expected& e : expectedTitles()) {
            SCOPED_TRACE(disc.string() + " title " + std::to_string(e.title));
            const std::string d2v = out("title" + std::to_string(e.title) + ".d2v");
            d2v::Project project;
            std::vector<std::string> warnings;
            indexer::TitleChoice choice;
            choice.title = e.title;
            indexer::writeTitleIndex(opened, choice, d2v, false, project, warnings);
            EXPECT_EQ(project.settings.aspectRatio, e.aspect);
            EXPECT_EQ(project.files.size(), 1u);
            EXPECT_EQ(fs::path(project.files.at(0)).filename().string(),
                      disc == fixture->image ? std::string("holiday.iso")
                                             : "VTS_0" + std::to_string(e.titleSet) + "_1.VOB");
            // Every data line lies in one of the title's cells (VOB id and cell id from
            // the navigation packets): the title's VOB id is its number in its title set.
            for (const d2v::DataLine& line : project.lines) EXPECT_NE(line.vob, 0);

            framesource::Clip clip(d2v, spares);
            ASSERT_EQ(clip.record().lastFrame + 1, static_cast<int>(e.numbers.size()));
            const int width = clip.record().width;
            // Backwards too, so that every frame is reached by a seek as well as in order.
            for (int i = 0; i < static_cast<int>(e.numbers.size()); ++i)
                EXPECT_EQ(frameNumber(clip.rgbFrame(i), width), e.numbers[i]) << "frame " << i;
            for (int i = static_cast<int>(e.numbers.size()) - 1; i >= 0; i -= 7)
                EXPECT_EQ(frameNumber(clip.rgbFrame(i), width), e.numbers[i]) << "frame " << i;
        }
    }
}

TEST_F(Disc, ChaptersAngleAndTheDefaultName) {
    struct Case {
        const char* arguments;
        const char* written;              // in the working folder
        int count, leading, first, last;  // leading: frames that repeat the first
        const char* summary;
    };
    const Case cases[] = {
        // Chapter 2 begins with an open picture group: its two B pictures that come
        // before its I picture are chapter 1's last frames, 28 and 29.
        {"--title 1 --chapters 2-2", "HOLIDAY_t01.d2v", 22, 2, 30, 49,
         "HOLIDAY_t01.d2v: title 1 of 5, 22 frames (0:00 at 25 fps), 720x576, 16:9"},
        {"--title main --chapters 1", "HOLIDAY_t03.d2v", 30, 0, 300, 329,
         "HOLIDAY_t03.d2v: title 3 of 5, 30 frames (0:01 at 25 fps), 720x576, 16:9"},
        {"--title 2 --angle 1 --field-operation ignore", "HOLIDAY_t02.d2v", 40, 0, 100, 139,
         "HOLIDAY_t02.d2v: title 2 of 5, 40 frames (0:01 at 25 fps), 720x576, 16:9"},
        // A disc given alone is its main title.
        {"", "HOLIDAY_t03.d2v", 60, 0, 300, 429,
         "HOLIDAY_t03.d2v: title 3 of 5, 60 frames (0:02 at 25 fps), 720x576, 16:9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const testsupport::TempFolder work("tavelkin-disc-work");
        std::string said;
        ASSERT_EQ(run("cd " + quote(work.path()) + " && " + quote(TAVELKIN_INDEX_PROGRAM) + " " +
                          c.arguments + " " + quote(fixture->disc.string()),
                      &said),
                  0)
            << said;
        EXPECT_NE(said.find(c.summary), std::string::npos) << said;
        EXPECT_EQ(said.find("warning: " + fixture->disc.string() +
                            ": title 1: begins with an open picture group: its first 2 "
                            "frames are the part before") != std::string::npos,
                  c.leading > 0)
            << said;
        const bool ignore = std::string(c.arguments).find("ignore") != std::string::npos;
        EXPECT_NE(readFile(work.file(c.written))
                      .find(ignore ? "\r\nField_Operation=2\r\n" : "\r\nField_Operation=0\r\n"),
                  std::string::npos);
        framesource::Clip clip(work.file(c.written), spares);
        ASSERT_EQ(clip.record().lastFrame + 1, c.count);
        for (int i = 0; i <= c.leading; ++i)
            EXPECT_EQ(frameNumber(clip.rgbFrame(i), clip.record().width), c.first);
        EXPECT_EQ(frameNumber(clip.rgbFrame(c.count - 1), clip.record().width), c.last);
    }
}

// --all-titles takes the titles longer than a minute; here, the lengths against a shorter
// bound: 2.0, 1.6, 2.4, 1.2 and 1.2 seconds.
TEST_F(Disc, AllTitlesAreThoseLongerThanTheBound) {
    const indexer::Disc disc(fixture->disc.string());
    EXPECT_EQ(disc.titlesLongerThan(1), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(disc.titlesLongerThan(2), std::vector<int>{3});
    EXPECT_EQ(disc.titlesLongerThan(60), std::vector<int>{});
}

TEST_F(Disc, TheIfoAspectIsWrittenOverTheStreamsWithAWarning) {
    std::string said;
    const std::string d2v = out("t5.d2v");
    ASSERT_EQ(index("--title 5 -o " + quote(d2v) + " " + quote(fixture->disc.string()), &said), 0)
        << said;
    EXPECT_NE(said.find("tavelkin-index: warning: " + fixture->disc.string() +
                        ": title 5: the IFO gives the display aspect 4:3, the video stream's "
                        "sequence header 16:9; 4:3 written, as players show it"),
              std::string::npos)
        << said;
    EXPECT_NE(readFile(d2v).find("\r\nAspect_Ratio=4:3\r\n"), std::string::npos);
    // Where they agree, nothing is said.
    ASSERT_EQ(
        index("--title 4 -o " + quote(out("t4.d2v")) + " " + quote(fixture->disc.string()), &said),
        0);
    EXPECT_EQ(said.find("warning"), std::string::npos) << said;
}

// Title set 1's program chain `chain` (from 0): where its cell playback table lies in the
// IFO's bytes.
size_t cellPlayback(const std::string& d, int chain);

// A cell table that gives a cell more frames than its VOB data holds is told.
TEST_F(Disc, ACellTableThatDisagreesWithTheVobFilesIsTold) {
    const testsupport::TempFolder work("tavelkin-disc-time");
    fs::create_directories(fs::path(work.path()) / "copy");
    fs::copy(fixture->disc, fs::path(work.path()) / "copy" / "HOLIDAY",
             fs::copy_options::recursive);
    const fs::path ifo = fs::path(work.path()) / "copy" / "HOLIDAY" / "VIDEO_TS" / "VTS_01_0.IFO";
    std::string d = readFile(ifo);
    // Title 2's one cell: 00:00:05.00 at 25 fps (BCD), not 1.6 s.
    const size_t time = cellPlayback(d, 1) + 4;
    d[time] = 0;
    d[time + 1] = 0;
    d[time + 2] = 0x05;
    d[time + 3] = 0x40;
    writeFile(ifo, d);
    std::string said;
    ASSERT_EQ(index("--title 2 -o " + quote(out("t2.d2v")) + " " +
                        quote((fs::path(work.path()) / "copy" / "HOLIDAY").string()),
                    &said),
              0)
        << said;
    EXPECT_NE(said.find(": title 2: the IFO gives its cells 125 frames, the VOB files hold 40: "
                        "the disc may be damaged or cut short"),
              std::string::npos)
        << said;
}

TEST_F(Disc, AMenuGivenBesideItsTitlesIsLeftOutAndAloneIsIndexed) {
    const fs::path vts = fixture->disc / "VIDEO_TS";
    const std::string menu = (vts / "VTS_01_0.VOB").string();
    const std::string d2v = out("glob.d2v");
    std::string said;
    ASSERT_EQ(
        index("-o " + quote(d2v) + " " + quote(menu) + " " + quote((vts / "VTS_01_1.VOB").string()),
              &said),
        0)
        << said;
    EXPECT_NE(said.find("tavelkin-index: warning: " + menu +
                        ": the title set's menu, not one of its titles; left out"),
              std::string::npos)
        << said;
    EXPECT_EQ(readFile(d2v).find("VTS_01_0.VOB"), std::string::npos);
    {
        framesource::Clip clip(d2v, spares);
        EXPECT_EQ(frameNumber(clip.rgbFrame(0), clip.record().width), 0);
    }

    const std::string alone = out("menu.d2v");
    ASSERT_EQ(index("-o " + quote(alone) + " " + quote(menu), &said), 0) << said;
    EXPECT_EQ(said.find("warning"), std::string::npos) << said;
    framesource::Clip clip(alone, spares);
    EXPECT_EQ(frameNumber(clip.rgbFrame(0), clip.record().width), 900);
}

// A copy of the disc's folder, to damage.
fs::path copyOfDisc(const fs::path& where) {
    fs::create_directories(where);
    fs::copy(fixture->disc, where / "HOLIDAY", fs::copy_options::recursive);
    return where / "HOLIDAY";
}

// Big-endian fields of an IFO file.
uint32_t be32(const std::string& d, size_t at) {
    return static_cast<uint32_t>(
        static_cast<uint8_t>(d[at]) << 24 | static_cast<uint8_t>(d[at + 1]) << 16 |
        static_cast<uint8_t>(d[at + 2]) << 8 | static_cast<uint8_t>(d[at + 3]));
}
uint16_t be16(const std::string& d, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) << 8 |
                                 static_cast<uint8_t>(d[at + 1]));
}

size_t cellPlayback(const std::string& d, int chain) {
    const size_t pgcit = static_cast<size_t>(be32(d, 0xCC)) * 2048;
    const size_t pgc = pgcit + be32(d, pgcit + 8 + static_cast<size_t>(chain) * 8 + 4);
    return pgc + be16(d, pgc + 0xE8);
}

// Plays the two cells of title set 1's third program chain (title 3) the other way round:
// each cell is still the title's, but the second no longer follows the first on the disc.
void swapCellsOfTitleThree(const fs::path& ifo) {
    std::string d = readFile(ifo);
    const size_t pgcit = static_cast<size_t>(be32(d, 0xCC)) * 2048;
    const size_t pgc = pgcit + be32(d, pgcit + 8 + 2 * 8 + 4);
    const size_t playback = pgc + be16(d, pgc + 0xE8);
    const size_t position = pgc + be16(d, pgc + 0xEA);
    std::swap_ranges(d.begin() + static_cast<long>(playback),
                     d.begin() + static_cast<long>(playback + 24),
                     d.begin() + static_cast<long>(playback + 24));
    std::swap_ranges(d.begin() + static_cast<long>(position),
                     d.begin() + static_cast<long>(position + 4),
                     d.begin() + static_cast<long>(position + 4));
    writeFile(ifo, d);
}

// Sets the scrambling bits of every video packet's header, as on an encrypted disc.
void scramble(const fs::path& vob) {
    std::string d = readFile(vob);
    for (size_t sector = 0; sector + 2048 <= d.size(); sector += 2048) {
        const size_t pes = sector + 14 + (d[sector + 13] & 7);
        if (static_cast<uint8_t>(d[pes + 3]) == 0xE0)
            d[pes + 6] = static_cast<char>(d[pes + 6] | 0x10);
    }
    writeFile(vob, d);
}

TEST_F(Disc, RefusalsNameTheCauseAndWriteNothing) {
    const testsupport::TempFolder work("tavelkin-disc-bad");
    const fs::path base = work.path();

    const fs::path damaged = copyOfDisc(base / "damaged");
    for (const char* name : {"VTS_02_0.IFO", "VTS_02_0.BUP"})
        writeFile(damaged / "VIDEO_TS" / name, std::string(12288, '\x5a'));
    const fs::path noIfo = base / "noifo" / "VIDEO_TS";
    fs::create_directories(noIfo);
    fs::copy_file(fixture->disc / "VIDEO_TS" / "VTS_01_1.VOB", noIfo / "VTS_01_1.VOB");
    const fs::path apart = copyOfDisc(base / "apart");
    swapCellsOfTitleThree(apart / "VIDEO_TS" / "VTS_01_0.IFO");
    const fs::path encrypted = copyOfDisc(base / "encrypted");
    scramble(encrypted / "VIDEO_TS" / "VTS_01_1.VOB");

    struct Case {
        std::string name, arguments, message;
    };
    const std::string disc = fixture->disc.string();
    const std::vector<Case> cases = {
        {"damaged IFO", "--title 1 " + quote(damaged.string()),
         damaged.string() +
             ": title 4: VTS_02_0.IFO and its backup cannot be read: the title set's IFO is "
             "damaged"},
        {"damaged IFO, listed", "--titles " + quote(damaged.string()),
         "VTS_02_0.IFO and its backup cannot be read"},
        {"no IFO", "--title 1 " + quote(noIfo.string()),
         noIfo.string() +
             ": no VIDEO_TS.IFO in this folder or in a VIDEO_TS folder inside it: not a DVD "
             "folder"},
        {"title out of range", "--title 6 " + quote(disc),
         disc + ": there is no title 6 (the disc has titles 1 to 5)"},
        {"angle out of range", "--title 1 --angle 2 " + quote(disc),
         disc + ": title 1 has 1 angle, not an angle 2"},
        {"chapters out of range", "--title 2 --chapters 1-2 " + quote(disc),
         disc + ": title 2 has chapters 1 to 1, not 1-2"},
        {"encrypted title", "--title 2 " + quote(encrypted.string()),
         encrypted.string() + ": title 2 is encrypted (sector "},
        {"cells not contiguous", "--title 3 " + quote(apart.string()),
         apart.string() + ": title 3: its cells are not contiguous in the VOB files (cell 2 "
                          "begins at sector "},
        {"no title of a minute", "--all-titles " + quote(disc),
         disc + ": no title is longer than a minute"},
    };
    // Nor is a file that is not a project replaced by one.
    const std::string notes = out("notes.d2v");
    writeFile(notes, "my notes\n");
    std::string refused;
    EXPECT_EQ(index("--title 1 -o " + quote(notes) + " " + quote(disc), &refused), 1) << refused;
    EXPECT_NE(refused.find(notes + ": not replaced: it is not a .d2v project file"),
              std::string::npos)
        << refused;
    EXPECT_EQ(readFile(notes), "my notes\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string d2v = out("refused.d2v");
        std::string said;
        const bool list = c.arguments.rfind("--titles", 0) == 0;
        const bool all = c.arguments.rfind("--all-titles", 0) == 0;
        EXPECT_EQ(index("-o " + quote(d2v) + " " + c.arguments, &said), list || all ? 2 : 1)
            << said;
        if (!list && !all) {
            EXPECT_NE(said.find("tavelkin-index: " + c.message), std::string::npos) << said;
        } else {
            EXPECT_EQ(index(c.arguments, &said), 1) << said;
            EXPECT_NE(said.find(c.message), std::string::npos) << said;
        }
        EXPECT_FALSE(fs::exists(d2v));
    }
    // Nothing in the working folder either (where --all-titles would write).
    EXPECT_TRUE(testsupport::listFolder(fs::current_path()).count("HOLIDAY_t01.d2v") == 0);
}

}  // namespace
