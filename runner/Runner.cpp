/*
 * Works through the waiting jobs of a job list, running each clip in a forked process so that a
 * crash costs that clip and not the run. The parent starts processes up to the wanted number,
 * reads their tagged messages from pipes, prints and counts. A child claims one job or a pair of
 * passes under the list's lock, plans and encodes it, and writes the outcome back. The list file
 * is what runners share; between readings, jobs are found again by key, state and runner id, not
 * by position. A job has to be claimed before it is encoded and settled afterwards.
 */
#include "runner/Runner.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "d2v/D2vProject.h"
#include "engine/core/ClipNames.h"
#include "engine/core/TextLines.h"
#include "engine/settings/Config.h"
#include "platform/AtomicFile.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"
#include "runner/AvsScript.h"
#include "runner/Encoder.h"
#include "runner/FrameSourceLibrary.h"
#include "runner/JobList.h"
#include "runner/JobScript.h"
#include "runner/ListTransaction.h"
#include "runner/TargetSize.h"

namespace runner {

// A comma goes where the digits left are a multiple of three: 1234567 has 6 left at index 1 and 3
// at index 4, giving 1,234,567. The minus is put in front at the end so that it does not count as
// a digit.
std::string grouped(int64_t value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return value < 0 ? "-" + text : text;
}

std::string closingLine(int taken, int done, int failed, int waiting) {
    return std::to_string(taken) + " jobs: " + std::to_string(done) + " done, " +
           std::to_string(failed) + " failed, " + std::to_string(waiting) + " left waiting";
}

namespace {

// The two passes of a clip are told by these endings and by nothing else in the list: unitOf pairs
// x.temp.avi with x.FINAL.avi when both jobs open the same script. A change here has to match what
// writes the list.
const char* const intermediateSuffix = ".temp.avi";
const char* const finalSuffix = ".FINAL.avi";

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- settings ---------------------------------------------------------------------------

class SilentNotifier : public Notifier {
public:
    void information(const std::string&, const std::string&) override {}
};

// Filled once by the parent before the first fork, so the children work from the same settings
// even when the files change during the run.
struct RunSettings {
    std::string jobList;
    double aviQuality = 0.25;
    AudioChoice audio;
    std::vector<std::string> templateLines;
};

// The value starts after the first "=", so later ones belong to it. Outer blanks go before the
// quotes do, which keeps blanks inside the quotes: = " a " gives the text " a ". A line without
// "=" or with nothing behind it gives an empty text.
std::string valueOf(const std::string& line) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) return {};
    std::string value = line.substr(equals + 1);
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    value = value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// The runner's own keys in a settings file's text: Run-Audio and Run-Audio-Track.
void readAudioKeys(const std::string& text, const std::string& file, AudioChoice& audio) {
    std::size_t number = 0;
    for (const std::string& line : textlines::split(text)) {
        ++number;
        const std::string where = file + " line " + std::to_string(number);
        // The longer key is tested first because it contains the shorter one; the other way round
        // a track line would be read as an audio mode.
        if (line.find("Run-Audio-Track") != std::string::npos) {
            const std::string value = valueOf(line);
            const int track = std::atoi(value.c_str());
            // atoi gives 0 for a text that is no number, so this test refuses such a text together
            // with 0 and negative numbers.
            if (track < 1) throw std::runtime_error(where + ": Run-Audio-Track is no track number");
            audio.track = track;
        } else if (line.find("Run-Audio") != std::string::npos) {
            // Parsed into a copy, from which just the mode and the rate are taken over: the track
            // read from another line is kept, whichever of the two lines comes first.
            AudioChoice read = audio;
            if (!parseAudioMode(valueOf(line), read)) {
                throw std::runtime_error(where + ": Run-Audio is not copy, mp3, mp3:KBPS or none");
            }
            audio.mode = read.mode;
            audio.kbps = read.kbps;
        }
    }
}

RunSettings readSettings(const RunOptions& options) {
    RunSettings settings;
    SilentNotifier notifier;
    const config::Loaded loaded = config::read(notifier);
    settings.jobList = options.jobList.empty() ? loaded.settings.jobListPath : options.jobList;
    settings.aviQuality = loaded.settings.aviQuality;
    if (loaded.text) readAudioKeys(*loaded.text, "config.ini", settings.audio);
    // The template is optional. When it cannot be read the lines stay empty, and targetSize is
    // called with none. The path is relative to the current directory.
    std::string text;
    std::string error;
    if (platform::readWholeFile("VirtualDub.jobs.template", text, error) ==
        platform::ReadOutcome::Read) {
        settings.templateLines = textlines::split(text);
    }
    return settings;
}

// A clip's audio: config.ini, then the clip's own file, then the command line.
AudioChoice audioFor(const RunSettings& settings, const RunOptions& options,
                     const std::string& clip) {
    // Each layer changes just what it names, so a clip's file may set the track while the mode
    // still comes from config.ini. A bad value in the clip's file throws, which fails that clip's
    // jobs and not the run.
    AudioChoice audio = settings.audio;
    const std::string own = clipnames::clipBaseName(clip) + ".tavelkin.ini";
    std::string text;
    std::string error;
    if (platform::readWholeFile(own, text, error) == platform::ReadOutcome::Read) {
        readAudioKeys(text, own, audio);
    }
    // The rate goes with the mode: a mode from the command line also replaces a rate read from a
    // file, while the track is overridden on its own below.
    if (options.audioMode) {
        audio.mode = *options.audioMode;
        audio.kbps = options.audioKbps;
    }
    if (options.audioTrack) audio.track = *options.audioTrack;
    return audio;
}

// ---- who runs a job ----------------------------------------------------------------------

uint32_t hostHash() {
    // The last byte stays zero because gethostname need not terminate a name it had to cut. The
    // hash depends on the name alone, so the runners of one machine get the same value and can
    // recognise each other's ids; renaming the machine makes older ids look foreign.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    uint32_t hash = 2166136261u;
    for (const char* c = name; *c; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
    return hash;
}

std::string hostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// Eight hex digits for the machine, then eight for the process: process 4242 ends the id with
// 00001092. runnerGone and recoverDeadRunners split it at the eighth character, so the widths must
// stay fixed.
std::string runnerIdOf(pid_t pid) {
    char text[32];
    std::snprintf(text, sizeof text, "%08x%08x", hostHash(), static_cast<unsigned>(pid));
    return text;
}

std::string runnerNameOf(pid_t pid) {
    return "tavelkin-run " + std::to_string(pid) + " on " + hostName();
}

// Whether the runner a job names is a process of this machine that is gone. A runner of
// another machine cannot be told dead from here, and is left alone.
bool runnerGone(const std::string& id) {
    // When in doubt the runner counts as alive: an id of another form, another host or an
    // unreadable process entry gives false. A wrong true would put a job that is still being
    // encoded back to waiting, and two processes would write the same output.
    if (id.size() != 16) return false;
    const uint32_t host = static_cast<uint32_t>(std::strtoul(id.substr(0, 8).c_str(), nullptr, 16));
    if (host != hostHash()) return false;
    const auto pid = static_cast<pid_t>(std::strtoul(id.substr(8).c_str(), nullptr, 16));
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and just tests for the process. A refusal for lack of permission
    // means that it exists, so ESRCH alone counts as gone.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    // A process that has ended but not been reaped (its parent killed with it) is gone
    // too, and so is one whose number the system has given to another program since.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return false;
    // The line has the form "4242 (tavelkin-run) S 1 ...". A program's name may itself contain a
    // bracket, so the last closing one is searched; the state letter stands two characters behind
    // it.
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos || close + 2 >= line.size()) {
        return false;
    }
    const char state = line[close + 2];
    if (state == 'Z' || state == 'X') return true;
    // The kernel keeps 15 characters of a program's name, which this one fits. Under a renamed
    // executable, live runners would be taken for gone here.
    return line.substr(open + 1, close - open - 1) != "tavelkin-run";
}

// Jobs in progress whose runner is gone go back to waiting; what the runner was writing
// under its temporary names goes.
bool recoverDeadRunners(JobList& list) {
    bool changed = false;
    for (std::size_t i = 0; i < list.jobs().size(); ++i) {
        const ListedJob& job = list.jobs()[i];
        if (job.state != JobState::InProgress || !runnerGone(job.runnerId)) continue;
        // The id holds the process number in hex and the temporary name holds it in decimal:
        // 00001092 becomes ".tavelkin-run-4242.part". Both forms have to agree with the names used
        // while encoding, or leftovers stay behind.
        const std::string suffix =
            ".tavelkin-run-" +
            std::to_string(std::strtoul(job.runnerId.substr(8).c_str(), nullptr, 16)) + ".part";
        // The files are a side matter: when the script cannot be read, nothing is removed, but the
        // job still goes back to waiting and fails with its reason when it is taken up.
        try {
            const JobScript script = readJobScript(job.script);
            std::remove((script.output + suffix).c_str());
            std::remove((script.output + ".stats" + suffix).c_str());
        } catch (const std::exception&) {
        }
        // A default entry is a waiting job without runner, times or error, so the traces of the
        // dead run leave the list with it.
        list.setBookkeeping(i, Bookkeeping{});
        changed = true;
    }
    return changed;
}

// ---- messages from a clip's process to the runner -----------------------------------------

int channel = -1;

// A message is a letter, a blank, the text and a line feed: send('T', "2") writes "T 2". The
// parent cuts the stream at line feeds, so those inside the text become blanks.
void send(char kind, const std::string& text) {
    std::string line(1, kind);
    line += ' ';
    for (char c : text) line.push_back(c == '\n' ? ' ' : c);
    line += '\n';
    if (channel < 0) {
        std::FILE* stream = kind == 'O' ? stdout : stderr;
        if (kind == 'O' || kind == 'E') {
            // Skips the letter and the blank, which mean something to the parent alone. Counts and
            // progress are dropped in this mode.
            std::fputs(line.c_str() + 2, stream);
            std::fflush(stream);
        }
        return;
    }
    const char* at = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        // write() may take just part of the line, so the rest is sent in further rounds. An
        // interrupted call is repeated; after another error the rest of the message is given up
        // and the encode goes on.
        const ssize_t written = ::write(channel, at, left);
        if (written <= 0) {
            if (errno == EINTR) continue;
            return;
        }
        at += written;
        left -= static_cast<std::size_t>(written);
    }
}

