#include "engine/writers/JobList.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "engine/core/ClipNames.h"
#include "engine/core/Format.h"
#include "engine/core/TextLines.h"
#include "engine/core/dlgFunctions.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"

namespace {

using namespace dlgFunctions;

bool contains(const std::string& line, const std::string& marker) {
    return line.find(marker) != std::string::npos;
}

bool isJobLine(const std::string& line) {
    return contains(line, jobMarker);
}

std::string jobLine(int32_t number) {
    return jobMarker + " \"Job " + formatInt(number) + "\"";
}

// Sums in 32 bits with wrap-around, as the count line is read without a range check.
int32_t wrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// A job line as this program writes it ("// $job "Job 12""): renumbering rewrites only
// these, so a job the user named keeps its name.
bool isNumberedJobLine(const std::string& line) {
    const std::string prefix = jobMarker + " \"Job ";
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() < prefix.size() + 2) {
        return false;
    }
    if (line.back() != '"') return false;
    const auto digits = line.begin() + static_cast<std::ptrdiff_t>(prefix.size());
    return std::all_of(digits, line.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

bool delimitsName(char c) {
    return c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '(' || c == ')' || c == ',';
}

// Whether `line` names `name` as a whole: the characters either side may not continue a
// path, so "/v/a.avs" is not found in "/w/v/a.avs" or "/v/a.avs.bak".
bool namesFile(const std::string& line, const std::string& name) {
    if (name.empty()) return false;
    const auto delimits = delimitsName;
    for (auto at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
        const bool before = at == 0 || delimits(line[at - 1]);
        const std::size_t end = at + name.size();
        const bool after = end == line.size() || delimits(line[end]);
        if (before && after) return true;
    }
    return false;
}

int32_t numberOfJobLine(const std::string& line) {
    const std::string prefix = jobMarker + " \"Job ";
    const long long value = std::strtoll(line.c_str() + prefix.size(), nullptr, 10);
    return static_cast<int32_t>(std::min<long long>(value, std::numeric_limits<int32_t>::max()));
}

// atoi's reading of a number (leading white space, an optional sign, digits as far as
// they go, 0 without digits); a value beyond int32 is clamped instead of undefined.
int32_t readCount(const char* text) {
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

const char* const lineEnd = "\r\n";
const char* const listUnwritable = "Couldn't open VirtualDub.jobs for output!";

std::string withReason(const char* message, const std::string& reason) {
    return std::string(message) + " (" + reason + ")";
}

constexpr std::chrono::milliseconds lockPollInterval(20);
constexpr std::chrono::milliseconds lockSlowPollInterval(200);
constexpr std::chrono::seconds lockNoticeAfter(1);
constexpr std::chrono::minutes lockNoticeEvery(1);

void printNotice(const std::string& notice) {
    std::fwrite(notice.data(), 1, notice.size(), stderr);
    std::fflush(stderr);
}

std::string minutesText(long long minutes) {
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// Takes the lock on the list at `listPath`, waiting, with a notice on standard error
// after a second and again every minute with how long it has waited; throws when the
// lock cannot be taken at all, or not within `timeout`.
void takeLock(platform::FileLock& lock, const std::string& listPath,
              const joblist::LockTimeout& timeout) {
    const auto refuse = [&lock] {
        throw std::runtime_error(withReason(listUnwritable, lock.error()));
    };
    const auto start = std::chrono::steady_clock::now();
    // A short wait is the common case (another batch's commit) and passes unannounced.
    auto noticeAt = start + lockNoticeAfter;
    bool noticed = false;
    for (;;) {
        switch (lock.tryLock()) {
            case platform::FileLock::Attempt::Locked:
                return;
            case platform::FileLock::Attempt::Failed:
                refuse();
                return;
            case platform::FileLock::Attempt::Busy:
                break;
        }
        const auto now = std::chrono::steady_clock::now();
        const auto waited = now - start;
        // A holder that has stopped (or hangs) would keep the batch waiting for ever.
        if (timeout && waited >= *timeout) {
            throw std::runtime_error(withReason(
                listUnwritable, "another program held the lock " + lock.path() + " for " +
                                    std::to_string(timeout->count()) + " seconds"));
        }
        if (now >= noticeAt) {
            if (!noticed) {
                printNotice("Waiting for another program to finish with " + listPath + "...\n");
                noticed = true;
                noticeAt = start + lockNoticeEvery;
            } else {
                const auto minutes =
                    std::chrono::duration_cast<std::chrono::minutes>(waited).count();
                printNotice("Still waiting for another program to finish with " + listPath + " (" +
                            minutesText(minutes) + " so far)...\n");
                noticeAt += lockNoticeEvery;
            }
        }
        std::this_thread::sleep_for(noticed ? lockSlowPollInterval : lockPollInterval);
    }
}

// Removes the temporary files a writer of the list at `listPath` left behind when it was
// killed (or could not remove them): in its folder, regular files named as the list's
// temporary files are ("VirtualDub.jobs.tmp" and six letters or digits) and older than a
// day, when no writer can still be at work on them. Called under the list's lock; a file
// that cannot be removed stays.
void removeStaleTemporaries(const std::string& listPath) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path list(listPath);
    const std::string prefix = list.filename().string() + ".tmp";
    const fs::path folder = list.has_parent_path() ? list.parent_path() : fs::path(".");
    fs::directory_iterator entries(folder, error);
    if (error) return;
    const auto dayAgo = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) {
            continue;
        }
        if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
        const auto written = entry.last_write_time(error);
        if (error || written > dayAgo) continue;
        fs::remove(entry.path(), error);
    }
}

}  // namespace

