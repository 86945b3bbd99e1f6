// Both helper programs read their command line alike: "--" ends the options, a wrong
// command line names the argument and then shows the usage, with exit status 2, and
// nothing is written.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "support/TempFolder.h"

namespace {

using testsupport::readFile;

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string quote(const std::string& s) {
    std::string quoted = "'";
    for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs `program` with `args` in `folder`.
ProgramRun run(const testsupport::TempFolder& folder, const std::string& program,
               const std::vector<std::string>& args) {
    std::string command = "cd " + quote(folder.path()) + " && " + quote(program);
    for (const std::string& arg : args) command += " " + quote(arg);
    command += " >.out 2>.err </dev/null";
    const int status = std::system(command.c_str());
    ProgramRun r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(folder.file(".out"));
    r.err = readFile(folder.file(".err"));
    std::filesystem::remove(folder.file(".out"));
    std::filesystem::remove(folder.file(".err"));
    return r;
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

struct Program {
    const char* name;
    const char* path;
    const char* missingOperand;  // the error without any operand
};
const Program programs[] = {
    {"tavelkin-index", TAVELKIN_INDEX, "no input file given"},
    {"tavelkin-preview", TAVELKIN_PREVIEW, "no clip given"},
};

// A command line both programs take alike.
struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string error;  // the first line of standard error after "<program>: ";
                        // "missing" for the program's missingOperand, "*" for a failed run
                        // whose message names "-h"
};
const Case cases[] = {
    {"NoArguments", {}, 2, "missing"},
    {"OutputWithoutOperand", {"-o", "out.x"}, 2, "missing"},
    {"UnknownShortOption", {"-x", "a.d2v"}, 2, "unknown option -x"},
    {"UnknownLongOption", {"--bogus", "a.d2v"}, 2, "unknown option --bogus"},
    {"OutputWithoutItsValue", {"a.d2v", "-o"}, 2, "-o needs a file name"},
    {"OnlyTheEndOfOptions", {"--"}, 2, "missing"},
    // After "--" an argument that looks like an option is a file name: the run fails on
    // the file, not on the command line.
    {"AnOptionAfterTheEndOfOptions", {"--", "-h"}, 1, "*"},
    {"Help", {"-h"}, 0, ""},
    {"HelpBeforeAWrongOption", {"--help", "-x"}, 0, ""},
    {"Version", {"--version"}, 0, ""},
};

class BothPrograms : public ::testing::TestWithParam<std::tuple<Program, Case>> {};

// Each program and command line is a test of its own, e.g.
// --gtest_filter='*/BothPrograms.Agree/tavelkin_preview_UnknownLongOption'.
TEST_P(BothPrograms, Agree) {
    const auto& [program, c] = GetParam();
    testsupport::TempFolder folder("tavelkin-cmdline");
    std::string shown = program.name;
    for (const std::string& arg : c.args) shown += " " + arg;
    const ProgramRun r = run(folder, program.path, c.args);
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{}) << shown << ": wrote files";
    if (c.status == 0) {
        EXPECT_EQ(r.err, "") << shown;
        EXPECT_NE(r.out, "") << shown;
    } else if (c.error == "*") {
        // The last line is the program's error, naming the file "-h".
        const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_EQ(last.rfind(std::string(program.name) + ": ", 0), 0u) << shown << "\n" << r.err;
        EXPECT_NE(last.find("-h"), std::string::npos) << shown << "\n" << r.err;
        EXPECT_EQ(r.err.find("usage:"), std::string::npos) << shown << "\n" << r.err;
    } else {
        const std::string error = c.error == "missing" ? program.missingOperand : c.error;
        EXPECT_EQ(firstLine(r.err), std::string(program.name) + ": " + error) << shown;
        // The usage follows the message, as -h prints it.
        const ProgramRun help = run(folder, program.path, {"-h"});
        EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), help.out) << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLine, BothPrograms,
                         ::testing::Combine(::testing::ValuesIn(programs),
                                            ::testing::ValuesIn(cases)),
                         [](const auto& info) {
                             std::string name = std::get<0>(info.param).name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name + "_" + std::get<1>(info.param).name;
                         });

// A reader that has left (`... | head -1`) costs both programs their output, not their
// exit status: they do not die of the signal (141 in a shell).
TEST(CommandLine, BothProgramsOutliveAClosedPipe) {
    const testsupport::TempFolder folder;
    for (const Program& program : programs) {
        const std::string command =
            "cd " + quote(folder.path()) + " && bash -c " +
            quote("(sleep 0.3; " + quote(program.path) + " --version; echo $? > status) | true");
        ASSERT_EQ(std::system(command.c_str()), 0) << program.name;
        EXPECT_EQ(readFile(folder.file("status")), "0\n") << program.name;
        std::filesystem::remove(folder.file("status"));
    }
}

TEST(CommandLine, ThePreviewsOwnUsageErrors) {
    testsupport::TempFolder folder("tavelkin-cmdline");
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"a.d2v", "b.d2v"}, "one clip at a time (b.d2v)"},
        {{"a.d2v", "--aspect"}, "--aspect needs a value"},
        {{"--crop"}, "--crop needs a value"},
        {{"--accept", "--crop", "8,72,704,432", "a.d2v"},
         "--accept and --crop both choose the crop: give one"},
        {{"--", "a.d2v", "--reset"}, "one clip at a time (--reset)"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = run(folder, TAVELKIN_PREVIEW, c.args);
        EXPECT_EQ(r.status, 2) << c.error;
        EXPECT_EQ(firstLine(r.err), "tavelkin-preview: " + c.error);
        EXPECT_EQ(r.err.find("usage: tavelkin-preview"), r.err.find('\n') + 1) << c.error;
    }
    // A value that is not a crop is a refused choice, not a wrong command line.
    const ProgramRun refused = run(folder, TAVELKIN_PREVIEW, {"--crop", "9,72,704,432", "a.d2v"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tavelkin-preview: Crop = 9,72,704,432: every figure must be even\n");
}

}  // namespace