// ---- what a clip's jobs are --------------------------------------------------------------

struct Unit {
    enum class Plan { Single, TwoPass, SecondOnly };
    Plan plan = Plan::Single;
    std::vector<std::string> keys;   // the jobs taken up: one, or the two passes
    std::vector<std::string> names;  // their names
    std::vector<JobScript> scripts;  // as keys
    JobScript first;                 // the first pass's job (TwoPass, SecondOnly)
    std::string firstName;
};

// The unit of the waiting job `index`; false with `error` set when its script cannot be
// read.
bool unitOf(const JobList& list, std::size_t index, Unit& unit, std::string& error) {
    const ListedJob& job = list.jobs()[index];
    JobScript script;
    try {
        script = readJobScript(job.script);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    unit = Unit{};
    unit.keys.push_back(job.key());
    unit.names.push_back(job.name);
    unit.scripts.push_back(script);
    if (endsWith(script.output, intermediateSuffix)) {
        const std::string final =
            script.output.substr(0, script.output.size() - std::strlen(intermediateSuffix)) +
            finalSuffix;
        for (std::size_t j = index + 1; j < list.jobs().size(); ++j) {
            const ListedJob& later = list.jobs()[j];
            if (later.state != JobState::Waiting) continue;
            JobScript second;
            try {
                second = readJobScript(later.script);
            } catch (const std::exception&) {
                // An unreadable job cannot be the partner. It is passed over here and gets its own
                // error when its turn comes.
                continue;
            }
            // Both the opened script and the output have to fit: /v/a.temp.avi goes with
            // /v/a.FINAL.avi, but not when that job opens another script.
            if (second.open != script.open || second.output != final) continue;
            unit.plan = Unit::Plan::TwoPass;
            unit.first = script;
            unit.firstName = job.name;
            unit.keys.push_back(later.key());
            unit.names.push_back(later.name);
            unit.scripts.push_back(second);
            return true;
        }
        return true;
    }
    if (endsWith(script.output, finalSuffix)) {
        // Its first pass done before: the second runs on its statistics.
        const std::string intermediate =
            script.output.substr(0, script.output.size() - std::strlen(finalSuffix)) +
            intermediateSuffix;
        for (std::size_t j = 0; j < index; ++j) {
            const ListedJob& earlier = list.jobs()[j];
            if (earlier.state != JobState::Done) continue;
            JobScript first;
            try {
                first = readJobScript(earlier.script);
            } catch (const std::exception&) {
                continue;
            }
            // There is no return after a match, so of several finished first passes the last one
            // before the job is used.
            if (first.open != script.open || first.output != intermediate) continue;
            unit.plan = Unit::Plan::SecondOnly;
            unit.first = first;
            unit.firstName = earlier.name;
        }
    }
    return true;
}

// recoverDeadRunners builds the same name by hand to remove leftovers, so the two have to change
// together.
std::string statsPathFor(const std::string& intermediate) {
    return intermediate + ".stats";
}

// ---- the list's changes ------------------------------------------------------------------

void setJob(const std::string& listPath, const std::string& key, const std::string& runner,
            const Bookkeeping& entry) {
    updateJobList(listPath, [&](std::string& text) {
        JobList list(text);
        // The runner id in the search keeps this process from overwriting a job that has been put
        // back and claimed by another runner since. The entries passed in name no runner, so a
        // settled job also loses its runner lines.
        const int at = list.find(key, JobState::InProgress, &runner);
        if (at < 0) return false;  // removed from the list meanwhile
        list.setBookkeeping(static_cast<std::size_t>(at), entry);
        text = list.text();
        return true;
    });
}

// Read without the lock, which is enough for a figure to print: the list is replaced as a whole,
// so a reader sees the old one or the new one. A list that cannot be read counts as 0.
int countWaiting(const std::string& listPath) {
    std::string text;
    std::string error;
    if (platform::readWholeFile(listPath, text, error) != platform::ReadOutcome::Read) return 0;
    const JobList list(text);
    return static_cast<int>(
        std::count_if(list.jobs().begin(), list.jobs().end(),
                      [](const ListedJob& j) { return j.state == JobState::Waiting; }));
}

// ---- one clip ---------------------------------------------------------------------------

struct ClipPlan {
    ClipScript script;
    ScriptOutput shape;
    FrameRange range;
    VideoCodec codec;
    TargetSize target;
    int64_t bitRate = 0;
    AudioChoice audio;
    std::vector<std::string> sources;
};

// Does the checks that can fail before an encode has cost any time, and throws with the reason. It
// writes nothing, so the dry run uses it as well. The target needs the frame range and the bit
// rate needs the target, which fixes the order of the steps.
ClipPlan planClip(const JobScript& job, const RunSettings& settings, const RunOptions& options,
                  const std::string& listPath) {
    ClipPlan plan;
    if (!job.fourcc) throw std::runtime_error("the job chooses no compressor (SetCompression)");
    plan.codec = codecFor(*job.fourcc);
    plan.script = readClipScript(job.open);
    {
        // `record` refers into the library object, so the shape is worked out inside this block;
        // the source is released before the encode starts. Frames count from 0: a last frame of
        // 999 means 1000 frames.
        FrameSourceLibrary source;
        const ClipRecord& record = source.open(plan.script.source);
        plan.shape = scriptOutput(plan.script, record.width, record.height,
                                  static_cast<int64_t>(record.lastFrame) + 1,
                                  record.frameRateNumerator, record.frameRateDenominator);
    }
    if (job.ranges.size() > 1) {
        throw std::runtime_error("the job selects " + std::to_string(job.ranges.size()) +
                                 " frame ranges; tavelkin-run encodes one");
    }
    // Without a selection the whole clip is encoded. On 1000 frames, a start of 100 with a count
    // of 900 ends exactly at the last frame and passes; a count of 901 is refused.
    plan.range = job.ranges.empty() ? FrameRange{0, plan.shape.frames} : job.ranges.front();
    if (plan.range.start < 0 || plan.range.count <= 0 ||
        plan.range.start + plan.range.count > plan.shape.frames) {
        throw std::runtime_error("the frame range AddRange(" + std::to_string(plan.range.start) +
                                 "," + std::to_string(plan.range.count) +
                                 ") lies outside the clip's " + std::to_string(plan.shape.frames) +
                                 " frames");
    }
    // The count is that of the selected frames, not of the whole clip, so a short range is planned
    // by its own length.
    plan.target = targetSize(job, settings.templateLines, plan.shape.width, plan.shape.height,
                             plan.range.count, settings.aviQuality);
    if (plan.target.kilobytes == 0) throw std::runtime_error("the target size comes out as 0 KB");
    plan.bitRate = bitRateFor(plan.target.kilobytes, plan.range.count, plan.shape.rateNumerator,
                              plan.shape.rateDenominator);
    plan.audio = audioFor(settings, options, plan.script.source);

    // The output may replace none of the files the job reads.
    std::string text;
    std::string error;
    if (platform::readWholeFile(plan.script.source, text, error) == platform::ReadOutcome::Read) {
        // When the project cannot be parsed, the source files it names are not known and go
        // unchecked; the script, the clip and the list are still compared below.
        try {
            for (const std::string& written : d2v::readProject(text).files) {
                plan.sources.push_back(d2v::resolveSourcePath(written, plan.script.source));
            }
        } catch (const std::exception&) {
        }
    }
    std::vector<std::pair<std::string, std::string>> inputs = {{job.open, "the job's script"},
                                                               {plan.script.source, "the clip"},
                                                               {listPath, "the job list"}};
    for (const std::string& s : plan.sources) inputs.push_back({s, "a source file of the clip"});
    for (const auto& input : inputs) {
        // Comparing the texts alone would miss one file reached by two different paths, so the
        // file's identity is asked for as well.
        if (job.output == input.first || platform::sameFile(job.output, input.first)) {
            throw std::runtime_error("the output " + job.output + " is " + input.second +
                                     "; it is not replaced");
        }
    }
    return plan;
}

// Handed to the encoder by std::ref, so the times and the pass kept here are those the encoder's
// calls use; a copy would not see the change to pass 2. The object has to outlive the encode.
struct ProgressSender {
    std::string clip;
    int pass = 1;
    int passes = 1;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last{};

    void operator()(int64_t done, int64_t total) {
        const auto now = std::chrono::steady_clock::now();
        // The first half second says too little of the speed to be worth showing.
        if (done < total && (now - last < std::chrono::milliseconds(250) ||
                             now - started < std::chrono::milliseconds(500))) {
            return;
        }
        last = now;
        const double seconds = std::chrono::duration<double>(now - started).count();
        const double fps = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        char text[64];
        // The clip's name comes last because it may contain blanks; the trailing blank in the
        // format separates it from the speed.
        std::snprintf(text, sizeof text, "%d %d %lld %lld %.1f ", pass, passes,
                      static_cast<long long>(done), static_cast<long long>(total), fps);
        send('P', text + clip);
    }
};

std::string clipLine(const std::string& output, const EncodeResult& result, const ClipPlan& plan) {
    // Adding 512 before the division rounds to the nearest KB: 1535 bytes are shown as 1 and 1536
    // as 2.
    std::string line = output + ": " + std::to_string(result.frames) + " frames, " +
                       std::to_string(result.width) + "x" + std::to_string(result.height) +
                       ", video " + grouped((result.videoBytes + 512) / 1024) + " KB (target " +
                       grouped(plan.target.kilobytes) + " KB), ";
    if (result.audio.empty()) {
        line += "no audio";
    } else {
        line += "audio " + result.audio + " " + grouped((result.audioBytes + 512) / 1024) + " KB";
    }
    return line;
}

// The cores this process may run on (fewer than the machine's under taskset or a
// container's limit).
int availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails on a machine with more processors than cpu_set_t holds; the count below then
    // serves instead. That one may be 0 when it is unknown, hence the 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Counts jobs, not clips: a pair of passes adds two. The sum has to reach the number of jobs
// claimed, because the parent takes a shortfall for a crash.
struct UnitOutcome {
    int done = 0;
    int failed = 0;
};

UnitOutcome runUnit(const Unit& unit, const RunSettings& settings, const RunOptions& options,
                    const std::string& listPath, const std::string& runner) {
    UnitOutcome outcome;
    // Settles one job of the unit: the list first, then the count and the message. When the list
    // cannot be written the exception leaves runUnit, no counts are sent, and the parent settles
    // what is still open.
    const auto finish = [&](std::size_t job, JobState state, const std::string& error,
                            uint64_t start) {
        Bookkeeping entry;
        entry.state = state;
        entry.startTime = start;
        entry.endTime = fileTimeNow();
        entry.error = error;
        setJob(listPath, unit.keys[job], runner, entry);
        if (state == JobState::Done) {
            ++outcome.done;
        } else {
            ++outcome.failed;
            send('E', "tavelkin-run: " + unit.names[job] + ": " + error);
        }
    };
    const uint64_t started = fileTimeNow();
    const JobScript& last = unit.scripts.back();
    ClipPlan plan;
    try {
        plan = planClip(last, settings, options, listPath);
        if (unit.plan != Unit::Plan::Single) {
            if (unit.first.open != last.open)
                throw std::runtime_error("the passes open different scripts");
            // Called for its checks alone: the first pass writes a file of its own, which must not
            // replace an input either. The plan it returns is not needed.
            planClip(unit.first, settings, options, listPath);
        }
    } catch (const std::exception& e) {
        // Nothing has been encoded yet, so the jobs of the unit all fail, with the same reason and
        // the same start.
        for (std::size_t i = 0; i < unit.keys.size(); ++i)
            finish(i, JobState::Error, e.what(), started);
        return outcome;
    }
    // A note on how the target was found when it is not from the codec's data. It goes to standard
    // error but does not count as a failure.
    if (!plan.target.fromCodecData) {
        send('E', "tavelkin-run: " + unit.names.back() + ": " + plan.target.note + " (" +
                      grouped(plan.target.kilobytes) + " KB)");
    }

    EncodeRequest request;
    request.clip = plan.script.source;
    request.script = plan.script;
    request.range = plan.range;
    request.codec = plan.codec;
    request.bitRate = plan.bitRate;
    request.audio = plan.audio;
    // The cores are shared out among the clips that may run at once: 16 cores and 3 jobs give 5
    // threads each. The two limits keep 0 jobs from dividing by zero and many jobs from giving 0
    // threads.
    request.threads = std::max(1, availableCores() / std::max(1, options.jobs));
    ProgressSender progress;
    progress.clip = baseName(last.open);
    const std::string intermediate =
        unit.plan == Unit::Plan::Single ? std::string() : unit.first.output;
    const std::string stats = intermediate.empty() ? std::string() : statsPathFor(intermediate);

    // The first pass, unless its statistics are there from a run before.
    bool firstNeeded = unit.plan == Unit::Plan::TwoPass;
    // A TwoPass unit runs its first pass even when an old statistics file is there. For SecondOnly
    // the first pass is repeated just when that file is missing.
    if (unit.plan == Unit::Plan::SecondOnly && !platform::isRegularFile(stats)) firstNeeded = true;
    progress.passes = unit.plan == Unit::Plan::Single ? 1 : (firstNeeded ? 2 : 1);
    if (firstNeeded) {
        request.pass = Pass{Pass::Kind::First, stats};
        request.output = intermediate;
        progress.started = std::chrono::steady_clock::now();
        request.progress = std::ref(progress);
        try {
            encode(request);
        } catch (const std::exception& e) {
            for (std::size_t i = 0; i < unit.keys.size(); ++i) {
                // In a TwoPass unit the first job gets the plain reason and the second a note that
                // its first pass failed. For SecondOnly the single job is the second pass, so it
                // gets the note.
                finish(i, JobState::Error,
                       i == 0 && unit.plan == Unit::Plan::TwoPass
                           ? std::string(e.what())
                           : "its first pass failed: " + std::string(e.what()),
                       started);
            }
            return outcome;
        }
        // Marked before the second pass starts, so a failure there leaves the first as done; when
        // the second job is set to waiting again, unitOf finds it and the statistics are used
        // again. For SecondOnly, index 0 is the second pass itself and must stay in progress.
        if (unit.plan == Unit::Plan::TwoPass) finish(0, JobState::Done, {}, started);
        progress.pass = 2;
    }

    // The last job of the unit: index 1 for a pair, 0 otherwise.
    const std::size_t second = unit.keys.size() - 1;
    const uint64_t secondStarted = fileTimeNow();
    // The request is used again as it is; just the pass, the output and the progress clock change.
    // Both passes therefore share the range, the bit rate and the thread count.
    request.pass = unit.plan == Unit::Plan::Single ? Pass{} : Pass{Pass::Kind::Second, stats};
    request.output = last.output;
    progress.started = std::chrono::steady_clock::now();
    progress.last = {};
    request.progress = std::ref(progress);
    EncodeResult result;
    try {
        result = encode(request);
    } catch (const std::exception& e) {
        finish(second, JobState::Error, e.what(), secondStarted);
        return outcome;
    }
    send('O', clipLine(last.output, result, plan));
    // Reached after the final output has been written. After a failed second pass both files stay,
    // so that a repeat need not do the first pass again.
    if (unit.plan != Unit::Plan::Single && !options.keepIntermediate) {
        std::remove(stats.c_str());
        std::remove(intermediate.c_str());
    }
    // In a pair the second job has its own start. Otherwise the time is that of the whole unit,
    // including a first pass that had to be repeated.
    finish(second, JobState::Done, {}, unit.plan == Unit::Plan::TwoPass ? secondStarted : started);
    return outcome;
}

// ---- a clip's process ---------------------------------------------------------------------

// Takes up the next waiting clip and runs it. The exit status: 3 when nothing waits.
int clipProcess(const RunSettings& settings, const RunOptions& options) {
    const std::string runner = runnerIdOf(::getpid());
    Unit unit;
    bool found = false;
    int failedAtOnce = 0;
    // Cleaning up, choosing and claiming happen in one transaction; with the lock released in
    // between, two runners could choose the same job. Jobs recovered here are waiting again and
    // can be chosen in the same round.
    updateJobList(settings.jobList, [&](std::string& text) {
        JobList list(text);
        bool changed = recoverDeadRunners(list);
        for (std::size_t i = 0; i < list.jobs().size() && !found; ++i) {
            if (list.jobs()[i].state != JobState::Waiting) continue;
            std::string error;
            if (!unitOf(list, i, unit, error)) {
                // A job whose own lines cannot be read fails at once; the next one is tried.
                Bookkeeping entry;
                entry.state = JobState::Error;
                entry.startTime = entry.endTime = fileTimeNow();
                entry.error = error;
                send('E', "tavelkin-run: " + list.jobs()[i].name + ": " + error);
                // Only bookkeeping lines change, so the jobs keep their positions and the loop can
                // go on with the same index.
                list.setBookkeeping(i, entry);
                ++failedAtOnce;
                changed = true;
                continue;
            }
            found = true;
        }
        if (found) {
            Bookkeeping entry;
            entry.state = JobState::InProgress;
            entry.runnerId = runner;
            entry.runnerName = runnerNameOf(::getpid());
            entry.startTime = fileTimeNow();
            // Both passes are claimed together, so no other runner starts the second one while the
            // first is still being encoded.
            for (const std::string& key : unit.keys) {
                const int at = list.find(key, JobState::Waiting);
                if (at >= 0) list.setBookkeeping(static_cast<std::size_t>(at), entry);
            }
            changed = true;
        }
        if (changed) text = list.text();
        // false leaves the file unwritten when nothing was claimed, failed or recovered.
        return changed;
    });
    if (failedAtOnce > 0) {
        // The jobs that failed at once are reported as taken and as failed, so they balance. The
        // 'T' also tells the parent that the list could be used.
        send('T', std::to_string(failedAtOnce));
        send('F', std::to_string(failedAtOnce));
    }
    // 0 after failures makes the parent look at the list once more; 3 tells it that nothing is
    // waiting.
    if (!found) return failedAtOnce > 0 ? 0 : 3;
    // Sent before the encode, so that a crash in the middle leaves more jobs taken than settled,
    // which is how the parent notices it.
    send('T', std::to_string(unit.keys.size()));
    const UnitOutcome outcome = runUnit(unit, settings, options, settings.jobList, runner);
    send('D', std::to_string(outcome.done));
    send('F', std::to_string(outcome.failed));
    return 0;
}

// ---- the runner ---------------------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    int fd = -1;
    std::string buffer;
    std::string progress;  // the last progress text
    bool worked = false;
    bool nothing = false;
    int taken = 0;
    int settled = 0;  // done + failed reported
};