namespace joblist {

int32_t updateJobCount(std::vector<std::string>& lines, int32_t increment) {
    if (lines.empty()) return 0;
    for (std::string& line : lines) {
        const auto at = line.find(numJobsMarker);
        if (at == std::string::npos) continue;
        const int32_t count = readCount(line.c_str() + at + numJobsMarker.size());
        line = numJobsMarker + " " + formatInt(wrappingAdd(count, increment));
        return count;
    }
    throw std::runtime_error("Couldn't find string // $numjobs in VirtualDub.Jobs!");
}

Lines read(const std::string& path) {
    std::string text;
    std::string error;
    switch (platform::readWholeFile(path, text, error)) {
        case platform::ReadOutcome::Missing:
            return {};
        case platform::ReadOutcome::Failed:
            // Only a list that is not there may be started anew: one that cannot be read
            // holds the user's jobs all the same.
            throw std::runtime_error(withReason(listUnwritable, error));
        case platform::ReadOutcome::Read:
            break;
    }
    Lines list;
    // Room for the jobs a commit adds, so that adding them does not move a long list
    // into a vector twice its size.
    std::vector<std::string> lines = textlines::split(text, text.size() / 512 + 256);
    const auto done = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return contains(line, doneMarker);
    });
    list.doneFound = done != lines.end();
    list.rest.assign(std::make_move_iterator(done), std::make_move_iterator(lines.end()));
    lines.erase(done, lines.end());
    list.existing = std::move(lines);

    // A list with lines must be one this writer can continue: its count line comes
    // before its end marker, and the end marker is there (without it the template's
    // header would be appended a second time).
    if (list.existing.empty() && !list.doneFound) return list;
    if (std::none_of(list.existing.begin(), list.existing.end(),
                     [](const std::string& line) { return contains(line, numJobsMarker); })) {
        throw std::runtime_error("Couldn't find string // $numjobs in VirtualDub.Jobs!");
    }
    if (!list.doneFound) {
        throw std::runtime_error("Couldn't find string // $done in VirtualDub.Jobs!");
    }
    return list;
}

void write(const std::string& path, const Lines& list) {
    platform::AtomicFileWriter out(path);
    // Written a megabyte at a time: a long list joined whole would be a second copy of
    // it in memory during every commit.
    constexpr std::size_t chunk = std::size_t{1} << 20;
    std::string content;
    content.reserve(chunk + 4096);
    bool ok = out.isOpen();
    for (const auto* part : {&list.existing, &list.rest}) {
        for (const std::string& line : *part) {
            if (!ok) break;
            content.append(line).append(lineEnd);
            if (content.size() >= chunk) {
                ok = out.write(content);
                content.clear();
            }
        }
    }
    if (!ok || !out.write(content) || !out.commit()) {
        throw std::runtime_error(withReason(listUnwritable, out.lastError()));
    }
}

void checkWritable(const std::string& path) {
    // Creating the temporary file tests the folder and the target; the writer removes it.
    platform::AtomicFileWriter probe(path);
    if (!probe.isOpen()) throw std::runtime_error(withReason(listUnwritable, probe.lastError()));
}

void addJobs(const std::string& listPath, const std::vector<std::string>& prepared,
             int32_t prelines) {
    // A list or lines that cannot be used are refused before the lock file is made.
    Lines list = read(listPath);
    addPrepared(list, prepared, prelines);
    checkWritable(listPath);
    // Another writer may change the list until the lock is held: it is read again then.
    update(listPath, [&](Lines& locked) { addPrepared(locked, prepared, prelines); });
}

std::string lockPath(const std::string& path) {
    return path + ".lock";
}

