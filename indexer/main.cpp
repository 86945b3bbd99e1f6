// tavelkin-index [-o OUTPUT.d2v] [--relative-paths] [--field-operation OP] INPUT...
// tavelkin-index --titles DISC
// tavelkin-index --title N|main [--angle K] [--chapters A-B] [-o OUTPUT.d2v] DISC
// tavelkin-index --all-titles DISC
// Writes a .d2v project file for an MPEG-1/2 stream or a DVD title; see README.md beside
// this file.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "cmdline/Arguments.h"
#include "indexer/Disc.h"
#include "indexer/Indexer.h"
#include "indexer/Progress.h"
#include "indexer/Summary.h"
#include "platform/FileLock.h"
#include "tavelkin/Version.h"

namespace {

const char kUsage[] =
    "usage: tavelkin-index [-o OUTPUT.d2v] [--relative-paths] [--field-operation OP] INPUT...\n"
    "       tavelkin-index --titles DISC\n"
    "       tavelkin-index --title N|main [--angle K] [--chapters A-B] [-o OUTPUT.d2v] DISC\n"
    "       tavelkin-index --all-titles DISC\n"
    "Indexes an MPEG-1/2 elementary, program or transport stream (several inputs are read\n"
    "as one stream) and writes a .d2v project file, by default beside the first input.\n"
    "A DISC (a VIDEO_TS folder, the folder holding it, or an ISO image) is indexed by\n"
    "title, by default into <disc name>_tNN.d2v in the current folder.\n"
    "  --field-operation OP  the project's Field_Operation: honour (0, the default: repeated\n"
    "                        fields honoured), film (1: the coded pictures at the film rate),\n"
    "                        ignore (2: the coded pictures as they are), or auto (film from\n"
    "                        95 % of the pictures in 3:2 pulldown on, else honour)\n";

// A positive number, all digits; 0 when it is not one.
int positive(const std::string& text) {
    // The limit of six digits keeps std::stoi within the range of int, so it cannot throw here.
    // "0012" gives 12, "1234567" gives 0, and so does "000", which is why callers can treat 0 as a
    // refusal.
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(text);
}

// What the disc options asked for, gathered while parsing and checked together afterwards. The two
// Given flags are needed because `--angle 1` leaves the same value as the default. A parsed
// chapter range never holds 0, so a lastChapter of 0 means that no range was given.
struct DiscRequest {
    std::string list;   // --titles DISC
    std::string title;  // --title N|main
    bool allTitles = false;
    int angle = 1;
    int firstChapter = 1, lastChapter = 0;
    bool chaptersGiven = false, angleGiven = false;
};

// --all-titles takes the titles longer than this many seconds.
constexpr unsigned kShortestOfAll = 60;

}  // namespace

