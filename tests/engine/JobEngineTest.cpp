/*
 * Drives a JobEngine through its life and compares settings, file text and error messages exactly.
 * Construction reads config.ini from the working directory, then binds a decoder library; after
 * that settings are set, read or written and clips are opened, until close or the destructor saves
 * and releases. The tests on the engine share a fixture that gives them their own folder, HOME and
 * recorder for notices, and they meet the engine again through config.ini, which one engine writes
 * and the next one reads. Plain tables of cases carry much of the checking, with the case's name
 * or input added to a failure. The formatting functions, the comparison of settings and the sample
 * buffers are tested without an engine.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/JobEngine.h"
#include "engine/binding/SampleBuffers.h"
#include "platform/Paths.h"
#include "support/Errors.h"
#include "support/FileKinds.h"
#include "support/Printers.h"
#include "support/ProgramFiles.h"
#include "support/RecordingNotifier.h"
#include "support/TempFolder.h"

namespace {

const char* const home = "/home/editor";
// The job list in `folder`, joined as the engine joins: with the OS's separator.
std::string jobListIn(const std::string& folder) {
    return folder + platform::pathSeparator + "VirtualDub.jobs";
}
// Compared with the engine's notice character for character, spelling included, so the two texts
// can only be changed together.
const char* const missingConfig = "Couldn't find \"Config.ini\"; usind default values!";
// The notice, naming the folder where config.ini was looked for.
std::string missingConfigIn(const std::string& folder) {
    return std::string(missingConfig) + " (looked for in " + folder + ")";
}
// The common start of the messages for a config.ini that is refused. Tests append the cause in
// brackets, for example " (the file is empty)".
const char* const badConfig = "Couldn't read settings from config.ini!";
// The file written with the defaults (the job list's default folder is the OS's).
std::string defaultConfigText() {
    return testsupport::configText(platform::defaultVirtualDubDirectory(), 6);
}

using testsupport::RecordingNotifier;

// Settings whose job list path is written with '/' throughout; its last '/' becomes the
// OS's separator, the one the engine puts between the folder and the file name.
JobSettings makeSettings(std::string jobListPath, int32_t prelines, int32_t postlines,
                         double aviQuality, double inputAspectRatio, int32_t aviWidth) {
    JobSettings s;
    // Only the last '/' is replaced. With a backslash as separator "/data/vd/VirtualDub.jobs"
    // becomes "/data/vd\VirtualDub.jobs", while "" and "jobs" hold no '/' and stay as they are.
    const auto last = jobListPath.rfind('/');
    if (last != std::string::npos) jobListPath[last] = platform::pathSeparator;
    s.jobListPath = std::move(jobListPath);
    s.prelines = prelines;
    s.postlines = postlines;
    s.aviQuality = aviQuality;
    s.inputAspectRatio = inputAspectRatio;
    s.aviWidth = aviWidth;
    return s;
}

// The defaults, in the OS's form (the fixture's HOME is in effect when this is called).
JobSettings defaults() {
    // The empty path is a placeholder that the next line fills. The default folder is joined
    // directly instead of going through the replacement of '/' above, so it keeps the form the
    // platform gives it.
    JobSettings s = makeSettings("", 6, 1, 0.25, 16.0 / 9.0, 0);
    s.jobListPath = jobListIn(platform::defaultVirtualDubDirectory());
    return s;
}

using testsupport::readFile;
using testsupport::writeFile;

using testsupport::errorOf;

// Every test runs in a fresh working directory with a fixed home directory, so that
// config.ini and the default job list path are the test's own.
class EngineCore : public ::testing::Test {
protected:
    // Members are constructed in the order they are declared and destroyed in reverse. The folder
    // has to stay first: cwd takes its path, and cwd must be gone again before the folder is.
    testsupport::TempFolder folder;
    testsupport::ScopedWorkingDirectory cwd{folder.path()};
    testsupport::ScopedEnvironment homeVariable{"HOME", home};
    RecordingNotifier notifier;
};

TEST(EngineCoreFormat, FormatIntAndFloat) {
    // INT32_MIN is the edge case here: its positive counterpart does not fit in an int32_t, so
    // formatting by negating the value first would fail on it.
    const struct {
        int32_t value;
        const char* text;
    } ints[] = {{0, "0"}, {640, "640"}, {-5, "-5"}, {INT32_MIN, "-2147483648"}};
    for (const auto& c : ints) EXPECT_EQ(formatInt(c.value), c.text) << c.value;

    // Floats come out in fixed notation with six decimals, rounded: 0.123456789 gives 0.123457.
    // FLT_MAX is the longest row, with 39 digits, the point and six decimals, 46 characters in
    // all, so a short fixed buffer would not hold it.
    const struct {
        float value;
        const char* text;
    } floats[] = {
        {0.25f, "0.250000"},
        {0.0f, "0.000000"},
        {-1.5f, "-1.500000"},
        {static_cast<float>(0.123456789), "0.123457"},
        {static_cast<float>(16.0 / 9.0), "1.777778"},
        {1e10f, "10000000000.000000"},
        {FLT_MAX, "340282346638528859811704183484516925440.000000"},
    };
    for (const auto& c : floats) EXPECT_EQ(formatFloat(c.value), c.text) << c.text;
}

TEST(EngineCoreFormat, SettingsEqualityLooksAtEveryField) {
    const JobSettings base = makeSettings("/a/VirtualDub.jobs", 6, 1, 0.25, 1.5, 0);
    EXPECT_TRUE(base == base);
    // Each entry differs from base in a single field, so a comparison that forgets a field fails
    // on the entry for it. A new field in JobSettings needs an entry of its own here, or its
    // absence from the comparison goes unnoticed.
    const JobSettings changed[] = {
        makeSettings("/b/VirtualDub.jobs", 6, 1, 0.25, 1.5, 0),
        makeSettings("/a/VirtualDub.jobs", 7, 1, 0.25, 1.5, 0),
        makeSettings("/a/VirtualDub.jobs", 6, 2, 0.25, 1.5, 0),
        makeSettings("/a/VirtualDub.jobs", 6, 1, 0.26, 1.5, 0),
        makeSettings("/a/VirtualDub.jobs", 6, 1, 0.25, 1.6, 0),
        makeSettings("/a/VirtualDub.jobs", 6, 1, 0.25, 1.5, 720),
        [&] {
            // makeSettings has no parameter for this field or for the three that follow, so they
            // are changed on a copy of base.
            JobSettings fromClip = base;
            fromClip.aspectFromClip = true;
            return fromClip;
        }(),
        [&] {
            JobSettings fields = base;
            fields.fieldHandling = FieldHandling::Auto;
            return fields;
        }(),
        [&] {
            JobSettings rounding = base;
            rounding.heightRounding = HeightRounding::Nearest;
            return rounding;
        }(),
        [&] {
            JobSettings indexing = base;
            indexing.indexFieldOperation = IndexFieldOperation::Auto;
            return indexing;
        }(),
    };
    for (const JobSettings& other : changed) {
        // Both operators are called, because one may be right while the other is wrong.
        EXPECT_TRUE(base != other);
        EXPECT_FALSE(base == other);
    }
}

TEST_F(EngineCore, WithoutConfigUsesDefaultsAndWritesThemAtTheEnd) {
    JobEngine engine(notifier, FAKE_DGDECODE);
    // An ASSERT, since the next lines index calls[0] and would read past the end of an empty list.
    ASSERT_EQ(notifier.calls.size(), 1u);
    EXPECT_EQ(notifier.calls[0].first, missingConfigIn(std::filesystem::current_path().string()));
    EXPECT_EQ(notifier.calls[0].second, "Info");
    EXPECT_EQ(engine.getSettings(), defaults());
    EXPECT_TRUE(engine.getTemplateLines().empty());
    // Construction falls back to the defaults in memory and leaves the folder untouched; the file
    // appears when the engine is closed.
    EXPECT_FALSE(std::filesystem::exists("config.ini"));

    engine.close();
    EXPECT_EQ(readFile("config.ini"), defaultConfigText());
    // The folder's whole content is compared, so a temporary file left over from saving would fail
    // the test.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"config.ini"});
}

TEST_F(EngineCore, WithConfigLoadsItSilently) {
    writeFile("config.ini", defaultConfigText());
    {
        // The engine lives in an inner block so that its destructor has run before the file is
        // read below.
        JobEngine engine(notifier, FAKE_DGDECODE);
        EXPECT_TRUE(notifier.calls.empty());
        EXPECT_EQ(engine.getSettings(), defaults());
        JobSettings changed = engine.getSettings();
        changed.aviWidth = 512;
        engine.setSettings(changed);
    }
    // The destructor ends an engine that was not closed and writes what it then held.
    EXPECT_NE(readFile("config.ini").find("Avi-Width = 512\r\n"), std::string::npos);

    // The job runner's keys stay when the settings are written, after the six lines.
    writeFile("config.ini", defaultConfigText() + "Run-Audio = \"mp3:160\"\nRun-Audio-Track = 2\n");
    {
        JobEngine engine(notifier, FAKE_DGDECODE);
        EXPECT_EQ(engine.getSettings(), defaults());
        JobSettings changed = engine.getSettings();
        changed.aviWidth = 640;
        engine.setSettings(changed);
        engine.close();
    }
    const std::string written = readFile("config.ini");
    EXPECT_NE(written.find("Avi-Width = 640\r\n"), std::string::npos) << written;
    // Comparing everything from the first of these keys to the end shows two things at once:
    // nothing follows them, and their LF line ends, as written above, have become CR LF like the
    // rest.
    EXPECT_EQ(written.substr(written.find("Run-Audio")),
              "Run-Audio = \"mp3:160\"\r\nRun-Audio-Track = 2\r\n");
}

// A config.ini that holds the settings already is not written again: its own layout stays,
// and a working folder that cannot be written is no failure.
TEST_F(EngineCore, AConfigHoldingTheSettingsIsNotRewritten) {
    std::string handWritten = defaultConfigText();
    // Turns each CR LF into LF. Every pass removes one pair and puts none back, so the loop ends
    // when find reports npos.
    for (std::size_t at; (at = handWritten.find("\r\n")) != std::string::npos;)
        handWritten.replace(at, 2, "\n");
    // The first line also loses the blanks around its equals sign. The text now differs from what
    // the engine would write for the same settings, so a rewrite cannot pass unseen.
    handWritten = "Prelines=6\n" + handWritten.substr(handWritten.find('\n') + 1);
    writeFile("config.ini", handWritten);
    {
        JobEngine engine(notifier, FAKE_DGDECODE);
        EXPECT_EQ(engine.getSettings(), defaults());
        // Set again to what they were: nothing to save.
        engine.setSettings(engine.getSettings());
        engine.close();
    }
    // Compared byte for byte: equal settings alone would not show whether the file had been
    // written again.
    EXPECT_EQ(readFile("config.ini"), handWritten);
}

// A config.ini text and the settings it gives.
struct ReadConfigCase {
    // Shown when a case fails and also turned into the test's name, so it must stay distinct after
    // its punctuation and blanks have become underscores.
    const char* name;
    std::string text;
    JobSettings expected;
};

// GoogleTest finds this function by the argument's type and uses it to print the parameter.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const ReadConfigCase& c, std::ostream* out) {
    *out << c.name;
}

// The table is built while GoogleTest sets up its tests, before any fixture exists. It therefore
// uses fixed folders such as /data/vd and must not call defaults(), which depends on the fixture's
// HOME.
std::vector<ReadConfigCase> readConfigCases() {
    const JobSettings base = makeSettings("/data/vd/VirtualDub.jobs", 6, 1, 0.25, 16.0 / 9.0, 0);
    // Four of the six keys a config.ini must hold. A row that starts with this text adds
    // Input-Aspect-Ratio and Avi-Width itself, otherwise reading would be refused.
    const std::string others =
        "Prelines = 6\nPostlines = 1\nAvi-Quality = 0.25\nVirtualDub-Dir = \"/data/vd\"\n";
    // Gives a changed copy, so a row states only what its text makes different from base, and base
    // stays the same for the following rows.
    const auto with = [&base](std::function<void(JobSettings&)> change) {
        JobSettings s = base;
        change(s);
        return s;
    };
    // Values convert as far as they can: "12abc" gives 12, "x" gives 0 and "1e-1 bpp" gives 0.1.
    // "Prelines 5" has no equals sign, so conversion starts at the letter P and gives 0. "720
    // pixel" contains an l and so means original, which is width 0. The folder "/data/vd/" gets a
    // further separator before the file name, and a folder without quotes takes its entire line,
    // key included, as the path.
    return {
        {"as written, CR LF",
         "Prelines = 6\r\nPostlines = 1\r\nInput-Aspect-Ratio = \"16:9\"\r\n"
         "Avi-Quality = 0.250000\r\nAvi-Width = \"original\"\r\nVirtualDub-Dir = \"/data/vd\"\r\n",
         base},
        {"a byte order mark, CR alone at the line ends",
         "\xEF\xBB\xBFPrelines = 6\rPostlines = 1\rInput-Aspect-Ratio = \"16:9\"\r"
         "Avi-Quality = 0.250000\rAvi-Width = \"original\"\rVirtualDub-Dir = \"/data/vd\"\r",
         base},
        {"LF, last line without line feed",
         "Prelines = 6\nPostlines = 1\nInput-Aspect-Ratio = \"16:9\"\nAvi-Quality = 0.25\n"
         "Avi-Width = \"original\"\nVirtualDub-Dir = \"/data/vd\"",
         base},
        {"any order, blanks and other lines",
         "# settings\n\n  Avi-Width=640\nVirtualDub-Dir   =\"/data/vd\"\n[Tavelkin]\n"
         "Avi-Quality=   0.3\nInput-Aspect-Ratio=\"4:3\"\nPostlines= 2 \nPrelines =7\n",
         makeSettings("/data/vd/VirtualDub.jobs", 7, 2, 0.3, 4.0 / 3.0, 640)},
        {"a key twice takes its last line",
         others + "Input-Aspect-Ratio = \"1:1\"\nAvi-Width = 100\nAvi-Width = 200\n"
                  "Input-Aspect-Ratio = \"16:9\"\n",
         with([](JobSettings& s) { s.aviWidth = 200; })},
        {"plain ratio", others + "Input-Aspect-Ratio = 2.350000\nAvi-Width = \"original\"\n",
         with([](JobSettings& s) { s.inputAspectRatio = 2.35; })},
        {"1:1", others + "Input-Aspect-Ratio = \"1:1\"\nAvi-Width = 0\n",
         with([](JobSettings& s) { s.inputAspectRatio = 1.0; })},
        {"colon without quotes sets nothing",
         others + "Input-Aspect-Ratio = 1.5\nInput-Aspect-Ratio = 4:3\nAvi-Width = 0\n",
         with([](JobSettings& s) { s.inputAspectRatio = 1.5; })},
        {"unknown quoted ratio sets nothing",
         others + "Input-Aspect-Ratio = \"4:3\"\nInput-Aspect-Ratio = \"21:9\"\nAvi-Width = 0\n",
         with([](JobSettings& s) { s.inputAspectRatio = 4.0 / 3.0; })},
        {"a lower-case l anywhere on the width line means original",
         others + "Input-Aspect-Ratio = \"16:9\"\nAvi-Width = 720 pixel\n", base},
        {"negative width, zero quality and zero lines pass",
         "Prelines = 0\nPostlines = -2\nAvi-Quality = 0\nVirtualDub-Dir = \"/data/vd\"\n"
         "Input-Aspect-Ratio = \"16:9\"\nAvi-Width = -16\n",
         makeSettings("/data/vd/VirtualDub.jobs", 0, -2, 0.0, 16.0 / 9.0, -16)},
        {"atoi and atof stop at the first unusable character",
         "Prelines = 12abc\nPostlines = x\nAvi-Quality = 1e-1 bpp\nVirtualDub-Dir = \"/data/vd\"\n"
         "Input-Aspect-Ratio = 1.25 wide\nAvi-Width = 352px\n",
         makeSettings("/data/vd/VirtualDub.jobs", 12, 0, 0.1, 1.25, 352)},
        {"a line without an equals sign converts the whole line",
         "Prelines 5\nPostlines = 1\nAvi-Quality = 0.25\nVirtualDub-Dir = \"/data/vd\"\n"
         "Input-Aspect-Ratio = \"16:9\"\nAvi-Width = 0\n",
         with([](JobSettings& s) { s.prelines = 0; })},
        {"one line may set several keys",
         "Prelines Postlines = 3\nAvi-Quality = 0.25\nVirtualDub-Dir = \"/data/vd\"\n"
         "Input-Aspect-Ratio = \"16:9\"\nAvi-Width = 0\n",
         with([](JobSettings& s) { s.prelines = s.postlines = 3; })},
        {"a trailing separator doubles it",
         "Prelines = 6\nPostlines = 1\nAvi-Quality = 0.25\nVirtualDub-Dir = \"/data/vd/\"\n"
         "Input-Aspect-Ratio = \"16:9\"\nAvi-Width = 0\n",
         with([](JobSettings& s) { s.jobListPath = jobListIn("/data/vd/"); })},
        {"a directory with one quote runs to the line's end",
         "Prelines = 6\nPostlines = 1\nAvi-Quality = 0.25\nVirtualDub-Dir = \"/data/vd\r\n"
         "Input-Aspect-Ratio = \"16:9\"\nAvi-Width = 0\n",
         base},
        {"the opt-in keys of fields and heights",
         others + "Input-Aspect-Ratio = \"16:9\"\nAvi-Width = 0\nField-Handling = \"auto\"\n"
                  "Height-Rounding=nearest\nIndex-Field-Operation = \"film\"\n",
         with([](JobSettings& s) {
             // These keys are optional: rows without them expect the values base has. The text for
             // this row writes nearest without quotes and the other two values with them, and both
             // forms are accepted.
             s.fieldHandling = FieldHandling::Auto;
             s.heightRounding = HeightRounding::Nearest;
             s.indexFieldOperation = IndexFieldOperation::Film;
         })},
        {"the opt-in keys at their defaults",
         others + "Input-Aspect-Ratio = \"16:9\"\nAvi-Width = 0\nField-Handling = \"as-coded\"\n"
                  "Height-Rounding = \"down\"\nIndex-Field-Operation = \"honour\"\n",
         base},
        {"a directory without quotes is the whole line",
         "Prelines = 6\nPostlines = 1\nAvi-Quality = 0.25\nVirtualDub-Dir = /data/vd\r\n"
         "Input-Aspect-Ratio = \"16:9\"\nAvi-Width = 0\n",
         with([](JobSettings& s) { s.jobListPath = jobListIn("VirtualDub-Dir = /data/vd"); })},
    };
}

// One case of the table runs alone with --gtest_filter='*ReadConfigTable*<its name>'.
class ReadConfigTable : public EngineCore, public ::testing::WithParamInterface<ReadConfigCase> {};

TEST_P(ReadConfigTable, GivesTheSettings) {
    // The engine is constructed before config.ini exists, so it starts with the defaults and one
    // notice. The case's text is then read by the explicit readConfig call, not by the
    // constructor.
    JobEngine engine(notifier, FAKE_DGDECODE);
    const ReadConfigCase& c = GetParam();
    writeFile("config.ini", c.text);
    // Sets a known starting point, so that a field the text failed to set would show up as the
    // default value in the comparison.
    engine.setSettings(defaults());
    EXPECT_NO_THROW(engine.readConfig()) << c.name;
    EXPECT_EQ(engine.getSettings(), c.expected) << c.name << ": got ";
    EXPECT_EQ(notifier.calls.size(), 1u);  // only the one of the construction
}

INSTANTIATE_TEST_SUITE_P(EngineCore, ReadConfigTable, ::testing::ValuesIn(readConfigCases()),
                         [](const ::testing::TestParamInfo<ReadConfigCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and requires them to be unique. "1:1" becomes "1_1", for
                             // instance, and that form is the one to give to --gtest_filter.
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 // isalnum is undefined for negative arguments other than EOF, and
                                 // a plain char may be negative, hence the cast.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST_F(EngineCore, ReadConfigRejects) {
    JobEngine engine(notifier, FAKE_DGDECODE);
    const std::string complete[] = {
        "Prelines = 6",
        "Postlines = 1",
        "Avi-Quality = 0.25",
        "VirtualDub-Dir = \"/data/vd\"",
        "Input-Aspect-Ratio = \"16:9\"",
        "Avi-Width = 0",
    };
    // Builds the complete file with one line exchanged. The replacement may hold a line feed of
    // its own: "Avi-Width = 0\nField-Handling = ..." keeps the sixth key and adds a seventh line.
    const auto without = [&](std::size_t skipped, const std::string& replacement) {
        std::string text;
        for (std::size_t i = 0; i < 6; ++i)
            text += (i == skipped ? replacement : complete[i]) + "\n";
        return text;
    };
    // The message names the line whose value could not be used, or the keys no line holds.
    struct Case {
        std::string name;
        std::string text;
        std::string cause;
    };
    // The value -1 is refused for all five number keys, although other negative values such as
    // Postlines = -2 pass in the table above. Unusable ratios are refused here because no earlier
    // line gave a usable one; after a good line they are ignored. Missing keys are listed in a
    // fixed order, not the order of the text, with "or" before the last.
    std::vector<Case> cases = {
        {"empty file", "", "the file is empty"},
        {"lower-case key", without(0, "prelines = 6"), "no line holds Prelines"},
        {"Prelines stored as -1", without(0, "Prelines = -1"),
         "line 1 gives no usable Prelines: Prelines = -1"},
        {"Postlines stored as -1", without(1, "Postlines = -1"),
         "line 2 gives no usable Postlines: Postlines = -1"},
        {"Avi-Quality stored as -1", without(2, "Avi-Quality = -1.0"),
         "line 3 gives no usable Avi-Quality: Avi-Quality = -1.0"},
        {"Input-Aspect-Ratio stored as -1", without(4, "Input-Aspect-Ratio = -1"),
         "line 5 gives no usable Input-Aspect-Ratio: Input-Aspect-Ratio = -1"},
        {"Avi-Width stored as -1", without(5, "Avi-Width = -1"),
         "line 6 gives no usable Avi-Width: Avi-Width = -1"},
        {"unknown quoted ratio alone", without(4, "Input-Aspect-Ratio = \"21:9\""),
         "line 5 gives no usable Input-Aspect-Ratio: Input-Aspect-Ratio = \"21:9\""},
        {"ratio with colon and no quotes alone", without(4, "Input-Aspect-Ratio = 4:3"),
         "line 5 gives no usable Input-Aspect-Ratio: Input-Aspect-Ratio = 4:3"},
        {"two keys missing", "Prelines = 6\nPostlines = 1\nAvi-Quality = 0.25\nAvi-Width = 0\n",
         "no line holds Input-Aspect-Ratio or VirtualDub-Dir"},
        {"a field handling config.ini does not take",
         without(5, "Avi-Width = 0\nField-Handling = \"film\""),
         "Field-Handling = \"film\": the value is not \"as-coded\" or \"auto\""},
        {"an unknown height rounding", without(5, "Avi-Width = 0\nHeight-Rounding = up"),
         "Height-Rounding = up: the value is not \"down\" or \"nearest\""},
        {"an unknown index field operation",
         without(5, "Avi-Width = 0\nIndex-Field-Operation = \"force\""),
         "Index-Field-Operation = \"force\": the value is not \"honour\", \"film\", \"ignore\" or "
         "\"auto\""},
        {"only comments", "# a\n# b\n",
         "no line holds Prelines, Postlines, Input-Aspect-Ratio, Avi-Quality, Avi-Width or "
         "VirtualDub-Dir"},
    };
    for (std::size_t i = 0; i < 6; ++i) {
        // The key is the text before the first blank, so "Avi-Width = 0" gives "Avi-Width".
        const std::string key = complete[i].substr(0, complete[i].find(' '));
        // A comment line takes the place of the missing key, so the text keeps six lines. It must
        // not contain a key's name, because a key is recognised even when it does not stand at the
        // start of its line.
        cases.push_back(
            {"no line for " + complete[i], without(i, "# nothing"), "no line holds " + key});
    }
    // None of these values occurs in the texts above, so a refused read that had already stored
    // some of its values would be noticed.
    const JobSettings before = makeSettings("/kept/VirtualDub.jobs", 3, 4, 0.5, 1.25, 320);
    for (const auto& c : cases) {
        writeFile("config.ini", c.text);
        engine.setSettings(before);
        EXPECT_EQ(errorOf([&] { engine.readConfig(); }),
                  std::string(badConfig) + " (" + c.cause + ")")
            << c.name;
        // Reading is all or nothing: after a refusal the settings are those from before, even if
        // the lines ahead of the bad one were good.
        EXPECT_EQ(engine.getSettings(), before) << c.name;
    }
}

// A value that the end of the run would write back as another one (or as none) is refused
// when read, naming its key: the next run would refuse the file or use another setting.
TEST_F(EngineCore, ReadConfigRefusesValuesThatWouldNotComeBack) {
    const std::string rest =
        "Prelines = 6\nPostlines = 1\nAvi-Width = 0\nVirtualDub-Dir = \"/vd\"\n";
    // Writing keeps six decimals. 1e-7 would become 0.000000 and 6e-07 would become 0.000001, a
    // clearly different number. 1e39 is beyond the largest float, about 3.4e38, and becomes inf.
    // Ordinary rounding is accepted: 0.123456789 would come back as 0.123457.
    const struct {
        const char* lines;
        const char* reason;  // empty: accepted
    } cases[] = {
        {"Avi-Quality = 1e-7\nInput-Aspect-Ratio = \"16:9\"\n",
         "Avi-Quality = 1e-07 would be written back as 0.000000"},
        {"Avi-Quality = 0.25\nInput-Aspect-Ratio = 4e-7\n",
         "Input-Aspect-Ratio = 4e-07 would be written back as 0.000000"},
        {"Avi-Quality = 0.25\nInput-Aspect-Ratio = 1e39\n",
         "Input-Aspect-Ratio = 1e+39 would be written back as inf"},
        {"Avi-Quality = 0.0000006\nInput-Aspect-Ratio = 2.35\n",
         "Avi-Quality = 6e-07 would be written back as 0.000001"},
        {"Avi-Quality = 0.123456789\nInput-Aspect-Ratio = 2.35\n", ""},
        {"Avi-Quality = 0.0001\nInput-Aspect-Ratio = 1000000\n", ""},
        // Not positive: read as always, refused where the settings are used.
        {"Avi-Quality = 0\nInput-Aspect-Ratio = -2\n", ""},
    };
    for (const auto& c : cases) {
        writeFile("config.ini", rest + c.lines);
        // For a row without a reason the expected text is the one errorOf gives when the call did
        // not throw, so a single comparison serves both kinds of row.
        const std::string expected =
            *c.reason ? std::string(badConfig) + " (" + c.reason + ")" : "(nothing thrown)";
        EXPECT_EQ(errorOf([&] {
                      JobEngine engine(notifier, FAKE_DGDECODE);
                      // Reached only when the construction succeeds. Ending without saving keeps
                      // the accepted rows from going through the saving code, which is not under
                      // test here.
                      engine.closeWithoutSaving();
                  }),
                  expected)
            << c.lines;
    }
}

// The user's own edit of config.ini while a run goes on is kept: the run's settings are
// not saved over it, and the user is told.
TEST_F(EngineCore, AConfigChangedWhileRunningIsKept) {
    const std::string changedLine =
        "config.ini changed while Tavelkin ran; your changes there are kept and this run's "
        "settings were not saved";
    const std::string edited =
        "Prelines = 9\nPostlines = 1\nAvi-Quality = 0.5\n"
        "Input-Aspect-Ratio = \"4:3\"\nAvi-Width = 640\n"
        "VirtualDub-Dir = \"/edited\"\n";
    // What counts is the content at the end compared with the content at the start. A file that
    // was deleted and put back with the same text is therefore saved over as usual. A deletion
    // counts as a change too: the file stays away and the user is told.
    const struct {
        const char* name;
        bool existedAtStart;
        std::function<void()> change;  // made while the engine runs
        bool kept;                     // config.ini left as the change made it
    } cases[] = {
        {"edited by hand", true, [&] { writeFile("config.ini", edited); }, true},
        {"created while running", false, [&] { writeFile("config.ini", edited); }, true},
        {"removed while running", true, [] { std::filesystem::remove("config.ini"); }, true},
        {"saved with the same content", true,
         [] {
             const std::string same = readFile("config.ini");
             std::filesystem::remove("config.ini");
             writeFile("config.ini", same);
         },
         false},
        {"untouched, first run", false, [] {}, false},
    };
    for (const auto& c : cases) {
        // Removes what the previous row left, so that existedAtStart alone decides whether the
        // engine finds a file.
        std::filesystem::remove("config.ini");
        if (c.existedAtStart) writeFile("config.ini", defaultConfigText());
        notifier.calls.clear();
        JobEngine engine(notifier, FAKE_DGDECODE);
        // These settings differ from the defaults, so closing has something to save in every row;
        // otherwise an untouched file would prove nothing.
        engine.setSettings(makeSettings("/run/VirtualDub.jobs", 6, 1, 0.75, 1.5, 320));
        c.change();
        // Recorded after the change and before closing. In the row that removes the file this is
        // false, and it must still be false afterwards.
        const bool existed = std::filesystem::exists("config.ini");
        const std::string before = readFile("config.ini");
        // Drops the notice about a missing config.ini that rows without a file got at the start,
        // so that what is counted below comes from closing.
        notifier.calls.clear();
        // Keeping the user's file is a notice and not an error, so close returns normally in all
        // rows.
        EXPECT_EQ(errorOf([&] { engine.close(); }), "(nothing thrown)") << c.name;
        if (c.kept) {
            EXPECT_EQ(std::filesystem::exists("config.ini"), existed) << c.name;
            EXPECT_EQ(readFile("config.ini"), before) << c.name;
            ASSERT_EQ(notifier.calls.size(), 1u) << c.name;
            EXPECT_EQ(notifier.messages()[0], "Info: " + changedLine) << c.name;
        } else {
            // 0.750000 is this run's quality, while the defaults hold 0.25, so finding it shows
            // that the file was really written.
            EXPECT_NE(readFile("config.ini").find("Avi-Quality = 0.750000"), std::string::npos)
                << c.name;
            EXPECT_TRUE(notifier.calls.empty()) << c.name;
        }
    }
}

// Only a config.ini that is not there means the defaults. One that is there but cannot
// be read is refused and kept: the defaults would otherwise send the jobs to the default
// folder and overwrite the user's settings when the program ends.
TEST_F(EngineCore, AConfigThatCannotBeReadIsRefusedAndKept) {
    const struct {
        const char* name;
        std::function<bool()> make;  // false where this kind of file cannot be made here
        const char* reason;
    } cases[] = {
        {"a folder", [] { return std::filesystem::create_directory("config.ini"); },
         "config.ini: not a regular file"},
        {"a named pipe (never opened, so nothing blocks)",
         [] { return testsupport::makeNamedPipe("config.ini"); }, "config.ini: not a regular file"},
        {"a link to nothing", [] { return testsupport::makeSymlink("unmounted/x", "config.ini"); },
         "config.ini: a link to nothing"},
    };
    for (const auto& c : cases) {
        // Skips a kind of file the system or file system running the test cannot create, instead
        // of failing.
        if (!c.make()) continue;
        const auto before = folder.entries();
        EXPECT_EQ(errorOf([&] { JobEngine engine(notifier, FAKE_DGDECODE); }),
                  std::string(badConfig) + " (" + c.reason + ")")
            << c.name;
        // The notice about using the defaults must not appear either, since the defaults are not
        // used here.
        EXPECT_TRUE(notifier.calls.empty()) << c.name;
        EXPECT_EQ(folder.entries(), before) << c.name;
        // Clears the name for the next row. For a link this removes the link itself and does not
        // follow it.
        std::filesystem::remove_all("config.ini");
    }
}

TEST_F(EngineCore, WriteConfigTable) {
    JobEngine engine(notifier, FAKE_DGDECODE);
    // Only the folder of the job list path is stored: "/data/vd/other.jobs" gives "/data/vd",
    // "/VirtualDub.jobs" gives an empty folder, and "jobs", which has no separator, is written
    // whole. Width 0 is written as "original" but -16 as a number. Quotes inside a folder name are
    // written as they are, without an escape.
    const struct {
        JobSettings settings;
        std::string text;
    } cases[] = {
        {defaults(), defaultConfigText()},
        {makeSettings("/data/vd/other.jobs", -3, 0, 0.123456789, 4.0 / 3.0, 640),
         "Prelines = -3\r\nPostlines = 0\r\nInput-Aspect-Ratio = \"4:3\"\r\n"
         "Avi-Quality = 0.123457\r\nAvi-Width = 640\r\nVirtualDub-Dir = \"/data/vd\"\r\n"},
        {makeSettings("jobs", 6, 1, 1e10, 1.0, -16),
         "Prelines = 6\r\nPostlines = 1\r\nInput-Aspect-Ratio = \"1:1\"\r\n"
         "Avi-Quality = 10000000000.000000\r\nAvi-Width = -16\r\nVirtualDub-Dir = \"jobs\"\r\n"},
        // Only the exact ratios get their names; a near one is a number.
        {makeSettings("/VirtualDub.jobs", 6, 1, -0.5, 1.7777777, 0),
         "Prelines = 6\r\nPostlines = 1\r\nInput-Aspect-Ratio = 1.777778\r\n"
         "Avi-Quality = -0.500000\r\nAvi-Width = \"original\"\r\nVirtualDub-Dir = \"\"\r\n"},
        {makeSettings("/a b/\"q\"/VirtualDub.jobs", 6, 1, 0.25, 2.35, 0),
         "Prelines = 6\r\nPostlines = 1\r\nInput-Aspect-Ratio = 2.350000\r\n"
         "Avi-Quality = 0.250000\r\nAvi-Width = \"original\"\r\n"
         "VirtualDub-Dir = \"/a b/\"q\"\"\r\n"},
        // The opt-in keys come after the six, and only when they are set.
        {[] {
             JobSettings s = makeSettings("/vd/VirtualDub.jobs", 6, 1, 0.25, 4.0 / 3.0, 0);
             s.fieldHandling = FieldHandling::Auto;
             s.heightRounding = HeightRounding::Nearest;
             s.indexFieldOperation = IndexFieldOperation::Ignore;
             return s;
         }(),
         "Prelines = 6\r\nPostlines = 1\r\nInput-Aspect-Ratio = \"4:3\"\r\n"
         "Avi-Quality = 0.250000\r\nAvi-Width = \"original\"\r\nVirtualDub-Dir = \"/vd\"\r\n"
         "Field-Handling = \"auto\"\r\nHeight-Rounding = \"nearest\"\r\n"
         "Index-Field-Operation = \"ignore\"\r\n"},
    };
    for (const auto& c : cases) {
        engine.setSettings(c.settings);
        engine.writeConfig();
        EXPECT_EQ(readFile("config.ini"), c.text);
    }
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"config.ini"});
}

TEST_F(EngineCore, WrittenSettingsReadBack) {
    JobEngine engine(notifier, FAKE_DGDECODE);
    // Some values change on the way through the file. The job list comes back with the name
    // VirtualDub.jobs whatever it was called, since just the folder is stored, and a quality of
    // 0.123456789 comes back as 0.123457.
    const struct {
        JobSettings written;
        JobSettings read;
    } cases[] = {
        {defaults(), defaults()},
        {makeSettings("/data/vd/other.jobs", 0, 9, 0.123456789, 4.0 / 3.0, 640),
         makeSettings("/data/vd/VirtualDub.jobs", 0, 9, 0.123457, 4.0 / 3.0, 640)},
        {makeSettings("/x/VirtualDub.jobs", 6, 1, 0.25, 2.35, 0),
         makeSettings("/x/VirtualDub.jobs", 6, 1, 0.25, 2.35, 0)},
        {makeSettings("/x/VirtualDub.jobs", 6, 1, 0.3, 1.0, -720),
         makeSettings("/x/VirtualDub.jobs", 6, 1, 0.300000, 1.0, -720)},
    };
    for (const auto& c : cases) {
        engine.setSettings(c.written);
        engine.writeConfig();
        // Puts other values into the engine between writing and reading, so that the result must
        // come from the file and not from what was still in memory.
        engine.setSettings(defaults());
        engine.readConfig();
        EXPECT_EQ(engine.getSettings(), c.read);
    }
}

TEST_F(EngineCore, PrelinesStoredAsMinusOneMakeTheNextStartFail) {
    {
        JobEngine engine(notifier, FAKE_DGDECODE);
        JobSettings s = engine.getSettings();
        // Neither setSettings nor close objects to -1. It is written as "Prelines = -1", and the
        // check made when reading then stops the next construction.
        s.prelines = -1;
        engine.setSettings(s);
        engine.close();
    }
    EXPECT_EQ(errorOf([&] { JobEngine engine(notifier, FAKE_DGDECODE); }),
              std::string(badConfig) + " (line 1 gives no usable Prelines: Prelines = -1)");
}

TEST_F(EngineCore, SetAndGetSettingsTakeAnyValue) {
    JobEngine engine(notifier, FAKE_DGDECODE);
    // Setting does no checking or rounding: negative numbers, an empty path and 1e300, far beyond
    // the range of a float, come back unchanged.
    const JobSettings cases[] = {
        makeSettings("/v/VirtualDub.jobs", 0, 0, 0.0, 1.0, 0),
        makeSettings("", -7, -1, -0.25, 0.5, -1),
        makeSettings("C:\\VirtualDub\\VirtualDub.jobs", 6, 1, 1e300, 16.0 / 9.0, 4096),
    };
    for (const JobSettings& s : cases) {
        engine.setSettings(s);
        EXPECT_EQ(engine.getSettings(), s);
    }
}

TEST_F(EngineCore, BrokenConfigStopsTheConstructionBeforeTheLibrary) {
    writeFile("config.ini", "Prelines = 6\r\n");
    // A missing library would have its own message: the config is read first.
    EXPECT_EQ(errorOf([&] { JobEngine engine(notifier, "/nowhere/libdgdecode.so"); }),
              std::string(badConfig) +
                  " (no line holds Postlines, Input-Aspect-Ratio, Avi-Quality, Avi-Width or "
                  "VirtualDub-Dir)");
    // The refused file must stay as the user left it, incomplete but not replaced by the defaults.
    EXPECT_EQ(readFile("config.ini"), "Prelines = 6\r\n");
    EXPECT_TRUE(notifier.calls.empty());
}

TEST_F(EngineCore, LibraryBinding) {
    // The messages name the library by its OS's file name.
    const std::string missing = "Could not find " + platform::decoderLibraryName() + "!";
    const std::string lacking =
        "Could not find Function in " + platform::decoderLibraryName() + "!";
    // The missing library is tried both as a full path and as a bare file name, and both give the
    // same message. A library that is found but lacks a function the engine asks for gets a
    // message of its own.
    const struct {
        const char* library;
        std::string error;  // empty: the construction succeeds
    } cases[] = {
        {"/nowhere/libdgdecode.so", missing},
        {"libtavelkin-no-such-library.so", missing},
        {FAKE_DGDECODE_NORGB, lacking},
        {FAKE_DGDECODE_NOGETFRAME, ""},
        {FAKE_DGDECODE, ""},
    };
    for (const auto& c : cases) {
        notifier.calls.clear();
        // Each row starts without a config.ini, so each construction gives exactly one notice,
        // which is what the count at the end of the loop relies on.
        std::filesystem::remove("config.ini");
        if (!c.error.empty()) {
            EXPECT_EQ(errorOf([&] { JobEngine engine(notifier, c.library); }), c.error)
                << c.library;
            // A failed construction never ends the engine, so nothing is written.
            EXPECT_FALSE(std::filesystem::exists("config.ini")) << c.library;
        } else {
            JobEngine engine(notifier, c.library);
            engine.close();
            EXPECT_TRUE(std::filesystem::exists("config.ini")) << c.library;
        }
        // The configuration is read before the library is bound, in every case.
        EXPECT_EQ(notifier.calls.size(), 1u) << c.library;
    }
    // Found but not loadable: said as such, with the loader's reason, not as missing.
    writeFile("notalibrary.so", "");
    const std::string error = errorOf(
        [&] { JobEngine engine(notifier, platform::currentDirectory() + "/notalibrary.so"); });
    // rfind with position 0 can match only at the start, so this tests for a prefix. The loader's
    // own reason follows the bracket and differs between systems, so it is not compared.
    EXPECT_EQ(error.rfind("Could not load " + platform::decoderLibraryName() + "! (", 0), 0u)
        << error;
}

TEST_F(EngineCore, OpenClip) {
    JobEngine engine(notifier, FAKE_DGDECODE_NOGETFRAME);
    // These small texts are what the test library reads as a clip: size gives width and height,
    // and last gives the number of the last frame.
    writeFile("pal.d2v", "size 720 576\nlast 99\nrate 25 1\n");
    writeFile("ntsc.d2v", "size 704 480\nlast 0\nrate 30000 1001\n");
    writeFile("broken.d2v", "size 720\n");

    engine.openClip("pal.d2v");
    EXPECT_EQ(engine.getClipWidth(), 720);
    EXPECT_EQ(engine.getClipHeight(), 576);
    EXPECT_EQ(engine.getClipLastFrame(), 99);

    // The library's reason follows the message; running out of memory or file handles is
    // said as such, not blamed on the clip.
    writeFile("no_files.d2v",
              "refuse Too many open files: /v/VTS_01_1.VOB: cannot open the file\n");
    writeFile("no_memory.d2v", "refuse Out of memory\n");
    writeFile("system_wide.d2v", "refuse Too many open files in system\n");
    // The library's text is normally put in brackets after the engine's message. When it starts
    // with a shortage of memory or file handles, that part leads instead: "Too many open files:
    // /v/VTS_01_1.VOB: ..." becomes "Too many open files (while opening no_files.d2v:
    // /v/VTS_01_1.VOB: ...)", with whatever followed the first colon kept after the clip's name.
    const struct {
        const char* path;
        const char* error;
    } refusedByLibrary[] = {
        {"missing.d2v", "Could not process .d2v file! (cannot open missing.d2v)"},
        {"broken.d2v",
         "Could not process .d2v file! (broken.d2v: line 1: size needs a width and a height)"},
        {"", "Could not process .d2v file! (cannot open )"},
        {"no_files.d2v",
         "Too many open files (while opening no_files.d2v: /v/VTS_01_1.VOB: cannot open the file)"},
        {"no_memory.d2v", "Out of memory (while opening no_memory.d2v)"},
        {"system_wide.d2v", "Too many open files in system (while opening system_wide.d2v)"},
    };
    for (const auto& c : refusedByLibrary) {
        EXPECT_EQ(errorOf([&] { engine.openClip(c.path); }), c.error) << c.path;
        // A failed open leaves the previous clip's figures.
        EXPECT_EQ(engine.getClipWidth(), 720) << c.path;
        EXPECT_EQ(engine.getClipLastFrame(), 99) << c.path;
    }
    {
        // A library without getLastErrorText (a user's own) gives no reason.
        JobEngine plain(notifier, FAKE_DGDECODE_NOERRORTEXT);
        EXPECT_EQ(errorOf([&] { plain.openClip("broken.d2v"); }), "Could not process .d2v file!");
        plain.openClip("pal.d2v");
        EXPECT_EQ(plain.getClipWidth(), 720);
        // The outer engine still runs in the same folder. Saving here could create a config.ini
        // that the outer one would then find at its own end.
        plain.closeWithoutSaving();
    }

    // Anything but a regular file is refused before the frame source sees it: a named
    // pipe would block it until some writer came.
    std::filesystem::create_directory("folder.d2v");
    const struct {
        const char* path;
        // Creates the file and returns false where that is not possible. The folder was already
        // made above, so its row has nothing left to do.
        std::function<bool()> make;
    } refused[] = {
        {"pipe.d2v", [] { return testsupport::makeNamedPipe("pipe.d2v"); }},
        {"folder.d2v", [] { return true; }},
        {"dangling.d2v", [] { return testsupport::makeSymlink("gone.d2v", "dangling.d2v"); }},
    };
    for (const auto& c : refused) {
        if (!c.make()) continue;
        // A link whose target does not exist has its own wording; the pipe and the folder share
        // the other one.
        const std::string reason =
            std::string(c.path) + (std::string(c.path) == "dangling.d2v" ? ": a link to nothing"
                                                                         : ": not a regular file");
        EXPECT_EQ(errorOf([&] { engine.openClip(c.path); }),
                  "Could not process .d2v file! (" + reason + ")")
            << c.path;
    }

    // After all the refusals the engine must still open a good clip, here by its full path. The
    // new figures replace those of the first clip, and a last frame of 0 is a valid result, not a
    // sign of failure.
    engine.openClip(folder.file("ntsc.d2v"));
    EXPECT_EQ(engine.getClipWidth(), 704);
    EXPECT_EQ(engine.getClipHeight(), 480);
    EXPECT_EQ(engine.getClipLastFrame(), 0);
}

// A clip too large for the memory fails; the next clip must still get pictures to decode
// into, not a block that the failed one gave up.
TEST(SampleBuffers, AFailedReserveLeavesNoBlockBehindToBeTakenForRoom) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer ends the process on an allocation it cannot serve instead of
    // throwing std::bad_alloc.
    GTEST_SKIP() << "AddressSanitizer does not throw std::bad_alloc";
#endif
    SampleBuffers buffers;
    // Gives the buffers a block first, so that the failing call below has something to give up.
    buffers.reserve(4, 1000);
    // Half of the address range is more than an allocator can serve, so the request fails at once
    // with std::bad_alloc.
    EXPECT_THROW(buffers.reserve(1, SIZE_MAX / 2), std::bad_alloc);
    // The same size as the first call on purpose. If the buffers still remembered that size after
    // losing their block, they would take this request as already met and allocate nothing.
    buffers.reserve(4, 1000);
    // An ASSERT, because the write below must not go through a null pointer.
    ASSERT_NE(buffers.picture(0), nullptr);
    buffers.picture(3)[999] = 1;  // the whole block is there
}

TEST_F(EngineCore, CloseReleasesAClipLeftOpen) {
    // The log line makes the test library record its calls in calls.log, which lands in the test's
    // own working directory.
    writeFile("clip.d2v", "size 64 48\nlast 9\nlog calls.log\n");
    JobEngine engine(notifier, FAKE_DGDECODE);
    engine.openClip("clip.d2v");
    engine.close();
    // The full text is compared: the clip is opened once and closed once, with no other recorded
    // call between or after.
    EXPECT_EQ(readFile("calls.log"), "open clip.d2v\nclose\n");
}

TEST_F(EngineCore, CloseReportsAConfigThatCannotBeWritten) {
    // Constructed before the folder is created, because a folder named config.ini would already
    // stop the construction.
    JobEngine engine(notifier, FAKE_DGDECODE);
    // A folder in its place: config.ini can be neither created nor replaced.
    std::filesystem::create_directory("config.ini");
    // With a file inside, the folder is not empty, so it cannot be removed or replaced by a simple
    // delete or rename. The file also shows afterwards that the content was left alone.
    writeFile("config.ini/keep", "x");

    EXPECT_EQ(errorOf([&] { engine.close(); }),
              "Could not open Config.ini for write access! (cannot replace config.ini: not a "
              "regular file)");
    EXPECT_EQ(readFile("config.ini/keep"), "x");
    // No half-written temporary file may remain beside config.ini when saving fails.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"config.ini"});
    // Ended is ended: a second close does nothing, and neither does the destructor.
    EXPECT_NO_THROW(engine.close());
}

TEST_F(EngineCore, DestructorNeverThrows) {
    // The engine is destroyed at the end of this block, inside the macro, after a folder has taken
    // config.ini's place and made saving impossible. Destructors are noexcept by default, so an
    // exception leaving one would call std::terminate and end the whole test program, not just
    // fail this test.
    EXPECT_NO_THROW({
        JobEngine engine(notifier, FAKE_DGDECODE);
        std::filesystem::create_directory("config.ini");
    });
    // The failed save must not have removed or replaced the folder.
    EXPECT_TRUE(std::filesystem::is_directory("config.ini"));
}

}  // namespace