void checkLockable(const std::string& path) {
    // A missing one is made by the first commit, in a folder already found writable: a
    // batch that fails before it leaves none behind.
    std::error_code missing;
    if (std::filesystem::symlink_status(lockPath(path), missing).type() ==
        std::filesystem::file_type::not_found) {
        return;
    }
    platform::FileLock lock(lockPath(path));
    if (!lock.open()) throw std::runtime_error(withReason(listUnwritable, lock.error()));
}

void update(const std::string& path, const std::function<void(Lines&)>& edit,
            const LockTimeout& timeout) {
    platform::FileLock lock(lockPath(path));
    takeLock(lock, path, timeout);
    removeStaleTemporaries(path);
    Lines list = read(path);
    edit(list);
    write(path, list);
}

void addPrepared(Lines& list, const std::vector<std::string>& prepared, int32_t prelines) {
    // A list that has its header gets only the jobs, as jobLines gives them.
    std::size_t first = 0;
    if (list.doneFound && prelines > 0) {
        first = std::min(prepared.size(), static_cast<std::size_t>(prelines));
    }
    const int32_t oldCount = updateJobCount(list.existing, 2);
    std::vector<std::string> added(prepared.begin() + static_cast<std::ptrdiff_t>(first),
                                   prepared.end());
    // The lines were made as a new list's first jobs; jobLines gives every line with a
    // job marker its number and the count line the new count, so the same rewriting
    // numbers them on from this list's count.
    int32_t jobNumber = oldCount;
    for (std::string& line : added) {
        if (isJobLine(line)) {
            jobNumber = wrappingAdd(jobNumber, 1);
            line = jobLine(jobNumber);
        } else if (contains(line, numJobsMarker)) {
            line = numJobsMarker + " " + formatInt(wrappingAdd(oldCount, 2));
        }
    }
    // Everything from the first end marker on is what the next clip replaces.
    const auto done = std::find_if(added.begin(), added.end(), [](const std::string& line) {
        return contains(line, doneMarker);
    });
    list.existing.insert(list.existing.end(), std::make_move_iterator(added.begin()),
                         std::make_move_iterator(done));
    list.rest.assign(std::make_move_iterator(done), std::make_move_iterator(added.end()));
    list.doneFound = !list.rest.empty();
}

std::vector<int32_t> queuedPlaces(const Lines& list, const std::string& path) {
    const std::string script = clipnames::clipBaseName(path) + ".avs";
    const std::string doubled = clipnames::doubleBackslashes(script);
    // A job runs from its "// $job" line to the next one, or to the end marker.
    std::vector<int32_t> places;
    int32_t place = 0;
    bool counted = false;
    for (const std::string& line : list.existing) {
        if (isJobLine(line)) {
            ++place;
            counted = false;
            continue;
        }
        if (place == 0 || counted) continue;
        if (namesFile(line, script) || namesFile(line, doubled)) {
            places.push_back(place);
            counted = true;
        }
    }
    return places;
}

std::vector<int32_t> jobNumbers(const Lines& list, const std::vector<int32_t>& places) {
    // The user knows a job by the number in its name; a job named otherwise by its place.
    std::vector<int32_t> numbers;
    int32_t place = 0;
    for (const std::string& line : list.existing) {
        if (!isJobLine(line)) continue;
        ++place;
        if (std::find(places.begin(), places.end(), place) == places.end()) continue;
        numbers.push_back(isNumberedJobLine(line) ? numberOfJobLine(line) : place);
    }
    return numbers;
}

namespace {

// The numbers of all the jobs of `list`, by place (from 1), as jobNumbers gives them.
std::vector<int32_t> jobNumbersByPlace(const Lines& list) {
    std::vector<int32_t> numbers;
    for (const std::string& line : list.existing) {
        if (!isJobLine(line)) continue;
        const int32_t place = static_cast<int32_t>(numbers.size()) + 1;
        numbers.push_back(isNumberedJobLine(line) ? numberOfJobLine(line) : place);
    }
    return numbers;
}

}  // namespace