// Parses everything into `options` and `disc`, refuses combinations that make no sense, then takes
// one of three ways: listing a disc's titles, indexing titles of a disc, or indexing the inputs as
// one stream. Each way catches its own exceptions and turns them into a message on stderr and exit
// status 1, while mistakes in the arguments go through reportUsageError.
int main(int argc, char** argv) {
    // `tavelkin-index ... | head -1` and `ulimit -f`: a failing write is reported, not a
    // signal that ends the program.
    platform::ignoreBrokenPipe();
    platform::ignoreFileSizeLimit();
    indexer::Options options;
    DiscRequest disc;
    try {
        cmdline::Arguments args(argc, argv);
        // Options may come in any order, so the loop checks single values only and leaves
        // combinations until all arguments are read. --help and --version return at once, before
        // those checks.
        while (args.next()) {
            const std::string& arg = args.current();
            if (!args.isOption()) {
                options.inputs.push_back(arg);
            } else if (arg == "-o") {
                options.output = args.value("a file name");
            } else if (arg == "--field-operation") {
                const std::string value = args.value("honour, film, ignore or auto");
                if (!indexer::parseFieldOperation(value, options.fieldOperation))
                    throw cmdline::UsageError(
                        "--field-operation takes honour, film, ignore or "
                        "auto, not \"" +
                        value + "\"");
            } else if (arg == "--relative-paths") {
                options.relativePaths = true;
            } else if (arg == "--titles") {
                disc.list = args.value("a disc");
            } else if (arg == "--title") {
                disc.title = args.value("a title number or \"main\"");
                // The title stays text because "main" can be resolved only once the disc is open.
                // Refusing bad numbers here means the later conversion of the same text cannot
                // give 0.
                if (disc.title != "main" && positive(disc.title) == 0)
                    throw cmdline::UsageError("--title needs a title number or \"main\", not \"" +
                                              disc.title + "\"");
            } else if (arg == "--all-titles") {
                disc.allTitles = true;
            } else if (arg == "--angle") {
                const std::string value = args.value("an angle number");
                disc.angle = positive(value);
                disc.angleGiven = true;
                if (disc.angle == 0)
                    throw cmdline::UsageError("--angle needs an angle number, not \"" + value +
                                              "\"");
            } else if (arg == "--chapters") {
                const std::string value = args.value("chapters A-B");
                const size_t dash = value.find('-');
                // "3-5" gives 3 and 5. "4" has no dash, so substr takes the whole text and both
                // ends become 4. "3-" and "2-3-4" leave a second part that is not a plain number,
                // which gives 0 and is refused below.
                disc.firstChapter = positive(value.substr(0, dash));
                disc.lastChapter = dash == std::string::npos ? disc.firstChapter
                                                             : positive(value.substr(dash + 1));
                disc.chaptersGiven = true;
                if (disc.firstChapter == 0 || disc.lastChapter == 0 ||
                    disc.lastChapter < disc.firstChapter)
                    throw cmdline::UsageError("--chapters needs chapters A-B (A <= B), not \"" +
                                              value + "\"");
            } else if (arg == "-h" || arg == "--help") {
                std::fputs(kUsage, stdout);
                return 0;
            } else if (arg == "--version") {
                std::fputs("tavelkin-index " TAVELKIN_VERSION "\n", stdout);
                return 0;
            } else {
                throw args.unknownOption();
            }
        }
        // Worked out before a lone disc among the inputs can set the title to "main" further down,
        // so it reflects only what was typed. `--angle 2 DISC` without --title is therefore
        // refused, although the disc's main title would be indexed.
        const bool byTitle = !disc.title.empty() || disc.allTitles;
        if (!disc.list.empty()) {
            if (byTitle || !options.inputs.empty() || !options.output.empty())
                throw cmdline::UsageError("--titles takes a disc and nothing else");
        } else if (byTitle) {
            if (!disc.title.empty() && disc.allTitles)
                throw cmdline::UsageError("--title and --all-titles exclude each other");
            if (options.inputs.size() != 1)
                throw cmdline::UsageError("--title and --all-titles take one disc");
            if (disc.allTitles && (!options.output.empty() || disc.chaptersGiven))
                throw cmdline::UsageError(
                    "--all-titles writes one file per title: -o and --chapters name one");
        } else {
            if (options.inputs.empty()) throw cmdline::UsageError("no input file given");
            if (disc.angleGiven || disc.chaptersGiven)
                throw cmdline::UsageError("--angle and --chapters need --title");
            // A disc given as the one input: its main title.
            if (options.inputs.size() == 1 && indexer::looksLikeDisc(options.inputs[0]))
                disc.title = "main";
        }
    } catch (const cmdline::UsageError& e) {
        return cmdline::reportUsageError(stderr, "tavelkin-index", e.what(), kUsage);
    }
    // The progress line only where someone watches it: on a terminal.
    std::optional<indexer::TerminalProgress> progress;
    if (isatty(fileno(stderr))) {
        progress.emplace(stderr);
        // Set only when there is a progress line, otherwise options.progress keeps its default.
        // The lambda refers to the local `progress`, which lives until main returns and so
        // outlasts the indexing calls.
        options.progress = [&progress](uint64_t done, uint64_t total) {
            progress->update(done, total);
        };
    }
    options.warn = [&progress](const std::string& warning) {
        if (progress) progress->finish();
        std::fprintf(stderr, "tavelkin-index: warning: %s\n", warning.c_str());
    };
    // The project is written; a reader that has left (a closed pipe) misses only the
    // summary, but a summary lost on a full disk is a failure the caller must see.
    bool stdoutGone = false;
    // Gives the exit status: 0 when the line is out or the reader has left, 1 for any other
    // failure. The flush is what brings out a write error now, as the line may otherwise sit in
    // stdout's buffer until exit. stdoutGone lets a run over several titles go on writing projects
    // after the reader has left, without trying the pipe again.
    auto printSummary = [&stdoutGone](const std::string& line) {
        if (stdoutGone) return 0;
        const std::string summary = line + "\n";
        if (std::fwrite(summary.data(), 1, summary.size(), stdout) != summary.size() ||
            std::fflush(stdout) != 0) {
            if (errno == EPIPE) {
                stdoutGone = true;
                return 0;
            }
            std::fprintf(stderr, "tavelkin-index: cannot write the standard output: %s\n",
                         std::strerror(errno));
            return 1;
        }
        return 0;
    };
    if (!disc.list.empty()) {
        try {
            indexer::Disc opened(disc.list);
            for (const indexer::DiscTitle& title : opened.titles())
                std::printf("%s\n", indexer::titleListLine(title).c_str());
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tavelkin-index: %s\n", e.what());
            return 1;
        }
    }
    if (!disc.title.empty() || disc.allTitles) {
        try {
            // Both ways of getting here, by option or by a lone disc input, have made sure that
            // there is exactly one input.
            indexer::Disc opened(options.inputs[0]);
            std::vector<int> titles;
            if (disc.allTitles) {
                titles = opened.titlesLongerThan(kShortestOfAll);
                // Finding nothing to index is reported as an error, not as a run that succeeded
                // without output. The message spells out the minute, so it has to change together
                // with kShortestOfAll.
                if (titles.empty())
                    throw indexer::IndexError(options.inputs[0] +
                                              ": no title is longer than a minute");
            } else {
                titles.push_back(disc.title == "main" ? opened.mainTitle() : positive(disc.title));
            }
            // Titles are indexed one after another, and an exception from one ends the run,
            // leaving the later titles unindexed.
            for (int number : titles) {
                indexer::TitleChoice choice;
                choice.title = number;
                // --angle is allowed with --all-titles and then applies to each title in turn,
                // whereas a chapter range can reach this point only for a single title.
                choice.angle = disc.angle;
                choice.firstChapter = disc.firstChapter;
                choice.lastChapter = disc.lastChapter;
                choice.fieldOperation = options.fieldOperation;
                // A name given with -o is used for one title at most, since --all-titles refuses
                // it, so two titles never share that name.
                const std::string output = options.output.empty()
                                               ? indexer::titleOutputName(opened, number)
                                               : options.output;
                std::vector<std::string> warnings;
                d2v::Project project;
                const std::string written =
                    indexer::writeTitleIndex(opened, choice, output, options.relativePaths, project,
                                             warnings, options.progress);
                if (progress) progress->finish();
                for (const std::string& warning : warnings) options.warn(warning);
                // The count passed is that of all titles on the disc, not of those chosen: with 2
                // of 9 titles long enough, it is 9 both times.
                const int status = printSummary(indexer::titleSummaryLine(
                    written, number, static_cast<int>(opened.titles().size()), project));
                if (status != 0) return status;
            }
            return 0;
        } catch (const std::exception& e) {
            if (progress) progress->finish();
            std::fprintf(stderr, "tavelkin-index: %s\n", e.what());
            return 1;
        }
    }
    try {
        std::vector<std::string> warnings;
        // The filtered list replaces the inputs before indexing starts, and its warnings are
        // printed first.
        options.inputs = indexer::leaveOutMenus(options.inputs, warnings);
        for (const std::string& warning : warnings) options.warn(warning);
        d2v::Project project;
        const std::string written = indexer::writeIndexGivingProject(options, project);
        if (progress) progress->finish();
        // The call above has filled `project`, which the summary describes. The exit status is
        // that of the printing, so it can be 1 although the project has been written.
        return printSummary(indexer::summaryLine(written, project));
    } catch (const std::exception& e) {
        if (progress) progress->finish();
        std::fprintf(stderr, "tavelkin-index: %s\n", e.what());
        return 1;
    }
}