// Keeps one progress line at the bottom of standard error while other lines scroll above it.
// line() wipes the progress, prints and draws it again, so the two do not mix. With `show` false
// the lines are printed and the progress is not.
class Terminal {
public:
    explicit Terminal(bool show) : show_(show) {}
    void line(std::FILE* stream, const std::string& text) {
        clear();
        std::fputs(text.c_str(), stream);
        std::fputc('\n', stream);
        std::fflush(stream);
        draw();
    }
    void setProgress(const std::string& text) {
        progress_ = text;
        if (progress_.empty()) {
            clear();
        } else {
            draw();
        }
    }
    void clear() {
        if (show_ && shown_) {
            // Back to the first column, then erase to the end of the line, so a shorter text
            // leaves no remains of a longer one.
            std::fputs("\r\033[K", stderr);
            shown_ = false;
        }
    }
    void draw() {
        if (!show_ || progress_.empty()) return;
        std::fputs(("\r\033[K" + progress_).c_str(), stderr);
        std::fflush(stderr);
        shown_ = true;
    }

private:
    bool show_;
    bool shown_ = false;
    std::string progress_;
};

std::string progressText(const std::string& message) {
    // "<pass> <passes> <done> <total> <fps> <clip>"
    int pass = 0, passes = 0;
    long long done = 0, total = 0;
    double fps = 0;
    int used = 0;
    // %n does not count as a conversion, so five is a full match. The blank before it skips the
    // separator, and `used` is then where the clip's name begins.
    if (std::sscanf(message.c_str(), "%d %d %lld %lld %lf %n", &pass, &passes, &done, &total, &fps,
                    &used) < 5) {
        return {};
    }
    const std::string clip = message.substr(static_cast<std::size_t>(used));
    // The passes still to come are taken to run at the present speed. With 500 of 1000 frames done
    // in pass 1 of 2 at 50 fps, 500 + 1000 frames are left, which is 30 seconds, shown as 0:30. A
    // speed of 0 gives no estimate.
    const double left = fps > 0
                            ? (static_cast<double>(total - done) +
                               static_cast<double>(passes - pass) * static_cast<double>(total)) /
                                  fps
                            : 0;
    const int seconds = static_cast<int>(left + 0.5);
    char text[256];
    std::snprintf(text, sizeof text, "%s pass %d/%d: %lld/%lld frames, %.0f fps, %d:%02d left",
                  clip.c_str(), pass, passes, done, total, fps, seconds / 60, seconds % 60);
    return text;
}