void removeJobs(Lines& list, const std::vector<int32_t>& places,
                const std::vector<std::string>& templateLines, int32_t prelines) {
    // Each clip raised the count by 2 for the template's jobs; the jobs removed take back
    // their share, and the numbered jobs after them move down by as much, so the list
    // reads as if the removed clips had never been queued.
    int32_t jobsPerClip = 0;
    for (std::size_t i = static_cast<std::size_t>(std::max(prelines, 0)); i < templateLines.size();
         ++i) {
        if (isJobLine(templateLines[i])) ++jobsPerClip;
    }
    if (jobsPerClip == 0) jobsPerClip = 2;
    const auto countShare = [jobsPerClip](int64_t jobs) {
        return static_cast<int32_t>((jobs * 2 + jobsPerClip / 2) / jobsPerClip);
    };

    std::vector<int32_t> sorted = places;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> kept;
    kept.reserve(list.existing.size());
    int32_t place = 0;
    int64_t removedBefore = 0;
    bool dropping = false;
    for (std::string& line : list.existing) {
        if (isJobLine(line)) {
            ++place;
            dropping = std::binary_search(sorted.begin(), sorted.end(), place);
            if (dropping) {
                ++removedBefore;
            } else if (isNumberedJobLine(line) && removedBefore > 0) {
                line = jobLine(wrappingAdd(numberOfJobLine(line), -countShare(removedBefore)));
            }
        }
        if (!dropping) kept.push_back(std::move(line));
    }
    list.existing = std::move(kept);
    const int32_t share = countShare(static_cast<int64_t>(places.size()));
    for (std::string& line : list.existing) {
        const auto at = line.find(numJobsMarker);
        if (at == std::string::npos) continue;
        const long long count = std::strtoll(line.c_str() + at + numJobsMarker.size(), nullptr, 10);
        const int32_t clamped = static_cast<int32_t>(
            std::max<long long>(std::numeric_limits<int32_t>::min(),
                                std::min<long long>(count, std::numeric_limits<int32_t>::max())));
        line = numJobsMarker + " " + formatInt(wrappingAdd(clamped, -share));
        break;
    }
}

namespace {

// The two names under which the template writes the script of the clip at `path`.
std::array<std::string, 2> scriptNames(const std::string& path) {
    std::string script = clipnames::clipBaseName(path) + ".avs";
    std::string doubled = clipnames::doubleBackslashes(script);
    return {std::move(script), std::move(doubled)};
}

// Calls `found(key)` for each name of `names` that `line` names as a whole (namesFile), in
// one look at the line. Every name ends in ".avs", so a name can only end where ".avs" is
// followed by a delimiter or the line's end, and only start at the line's start or after a
// delimiter: those few candidates are looked up instead of searching for every name.
template <typename Found>
void namedScripts(const std::string& line,
                  const std::unordered_map<std::string, std::size_t>& names, Found&& found) {
    static const std::string suffix = ".avs";
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (delimitsName(line[i])) {
            starts.push_back(i + 1);
            continue;
        }
        const std::size_t end = i + 1;
        if (end < suffix.size() || line.compare(end - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        if (end != line.size() && !delimitsName(line[end])) continue;
        for (const std::size_t start : starts) {
            if (start + suffix.size() > end) break;
            const auto name = names.find(line.substr(start, end - start));
            if (name != names.end()) found(name->second);
        }
    }
}

// The places of the jobs of `existing` (from 1) whose lines name each key's scripts
// (by `names`, name to key), as queuedPlaces gives them for one clip.
std::vector<std::vector<int32_t>> placesByKey(
    const std::vector<std::string>& existing,
    const std::unordered_map<std::string, std::size_t>& names, std::size_t keys) {
    std::vector<std::vector<int32_t>> places(keys);
    int32_t place = 0;
    for (const std::string& line : existing) {
        if (isJobLine(line)) {
            ++place;
            continue;
        }
        if (place == 0) continue;
        namedScripts(line, names, [&](std::size_t key) {
            if (places[key].empty() || places[key].back() != place) places[key].push_back(place);
        });
    }
    return places;
}

// The jobs of one clip of the template (its job lines after the header).
int32_t templateJobsPerClip(const std::vector<std::string>& templateLines, int32_t prelines) {
    int32_t jobs = 0;
    for (std::size_t i = static_cast<std::size_t>(std::max(prelines, 0)); i < templateLines.size();
         ++i) {
        if (isJobLine(templateLines[i])) ++jobs;
    }
    return jobs == 0 ? 2 : jobs;
}

}  // namespace

std::vector<std::vector<int32_t>> addClips(Lines& list, const std::vector<ClipJobs>& clips,
                                           bool replace,
                                           const std::vector<std::string>& templateLines,
                                           int32_t prelines) {
    std::vector<std::vector<int32_t>> queued(clips.size());
    // Clip by clip, each looking at the list as the clips before it left it.
    const auto oneByOne = [&] {
        for (std::size_t i = 0; i < clips.size(); ++i) {
            const std::vector<int32_t> places = queuedPlaces(list, clips[i].path);
            if (!places.empty()) {
                if (replace) {
                    removeJobs(list, places, templateLines, prelines);
                } else {
                    queued[i] = jobNumbers(list, places);
                }
            }
            addPrepared(list, clips[i].prepared, prelines);
        }
        return queued;
    };
    std::unordered_map<std::string, std::size_t> names;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        for (std::string& name : scriptNames(clips[i].path)) {
            // Two clips with one script: the second finds the first's new jobs.
            const auto added = names.emplace(std::move(name), i);
            if (!added.second && added.first->second != i) return oneByOne();
        }
    }
    // Jobs added for one clip that name another clip's script would be found by that
    // clip's turn; so would a removal whose renumbering is not the sum of its parts (a
    // template of other than two jobs a clip, whose share of the count is rounded).
    bool crossed = false;
    for (std::size_t i = 0; i < clips.size() && !crossed; ++i) {
        for (const std::string& line : clips[i].prepared) {
            namedScripts(line, names, [&](std::size_t key) { crossed = crossed || key != i; });
        }
    }
    if (crossed || (replace && templateJobsPerClip(templateLines, prelines) != 2))
        return oneByOne();

