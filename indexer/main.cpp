// tavelkin-index [-o OUTPUT.d2v] [--relative-paths] [--field-operation OP] INPUT...
// Writes a .d2v project file for an MPEG-1/2 stream; see README.md beside this file.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "cmdline/Arguments.h"
#include "indexer/Indexer.h"
#include "indexer/Progress.h"
#include "indexer/Summary.h"
#include "platform/FileLock.h"
#include "tavelkin/Version.h"

namespace {

const char kUsage[] =
    "usage: tavelkin-index [-o OUTPUT.d2v] [--relative-paths] [--field-operation OP] INPUT...\n"
    "Indexes an MPEG-1/2 elementary, program or transport stream (several inputs are read\n"
    "as one stream) and writes a .d2v project file, by default beside the first input.\n"
    "  --field-operation OP  the project's Field_Operation: honour (0, the default: repeated\n"
    "                        fields honoured), film (1: the coded pictures at the film rate),\n"
    "                        ignore (2: the coded pictures as they are), or auto (film from\n"
    "                        95 % of the pictures in 3:2 pulldown on, else honour)\n";

}  // namespace

int main(int argc, char** argv) {
    // `tavelkin-index ... | head -1` and `ulimit -f`: a failing write is reported, not a
    // signal that ends the program.
    platform::ignoreBrokenPipe();
    platform::ignoreFileSizeLimit();
    indexer::Options options;
    try {
        cmdline::Arguments args(argc, argv);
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
        if (options.inputs.empty()) throw cmdline::UsageError("no input file given");
    } catch (const cmdline::UsageError& e) {
        return cmdline::reportUsageError(stderr, "tavelkin-index", e.what(), kUsage);
    }
    // The progress line only where someone watches it: on a terminal.
    std::optional<indexer::TerminalProgress> progress;
    if (isatty(fileno(stderr))) {
        progress.emplace(stderr);
        options.progress = [&progress](uint64_t done, uint64_t total) {
            progress->update(done, total);
        };
    }
    options.warn = [&progress](const std::string& warning) {
        if (progress) progress->finish();
        std::fprintf(stderr, "tavelkin-index: warning: %s\n", warning.c_str());
    };
    try {
        d2v::Project project;
        const std::string written = indexer::writeIndexGivingProject(options, project);
        if (progress) progress->finish();
        const std::string summary = indexer::summaryLine(written, project) + "\n";
        // The project is written; a reader that has left (a closed pipe) misses only the
        // summary, but a summary lost on a full disk is a failure the caller must see.
        if (std::fwrite(summary.data(), 1, summary.size(), stdout) != summary.size() ||
            std::fflush(stdout) != 0) {
            if (errno == EPIPE) return 0;
            std::fprintf(stderr, "tavelkin-index: cannot write the standard output: %s\n",
                         std::strerror(errno));
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        if (progress) progress->finish();
        std::fprintf(stderr, "tavelkin-index: %s\n", e.what());
        return 1;
    }
}