// The progress of every clip running, on one line.
std::string progressOf(const std::vector<Child>& children) {
    std::string all;
    for (const Child& c : children) {
        if (c.progress.empty()) continue;
        all += (all.empty() ? "" : " | ") + c.progress;
    }
    return all;
}

// Shows the units a real run would form, in list order, without taking the lock and without
// writing.
void dryRun(const RunSettings& settings, const RunOptions& options) {
    std::string text;
    std::string error;
    if (platform::readWholeFile(settings.jobList, text, error) != platform::ReadOutcome::Read)
        return;
    const JobList list(text);
    std::vector<bool> seen(list.jobs().size(), false);
    for (std::size_t i = 0; i < list.jobs().size(); ++i) {
        const ListedJob& job = list.jobs()[i];
        if (job.state != JobState::Waiting || seen[i]) continue;
        Unit unit;
        std::string cause;
        if (!unitOf(list, i, unit, cause)) {
            std::printf("%s: would fail: %s\n", job.name.c_str(), cause.c_str());
            continue;
        }
        // Marks the whole unit, so that the second job of a pair is not listed again as a clip of
        // its own.
        for (std::size_t j = i; j < list.jobs().size(); ++j) {
            if (std::find(unit.keys.begin(), unit.keys.end(), list.jobs()[j].key()) !=
                unit.keys.end()) {
                seen[j] = true;
            }
        }
        const JobScript& last = unit.scripts.back();
        try {
            const ClipPlan plan = planClip(last, settings, options, settings.jobList);
            const char* passes = unit.plan == Unit::Plan::TwoPass      ? "two passes"
                                 : unit.plan == Unit::Plan::SecondOnly ? "second pass"
                                                                       : "one pass";
            std::string audio;
            switch (plan.audio.mode) {
                case AudioChoice::Mode::None:
                    audio = "none";
                    break;
                case AudioChoice::Mode::Copy:
                    audio = "copy";
                    break;
                case AudioChoice::Mode::Mp3:
                    audio = "mp3 " + std::to_string(plan.audio.kbps > 0 ? plan.audio.kbps : 192) +
                            " kb/s";
                    break;
            }
            audio += ", track " + std::to_string(plan.audio.track);
            std::string names;
            for (const std::string& n : unit.names) names += (names.empty() ? "" : " + ") + n;
            // The texts built for the arguments live until the call returns, so their c_str()
            // pointers hold. Adding 500 rounds the bit rate to the nearest kb/s.
            std::printf(
                "%s: %s -> %s: %s, %lld frames from %lld, %dx%d, %s, video %s KB%s at %s kb/s, "
                "audio %s\n",
                names.c_str(), plan.script.source.c_str(), last.output.c_str(), passes,
                static_cast<long long>(plan.range.count), static_cast<long long>(plan.range.start),
                plan.shape.width, plan.shape.height, plan.codec.label.c_str(),
                grouped(plan.target.kilobytes).c_str(),
                plan.target.fromCodecData ? "" : (" (" + plan.target.note + ")").c_str(),
                grouped((plan.bitRate + 500) / 1000).c_str(), audio.c_str());
        } catch (const std::exception& e) {
            std::printf("%s: would fail: %s\n", job.name.c_str(), e.what());
        }
    }
    std::printf("%d jobs waiting; nothing was changed\n",
                static_cast<int>(std::count(seen.begin(), seen.end(), true)));
}

}  // namespace

