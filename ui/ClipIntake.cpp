/*
 * Turns videos and DVDs into .d2v files and hands the results to the m_addAsDropped callback.
 * indexVideos and indexDiscs only fill two queues, m_waiting and m_discs, and schedule() posts one
 * call of runWaiting, which empties them on the toolkit's thread. There openDisc turns a disc into
 * one job per chosen title, and run() carries out one job at a time on a worker thread while a
 * progress dialog is kept alive. The flags m_scheduled and m_running keep a second pass from
 * starting beside the first.
 */
#include "ui/ClipIntake.h"

#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/progdlg.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "ui/MessageBox.h"
#include "ui/TitleChooser.h"
#include "ui/WxText.h"

namespace fs = std::filesystem;

namespace ui {
namespace {

// In lower case and without the dot: isVideoPath lowers only the path before comparing, and
// chooserWildcard builds its patterns from the same list.
const char* const videoSuffixes[] = {"vob", "mpg", "mpeg", "m2v", "ts"};

// Works byte by byte, so the length and all positions stay as they were. The lambda takes an
// unsigned char because std::tolower is undefined for negative values.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "VTS_01_3.VOB" in any letter case: the title set "01" and the part 3. DVDs name a title
// set's files this way; part 0 is its menu, parts 1 to 9 its title, split at about 1 GB.
bool titlePart(const std::string& name, std::string& titleSet, int& part) {
    const std::string lower = lowerCase(name);
    // 12 is 4 for "vts_", 2 for the title set, 1 for '_', 1 for the part and 4 for ".vob". With
    // the length settled first, the fixed positions can be read without further checks.
    if (lower.size() != 12 || lower.compare(0, 4, "vts_") != 0 || lower[6] != '_' ||
        lower.compare(8, 4, ".vob") != 0) {
        return false;
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!digit(lower[4]) || !digit(lower[5]) || !digit(lower[7])) return false;
    // The outputs are set only on success; after a false return they keep what the caller put in.
    titleSet = lower.substr(4, 2);
    part = lower[7] - '0';
    return true;
}

// The file chooser's pattern for a name in any letter case. GTK's chooser matches its
// patterns with letter case, the other platforms' choosers without.
wxString anyCaseName(const char* name) {
    wxString pattern;
#ifdef __WXGTK__
    // Letters become a pair in brackets and the rest stays: "iso" gives "[iI][sS][oO]", while the
    // '_' and '.' of "video_ts.ifo" are copied as they are.
    for (const char* c = name; *c != '\0'; ++c) {
        if (std::isalpha(static_cast<unsigned char>(*c))) {
            pattern << '[' << static_cast<char>(std::tolower(static_cast<unsigned char>(*c)))
                    << static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) << ']';
        } else {
            pattern << *c;
        }
    }
#else
    pattern << name;
#endif
    return pattern;
}

// The same for a suffix: "*.<suffix>".
wxString anyCasePattern(const char* suffix) {
    return "*." + anyCaseName(suffix);
}

// Thrown from the indexer's progress callback to end an indexing the user cancelled; the
// indexer writes its file only after the last callback, so nothing is left behind.
struct IndexingCancelled {};

// What the worker thread and the toolkit's thread share while one .d2v is made.
struct IndexingState {
    // These four are atomic because both threads use them while the worker runs: the worker
    // reports through three of them, and `cancel` carries the user's wish the other way.
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> total{0};
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    // Written by the worker before `finished`, read after the join.
    std::string written;
    // Empty means no failure, so the worker must put some text here even for an exception without
    // a message.
    std::string error;
    // Differs from `cancel`, which is only the request: this is set when the indexer really
    // stopped because of it. An indexing that ends before it sees the request counts as done.
    bool cancelled = false;
};

// What a job reads, for messages: its files, or "title 2 of HOLIDAY".
std::string describe(const IndexJob& job);

std::string joined(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) {
        if (!text.empty()) text += ", ";
        text += path;
    }
    return text;
}

// A title above 0 marks a job that openDisc made; other jobs are named by their files.
std::string describe(const IndexJob& job) {
    if (job.title > 0) return "title " + std::to_string(job.title) + " of " + job.discName;
    return joined(job.inputs);
}