    // Nothing a clip adds changes what the others find, so the list before them all
    // answers for each: removing all their jobs at once numbers the rest as removing them
    // clip by clip does, and the added jobs follow in the same order.
    const std::vector<std::vector<int32_t>> places =
        placesByKey(list.existing, names, clips.size());
    if (replace) {
        std::vector<int32_t> all;
        for (const std::vector<int32_t>& clipPlaces : places)
            all.insert(all.end(), clipPlaces.begin(), clipPlaces.end());
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        if (!all.empty()) removeJobs(list, all, templateLines, prelines);
    } else {
        std::vector<int32_t> numbers;  // by place, from 1
        bool numbered = false;
        for (std::size_t i = 0; i < clips.size(); ++i) {
            if (places[i].empty()) continue;
            if (!numbered) {
                numbers = jobNumbersByPlace(list);
                numbered = true;
            }
            for (const int32_t place : places[i]) queued[i].push_back(numbers[place - 1]);
        }
    }
    for (const ClipJobs& clip : clips) addPrepared(list, clip.prepared, prelines);
    return queued;
}

namespace {

std::vector<QueuedClip> queuedClipsOneByOne(const Lines& list,
                                            const std::vector<std::string>& paths) {
    std::vector<QueuedClip> queued;
    for (const std::string& path : paths) {
        // The jobs name the clip as the batch writes them: by its absolute path.
        const std::vector<int32_t> places = queuedPlaces(list, platform::absolutePath(path));
        if (!places.empty()) queued.push_back({path, jobNumbers(list, places)});
    }
    return queued;
}

}  // namespace

std::vector<QueuedClip> queuedClips(const std::string& listPath,
                                    const std::vector<std::string>& paths) {
    const Lines list = read(listPath);
    // One look at the list for all the paths; a path given twice is found twice.
    std::unordered_map<std::string, std::size_t> scripts;  // a clip's script to its key
    std::unordered_map<std::string, std::size_t> names;    // either of its names to its key
    std::vector<std::size_t> keyOf(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The jobs name the clip as the batch writes them: by its absolute path.
        std::array<std::string, 2> both = scriptNames(platform::absolutePath(paths[i]));
        const auto script = scripts.emplace(both[0], scripts.size());
        keyOf[i] = script.first->second;
        if (!script.second) continue;
        for (std::string& name : both) {
            const auto added = names.emplace(std::move(name), keyOf[i]);
            // One clip's doubled name another's plain one: looked for clip by clip.
            if (!added.second && added.first->second != keyOf[i])
                return queuedClipsOneByOne(list, paths);
        }
    }
    const std::size_t keys = scripts.size();
    const std::vector<std::vector<int32_t>> places = placesByKey(list.existing, names, keys);
    std::vector<int32_t> numbers;
    std::vector<QueuedClip> queued;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::vector<int32_t>& clipPlaces = places[keyOf[i]];
        if (clipPlaces.empty()) continue;
        if (numbers.empty()) numbers = jobNumbersByPlace(list);
        QueuedClip clip{paths[i], {}};
        for (const int32_t place : clipPlaces) clip.jobs.push_back(numbers[place - 1]);
        queued.push_back(std::move(clip));
    }
    return queued;
}

std::string queuedWarning(const std::vector<int32_t>& jobs) {
    std::string numbers;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (i > 0) numbers += i + 1 == jobs.size() ? " and " : ", ";
        numbers += formatInt(jobs[i]);
    }
    return "already queued in VirtualDub.jobs (" +
           std::string(jobs.size() == 1 ? "job " : "jobs ") + numbers + ")";
}

}  // namespace joblist