// The result is the exit status: 0 when no job failed and the list could be used, 1 otherwise. A
// dry run gives 0 once the settings are read and the list is there, even when it shows jobs that
// would fail.
int runJobList(const RunOptions& options) {
    RunSettings settings;
    try {
        settings = readSettings(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavelkin-run: %s\n", e.what());
        return 1;
    }
    if (!platform::isRegularFile(settings.jobList)) {
        std::fprintf(stderr, "tavelkin-run: there is no job list %s\n", settings.jobList.c_str());
        return 1;
    }
    if (options.dryRun) {
        dryRun(settings, options);
        return 0;
    }

    Terminal terminal(options.progress);
    std::vector<Child> children;
    bool nothingLeft = false;
    bool listFailed = false;
    int taken = 0;
    int done = 0;
    int failed = 0;
    // The parent closes its own copy of the write end after the fork. While any writer is open the
    // pipe reports no end, so the loop below would not learn that the child has finished.
    const auto spawn = [&]() -> bool {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        // Text still in the buffers would be copied by the fork and printed twice, once by each
        // process.
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
        if (pid == 0) {
            ::close(fds[0]);
            // These are read ends of the other clips' pipes, inherited through the fork; the
            // parent is to be their one reader.
            for (const Child& c : children) ::close(c.fd);
            channel = fds[1];
            int status = 1;
            try {
                status = clipProcess(settings, options);
            } catch (const std::exception& e) {
                send('E', std::string("tavelkin-run: ") + e.what());
                status = 1;
            }
            ::close(channel);
            // _exit flushes no streams and runs no exit handlers, so what was printed to standard
            // output has to be written out here.
            std::fflush(stdout);
            ::_exit(status);
        }
        ::close(fds[1]);
        Child child;
        child.pid = pid;
        child.fd = fds[0];
        children.push_back(child);
        return true;
    };
    // Takes one message without its line feed: the letter at 0 and the text from 2. The counts go
    // both to the child, to detect a crash, and to the totals of the run.
    const auto handle = [&](Child& child, const std::string& line) {
        if (line.size() < 2) return;
        const std::string text = line.substr(2);
        switch (line[0]) {
            case 'T':
                child.taken += std::atoi(text.c_str());
                taken += std::atoi(text.c_str());
                child.worked = true;
                break;
            case 'D':
                child.settled += std::atoi(text.c_str());
                done += std::atoi(text.c_str());
                break;
            case 'F':
                child.settled += std::atoi(text.c_str());
                failed += std::atoi(text.c_str());
                break;
            case 'O':
                // The clip is done: its progress goes with its line.
                child.progress.clear();
                // The progress is updated first, so that line() draws it again without the clip
                // that has just finished.
                terminal.setProgress(progressOf(children));
                terminal.line(stdout, text);
                break;
            case 'E':
                terminal.line(stderr, text);
                break;
            case 'P': {
                child.progress = progressText(text);
                terminal.setProgress(progressOf(children));
                break;
            }
            default:
                break;
        }
    };

    for (;;) {
        // The break lets each round start at most one process; the next follows after poll() has
        // reported something from a running one. With 3 jobs wanted, the processes start one after
        // another and not all at once.
        while (!nothingLeft && static_cast<int>(children.size()) < std::max(1, options.jobs)) {
            if (!spawn()) {
                std::fprintf(stderr, "tavelkin-run: could not start a clip's process (%s)\n",
                             std::strerror(errno));
                nothingLeft = true;
            }
            // One process looks at the list first: when it finds nothing, none is started.
            break;
        }
        // Nothing runs and nothing could be started; without this, poll() would wait forever on an
        // empty set.
        if (children.empty()) break;
        std::vector<pollfd> polls;
        for (const Child& c : children) polls.push_back({c.fd, POLLIN, 0});
        // After an interrupted call the revents are still 0, so the loop below passes over the
        // children and the next round waits again.
        if (::poll(polls.data(), polls.size(), -1) < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < children.size(); ++i) {
            // A closed pipe may report a hang-up without readable data. It has to be read all the
            // same, since the read that returns 0 is what leads to the clean-up.
            if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Child& child = children[i];
            char buffer[4096];
            const ssize_t got = ::read(child.fd, buffer, sizeof buffer);
            if (got > 0) {
                child.buffer.append(buffer, static_cast<std::size_t>(got));
                std::size_t end;
                // A read may end in the middle of a message or bring several. Complete ones are
                // handled, and the rest stays for the next round.
                while ((end = child.buffer.find('\n')) != std::string::npos) {
                    handle(child, child.buffer.substr(0, end));
                    child.buffer.erase(0, end + 1);
                }
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            ::close(child.fd);
            child.fd = -1;
            // The pipe has ended, so the child is finished or about to be. Waiting for it here
            // fetches its status and leaves no zombie behind.
            int status = 0;
            ::waitpid(child.pid, &status, 0);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 3) child.nothing = true;
            if (child.taken > child.settled) {
                // The clip's process ended without settling its jobs (it crashed): they
                // fail with the reason instead of running again and again.
                const std::string runner = runnerIdOf(child.pid);
                const std::string cause = WIFSIGNALED(status)
                                              ? "the encoding process stopped (signal " +
                                                    std::to_string(WTERMSIG(status)) + ")"
                                              : "the encoding process stopped (exit status " +
                                                    std::to_string(WEXITSTATUS(status)) + ")";
                int marked = 0;
                try {
                    updateJobList(settings.jobList, [&](std::string& text) {
                        JobList list(text);
                        bool changed = false;
                        for (std::size_t j = 0; j < list.jobs().size(); ++j) {
                            const ListedJob& job = list.jobs()[j];
                            if (job.state != JobState::InProgress || job.runnerId != runner)
                                continue;
                            Bookkeeping entry;
                            entry.state = JobState::Error;
                            entry.endTime = fileTimeNow();
                            entry.error = cause;
                            list.setBookkeeping(j, entry);
                            changed = true;
                            ++marked;
                        }
                        if (changed) text = list.text();
                        return changed;
                    });
                } catch (const std::exception& e) {
                    terminal.line(stderr, std::string("tavelkin-run: ") + e.what());
                }
                // Counted by the messages and not by the list, so the total is right even when the
                // list could not be changed.
                failed += child.taken - child.settled;
                terminal.line(stderr, "tavelkin-run: " + cause);
            }
            if (child.nothing) {
                nothingLeft = true;
            } else if (!child.worked) {
                // The list itself could not be used (its reason is on standard error):
                // every further look would fail alike.
                nothingLeft = true;
                listFailed = true;
            } else {
                // More may have been added meanwhile: look again.
                nothingLeft = false;
            }
            child.progress.clear();
        }
        // Removed after the loop because polls and children are matched by index; removing inside
        // it would pair the later children with the wrong results.
        children.erase(std::remove_if(children.begin(), children.end(),
                                      [](const Child& c) { return c.fd < 0; }),
                       children.end());
        // As long as a child is running, the loop goes on even with nothing left, because its end
        // makes the parent look at the list again.
        if (children.empty() && nothingLeft) break;
    }
    terminal.clear();
    // Counted afresh from the file, so jobs added or put back during the run are included.
    const int waiting = countWaiting(settings.jobList);
    std::printf("%s\n", closingLine(taken, done, failed, waiting).c_str());
    std::fflush(stdout);
    return failed == 0 && !listFailed ? 0 : 1;
}

}  // namespace runner