// Whether a file can be made in `folder`: tried, as permissions alone do not tell a
// read-only medium.
bool canWriteIn(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return false;
    // The random number keeps the probe from truncating a file that is already there.
    const fs::path probe = folder / (".tavelkin-probe-" + std::to_string(std::random_device()()));
    {
        // The inner block closes the stream before the removal, since Windows does not delete a
        // file that is held open this way.
        std::ofstream out(probe, std::ios::binary);
        if (!out) return false;
    }
    fs::remove(probe, error);
    return true;
}

}  // namespace

// The VIDEO_TS.IFO file stands for its whole folder and is recognised by name alone; the indexer
// judges the other paths.
bool isDiscPath(const std::string& path) {
    if (lowerCase(fs::path(path).filename().string()) == "video_ts.ifo") return true;
    return indexer::looksLikeDisc(path);
}

// "/dvd/VIDEO_TS/VIDEO_TS.IFO" gives "/dvd/VIDEO_TS"; a path with another file name comes back
// unchanged.
std::string discOf(const std::string& path) {
    if (lowerCase(fs::path(path).filename().string()) == "video_ts.ifo")
        return fs::path(path).parent_path().string();
    return path;
}

// Picks the folder for a disc's .d2v files: the one that holds the disc, or the current folder if
// no file can be made there. Both "/films/HOLIDAY/VIDEO_TS" and "/films/HOLIDAY.iso" lead to
// "/films".
std::string titleFolder(const std::string& disc) {
    fs::path root = fs::absolute(disc).lexically_normal();
    // A trailing separator leaves an empty last element, and parent_path would then only strip the
    // separator instead of going up a folder.
    if (root.filename().empty()) root = root.parent_path();
    std::error_code error;
    if (fs::is_directory(root, error) && lowerCase(root.filename().string()) == "video_ts")
        root = root.parent_path();
    const fs::path beside = root.parent_path();
    if (canWriteIn(beside)) return beside.string();
    return fs::current_path(error).string();
}

bool isVideoPath(const std::string& path) {
    const std::string lower = lowerCase(path);
    for (const char* suffix : videoSuffixes) {
        // The dot is part of the comparison, so a file called "parts" does not pass for a .ts
        // file. The size test comes first because the subtraction below would wrap for a shorter
        // path.
        const std::string ending = std::string(".") + suffix;
        if (lower.size() >= ending.size() &&
            lower.compare(lower.size() - ending.size(), ending.size(), ending) == 0) {
            return true;
        }
    }
    return false;
}

