// tavelkin-run [options] [JOBLIST]
// Runs the waiting jobs of a job list on Linux and writes the AVI files they name.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "cmdline/Arguments.h"
#include "platform/FileLock.h"
#include "runner/Audio.h"
#include "runner/Runner.h"
#include "tavelkin/Version.h"

namespace {

const char kUsage[] =
    "usage: tavelkin-run [options] [JOBLIST]\n"
    "Runs the waiting jobs of the job list (by default the one config.ini's VirtualDub-Dir\n"
    "names) and writes the AVI files they name.\n"
    "  --audio copy|mp3[:KBPS]|none   the clip's audio as it is, as MP3, or none\n"
    "  --audio-track N                the clip's Nth audio stream (default 1)\n"
    "  -j N, --jobs N                 up to N clips at once (default 1)\n"
    "  --dry-run                      say what each waiting job would do; change nothing\n"
    "  --keep-intermediate            keep the first pass's AVI and statistics\n"
    "  -h, --help                     this text\n"
    "  --version                      the program's version\n";

int positive(const std::string& text, const std::string& what) {
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos || std::atoi(text.c_str()) < 1) {
        throw cmdline::UsageError(what + " needs a number from 1, not '" + text + "'");
    }
    return std::atoi(text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    runner::RunOptions options;
    try {
        cmdline::Arguments args(argc, argv);
        bool listGiven = false;
        while (args.next()) {
            const std::string& arg = args.current();
            if (!args.isOption()) {
                if (listGiven) throw cmdline::UsageError("more than one job list given");
                options.jobList = arg;
                listGiven = true;
            } else if (arg == "--audio") {
                runner::AudioChoice choice;
                const std::string value = args.value("copy, mp3, mp3:KBPS or none");
                if (!runner::parseAudioMode(value, choice)) {
                    throw cmdline::UsageError(
                        "--audio takes copy, mp3, mp3:KBPS (32 to 320) or none, not '" + value +
                        "'");
                }
                options.audioMode = choice.mode;
                options.audioKbps = choice.kbps;
            } else if (arg == "--audio-track") {
                options.audioTrack = positive(args.value("a track number"), "--audio-track");
            } else if (arg == "-j" || arg == "--jobs") {
                options.jobs = positive(args.value("a number of clips"), arg);
            } else if (arg == "--dry-run") {
                options.dryRun = true;
            } else if (arg == "--keep-intermediate") {
                options.keepIntermediate = true;
            } else if (arg == "-h" || arg == "--help") {
                std::fputs(kUsage, stdout);
                return 0;
            } else if (arg == "--version") {
                std::fputs("tavelkin-run " TAVELKIN_VERSION "\n", stdout);
                return 0;
            } else {
                throw args.unknownOption();
            }
        }
    } catch (const cmdline::UsageError& e) {
        return cmdline::reportUsageError(stderr, "tavelkin-run", e.what(), kUsage);
    }
    platform::ignoreBrokenPipe();
    // `ulimit -f`: a write past the limit fails the job with "File too large" and the
    // half-written file is removed, instead of a signal ending the run.
    platform::ignoreFileSizeLimit();
    // The libraries' own remarks on the streams they read are not the user's concern;
    // what fails is reported by the runner in its own words.
    av_log_set_level(AV_LOG_ERROR);
    options.progress = isatty(fileno(stderr)) != 0;
    return runner::runJobList(options);
}