// Makes one job per video, except that the parts of a DVD title in one folder share a job.
// VTS_01_2.VOB, film.mpg and VTS_01_1.VOB give two jobs: the title with part 1 before part 2, then
// the film. Jobs stand in the order in which their first path came.
std::vector<IndexJob> groupVideos(const std::vector<std::string>& videos) {
    std::vector<IndexJob> jobs;
    // A title's job, by its folder and title set, as an index into `jobs`; its parts are
    // put in order once all paths are in.
    std::map<std::pair<std::string, std::string>, size_t> titles;
    std::map<size_t, std::vector<std::pair<int, std::string>>> titleParts;
    std::set<std::string> seen;
    for (const std::string& path : videos) {
        // Drops exact repeats only; two spellings of the same file remain two entries.
        if (!seen.insert(path).second) continue;
        const fs::path file(path);
        std::string titleSet;
        int part = 0;
        // A menu, part 0, does not join its title and gets a job of its own.
        if (titlePart(file.filename().string(), titleSet, part) && part > 0) {
            const auto key = std::make_pair(file.parent_path().string(), titleSet);
            const auto found = titles.find(key);
            if (found != titles.end()) {
                titleParts[found->second].emplace_back(part, path);
                continue;
            }
            // jobs.size() is the index that the job pushed below will get, so both entries must be
            // made before the push.
            titles.emplace(key, jobs.size());
            titleParts[jobs.size()].emplace_back(part, path);
        }
        IndexJob job;
        job.inputs = {path};
        jobs.push_back(std::move(job));
    }
    for (auto& [index, parts] : titleParts) {
        // Stable, so that parts with equal numbers, such as names differing only in letter case,
        // keep the order they were given in.
        std::stable_sort(parts.begin(), parts.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        jobs[index].inputs.clear();
        for (const auto& part : parts) jobs[index].inputs.push_back(part.second);
    }
    // Comes after the sorting because the name is derived from the first input, which for a title
    // is now its lowest part in the list, whatever order the files were picked in.
    for (IndexJob& job : jobs) job.output = indexer::defaultOutputPath(job.inputs.front());
    return jobs;
}

// The toolkit expects description and pattern in turn, separated by '|', with ';' between the
// patterns of one entry. videoNames holds the readable "*.vob *.mpg" for the description, as the
// patterns themselves may contain bracket pairs.
wxString chooserWildcard() {
    wxString clips = anyCasePattern("d2v");
    wxString videos;
    wxString videoNames;
    for (const char* suffix : videoSuffixes) {
        if (!videos.empty()) {
            videos << ';';
            videoNames << ' ';
        }
        videos << anyCasePattern(suffix);
        videoNames << "*." << suffix;
    }
    // A disc in a folder is chosen by its VIDEO_TS.IFO.
    const wxString discs = anyCasePattern("iso") + ";" + anyCaseName("video_ts.ifo");
    return "Clips, MPEG video and DVDs|" + clips + ";" + videos + ";" + discs + "|Clips (*.d2v)|" +
           clips + "|MPEG video (" + videoNames + ")|" + videos + "|DVD (VIDEO_TS.IFO, *.iso)|" +
           discs;
}

ClipIntake::ClipIntake(wxWindow* owner, AddAsDropped addAsDropped)
    : m_owner(owner), m_addAsDropped(std::move(addAsDropped)) {
    // Qualified, because inside the class the plain name means the member that is being set. This
    // member and the two below are function objects, so they can be replaced after construction.
    chooseTitles = ui::chooseTitles;
    writeTitle = [](const std::string& disc, const indexer::TitleChoice& choice,
                    const std::string& output, const indexer::ProgressFunction& progress) {
        // Opened again on the worker thread: a disc reader serves one thread.
        indexer::Disc opened(disc);
        d2v::Project project;
        std::vector<std::string> warnings;
        return indexer::writeTitleIndex(opened, choice, output, false, project, warnings, progress);
    };
    // Captures `this` for m_lastFolder, so the function is valid only as long as this object. A
    // cancelled chooser returns an empty list and leaves the remembered folder as it was.
    chooseFiles = [this](wxWindow* parent) {
        wxFileDialog chooser(parent, "Add clips", m_lastFolder, wxEmptyString, chooserWildcard(),
                             wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
        std::vector<wxString> chosen;
        if (chooser.ShowModal() != wxID_OK) return chosen;
        m_lastFolder = chooser.GetDirectory();
        wxArrayString paths;
        chooser.GetPaths(paths);
        chosen.assign(paths.begin(), paths.end());
        return chosen;
    };
}

void ClipIntake::chooseAndAdd() {
    if (!chooseFiles) return;
    const std::vector<wxString> paths = chooseFiles(m_owner);
    if (!paths.empty()) m_addAsDropped(paths);
}

// A name that cannot be passed on is reported and skipped, and the remaining videos go on.
// Grouping covers one call only, so parts of a title that arrive in two calls become two jobs.
void ClipIntake::indexVideos(const std::vector<wxString>& videos) {
    std::vector<std::string> paths;
    for (const wxString& video : videos) {
        std::string path = toStd(video);
        if (!passesAsFileName(video)) {
            showMessage(
                "Could not index " + video + "! (its name cannot be passed on as a file name)",
                errorCaption, wxOK | wxICON_ERROR);
            continue;
        }
        paths.push_back(std::move(path));
    }
    for (IndexJob& job : groupVideos(paths)) {
        // Copied when the job is queued, so a later change of the setting does not affect jobs
        // already waiting.
        job.fieldOperation = fieldOperation;
        m_waiting.push_back(std::move(job));
    }
    schedule();
}

void ClipIntake::indexDiscs(const std::vector<wxString>& discs) {
    for (const wxString& disc : discs) {
        std::string path = toStd(disc);
        if (path.empty()) {
            showMessage(
                "Could not read " + disc + "! (its name cannot be passed on as a file name)",
                errorCaption, wxOK | wxICON_ERROR);
            continue;
        }
        m_discs.push_back(discOf(path));
    }
    schedule();
}

void ClipIntake::schedule() {
    // A running pass finds new entries by itself, as its loop looks at both queues again after
    // each job, and a posted call that has not run yet will find them too.
    if (m_running || m_scheduled || (m_waiting.empty() && m_discs.empty())) return;
    m_scheduled = true;
    // CallAfter lets the current event handler return first, so the dialogs do not open inside it.
    m_owner->CallAfter([this] {
        // Cleared before the pass, during which m_running takes over; left set, it would block
        // every later schedule().
        m_scheduled = false;
        runWaiting();
    });
}

// Reads the titles, asks which ones to index and queues a job for each. Jobs carry the disc's path
// and not the open reader, because the worker opens the disc itself. Choosing no title queues
// nothing.
void ClipIntake::openDisc(const std::string& path) {
    std::vector<int> chosen;
    std::string name;
    try {
        const indexer::Disc disc(path);
        if (disc.titles().empty()) {
            showError("Could not index " + path + "! (the disc has no titles)");
            return;
        }
        chosen = chooseTitles ? chooseTitles(m_owner, disc) : std::vector<int>{};
        name = disc.name();
        // Inside the try block because the filesystem calls in it can throw, which is then
        // reported like a disc that cannot be read.
        const std::string folder = titleFolder(path);
        for (int title : chosen) {
            IndexJob job;
            job.inputs = {path};
            job.output = (fs::path(folder) / indexer::titleOutputName(disc, title)).string();
            job.title = title;
            job.discName = path;
            job.fieldOperation = fieldOperation;
            m_waiting.push_back(std::move(job));
        }
    } catch (const std::exception& failure) {
        showError("Could not read " + path + "! (" + failure.what() + ")");
    }
}

void ClipIntake::runWaiting() {
    if (m_running) return;
    m_running = true;
    // Clears the flag on every way out, also when an exception leaves the loop; otherwise no later
    // pass could start.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_running};
    // Discs go first, so the questions about titles for the discs already waiting are asked before
    // the next long indexing starts.
    while (!m_waiting.empty() || !m_discs.empty()) {
        if (!m_discs.empty()) {
            // Taken off the queue before openDisc runs, since events handled during its dialog may
            // add further discs.
            const std::string disc = std::move(m_discs.front());
            m_discs.pop_front();
            openDisc(disc);
            continue;
        }
        const IndexJob job = std::move(m_waiting.front());
        m_waiting.pop_front();
        // Cancelling one job gives up everything that waits, discs included; a failed job does
        // not.
        if (!run(job)) {
            m_waiting.clear();
            m_discs.clear();
        }
    }
}

// Returns false only if the user cancelled. A failure is shown and returns true, so the queue goes
// on, and so does keeping an existing file.
bool ClipIntake::run(const IndexJob& job) {
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone also counts as
    // existing and leads to the question.
    if (fs::exists(fs::symlink_status(job.output, error))) {
        const wxString question = toWx(job.output) + " already exists.\n\nIndex " +
                                  toWx(describe(job)) +
                                  " again and replace it? No adds the existing file.";
        if (showMessage(question, "Tavelkin", wxYES_NO | wxICON_QUESTION) != wxYES) {
            m_addAsDropped({toWx(job.output)});
            return true;
        }
    }

    auto state = std::make_shared<IndexingState>();
    indexer::Options options;
    options.inputs = job.inputs;
    options.output = job.output;
    options.fieldOperation = job.fieldOperation;
    // Runs on the worker thread. The exception is the way to stop the indexer: it unwinds through
    // it to the handler in the thread function. The shared pointer in the capture keeps the state
    // alive as long as the callback exists.
    options.progress = [state](uint64_t done, uint64_t total) {
        state->done = done;
        state->total = total;
        if (state->cancel) throw IndexingCancelled{};
    };

    const wxString message =
        job.title > 0
            ? "Indexing title " + wxString::Format("%d", job.title) + " of " +
                  toWx(fs::path(job.inputs.front()).filename().string()) + "\ninto " +
                  toWx(job.output)
            : "Indexing " + toWx(fs::path(job.inputs.front()).filename().string()) +
                  (job.inputs.size() > 1 ? wxString::Format(" and %zu more", job.inputs.size() - 1)
                                         : wxString()) +
                  "\ninto " + toWx(job.output);
    constexpr int range = 1000;
    // The progress dialog draws itself and takes its Cancel button's clicks by yielding
    // to the active event loop; a handler run before the main loop starts has none, so it
    // gets one of its own.
    std::unique_ptr<wxGUIEventLoop> ownLoop;
    // Declared after ownLoop and so destroyed before it: the activator puts back the previously
    // active loop while its own still exists. Both outlive the dialog, which is declared later.
    std::unique_ptr<wxEventLoopActivator> activation;
    if (wxEventLoopBase::GetActive() == nullptr) {
        ownLoop = std::make_unique<wxGUIEventLoop>();
        activation = std::make_unique<wxEventLoopActivator>(ownLoop.get());
    }

    wxProgressDialog progress(
        "Indexing", message, range, m_owner,
        wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_ELAPSED_TIME | wxPD_REMAINING_TIME);

    std::thread worker;
    try {
        std::function<std::string()> write;
        // `write` holds copies of the job, the options and the writer function, so the worker does
        // not reach into this object.
        if (job.title > 0)
            write = [writeTitle = writeTitle, job, progress = options.progress] {
                indexer::TitleChoice choice;
                choice.title = job.title;
                choice.fieldOperation = job.fieldOperation;
                return writeTitle(job.inputs.front(), choice, job.output, progress);
            };
        else
            write = [writeIndex = writeIndex, options] { return writeIndex(options); };
        // No exception may leave a thread function, as that would end the program; hence the final
        // catch-all. `finished` is set after the handlers, on success and failure alike, because
        // the waiting loop ends only on it.
        worker = std::thread([state, write] {
            try {
                state->written = write();
            } catch (const IndexingCancelled&) {
                state->cancelled = true;
            } catch (const std::exception& failure) {
                state->error = failure.what();
                if (state->error.empty()) state->error = "unknown error";
            } catch (...) {
                state->error = "unknown error";
            }
            state->finished = true;
        });
    } catch (const std::system_error& failure) {
        // Reached when no thread could be started. `worker` then holds no thread, so it can be
        // destroyed without a join.
        showError("Could not index " + describe(job) + " into " + job.output + "! (" +
                  failure.what() + ")");
        return true;
    }
    // Polls instead of joining at once, because the dialog has to be updated from this thread.
    // With 512 of 2048 done the value is 250; until the first report the total is 0 and the value
    // stays 0.
    while (!state->finished) {
        const uint64_t total = state->total;
        // The full range would turn the dialog into a finished one that waits for a click.
        const int value = total == 0
                              ? 0
                              : static_cast<int>(std::min<uint64_t>(
                                    range - 1, state->done * static_cast<uint64_t>(range) / total));
        // Only records the request. The loop goes on until the worker has ended, which happens at
        // its next progress report or when it is done.
        if (!progress.Update(value)) state->cancel = true;
        if (afterProgressUpdate) afterProgressUpdate(&progress);
        wxMilliSleep(30);
    }
    // Needed on each path that started the thread: destroying a std::thread that is still joinable
    // ends the program.
    worker.join();

    if (state->cancelled) return false;
    if (!state->error.empty()) {
        showError("Could not index " + describe(job) + " into " + job.output + "! (" +
                  state->error + ")");
        return true;
    }
    // Adds the path that the writer returned, which need not be spelled like job.output.
    m_addAsDropped({toWx(state->written)});
    return true;
}

}  // namespace ui
