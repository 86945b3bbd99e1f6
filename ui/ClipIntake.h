#pragma once
// The ways clips reach the dialog's list besides a .d2v drop: the file chooser, and MPEG
// video files (dropped or chosen) that are indexed into a .d2v first.
//
// Grouping of video files into .d2v files, for the paths of one drop or one choice:
// - the VOBs of one DVD title (VTS_nn_1.VOB ... VTS_nn_9.VOB, any letter case, the same
//   nn in the same folder) are read as one stream, in the order of their part number,
//   into one .d2v beside the first part (VTS_nn_1.d2v);
// - a title set's menu (VTS_nn_0.VOB) and every other video file become a .d2v each,
//   beside it and named after it;
// - the .d2v files are made in the order of their first file in the drop.
//
// A disc (a VIDEO_TS folder, the folder holding it, its VIDEO_TS.IFO or an .iso image)
// opens the title chooser; each title ticked there becomes a .d2v beside the disc
// (<disc name>_tNN.d2v), or in the working folder when the disc's folder cannot be
// written, made as video files are.

#include <wx/string.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "indexer/Disc.h"
#include "indexer/Indexer.h"

class wxWindow;

namespace ui {

// True for the suffixes of MPEG video the indexer reads (.vob .mpg .mpeg .m2v .ts), in
// any letter case.
bool isVideoPath(const std::string& path);

// One .d2v to write: the inputs, read as one stream, and the .d2v's path; or with a
// title, that title of the disc that is the one input.
struct IndexJob {
    std::vector<std::string> inputs;
    std::string output;
    int title = 0;
    std::string discName;  // for messages
    indexer::FieldOperationChoice fieldOperation = indexer::FieldOperationChoice::Honour;
};

// True for what the title chooser opens: a disc (see indexer::looksLikeDisc) or a
// VIDEO_TS.IFO file, which stands for its folder.
bool isDiscPath(const std::string& path);
// The disc a path given for one stands for: a VIDEO_TS.IFO file's folder, else the path.
std::string discOf(const std::string& path);
// Where the .d2v files of a disc's titles go: the folder that holds the disc (the folder
// holding VIDEO_TS, or the image), or the working folder when that cannot be written.
std::string titleFolder(const std::string& disc);

// The video paths of one drop or choice grouped as described above. A path given twice
// counts once.
std::vector<IndexJob> groupVideos(const std::vector<std::string>& videos);

// The chooser's wildcard: .d2v files and the video files, in any letter case.
wxString chooserWildcard();

class ClipIntake {
public:
    // Hands paths to the list as one drop does (its rules for duplicates and kinds).
    using AddAsDropped = std::function<void(const std::vector<wxString>& paths)>;
    // Shows the toolkit's file chooser; returns the chosen paths, none when cancelled.
    using ChooseFiles = std::function<std::vector<wxString>(wxWindow* parent)>;
    // Writes one .d2v; indexer::writeIndex, or a stand-in in tests.
    using WriteIndex = std::function<std::string(const indexer::Options& options)>;
    // Shows the title chooser for a disc; returns the chosen titles, none when cancelled.
    using ChooseTitles = std::function<std::vector<int>(wxWindow* parent, const indexer::Disc&)>;
    // Writes the .d2v of one title of the disc at `disc`; returns the path written.
    using WriteTitle = std::function<std::string(
        const std::string& disc, const indexer::TitleChoice& choice, const std::string& output,
        const indexer::ProgressFunction& progress)>;

    // `owner` is the dialog: the parent of the chooser and the progress dialog, and the
    // window whose event queue runs the indexing after the drop has been delivered.
    ClipIntake(wxWindow* owner, AddAsDropped addAsDropped);

    // Opens the chooser and hands the chosen paths to the list as a drop.
    void chooseAndAdd();

    // Queues the .d2v files to be made from the video paths of one drop or choice. They
    // are made once the toolkit is back in its event loop (a drop must be finished
    // before a modal progress dialog runs), one after another, each on a worker thread
    // under a progress dialog with a Cancel button. Each finished .d2v is handed to the
    // list. A .d2v that exists already is replaced only when the user says so; otherwise
    // the existing one is listed. Cancel ends the indexing under way, leaves no file and
    // drops the ones still waiting. A failure is shown in the error box naming the files
    // and the reason; the ones after it are still made.
    void indexVideos(const std::vector<wxString>& videos);

    // Queues discs of one drop or choice: once the toolkit is back in its event loop, each
    // is opened and shows the title chooser, and the chosen titles are made as videos are.
    // A disc that cannot be read is shown in the error box with the reason.
    void indexDiscs(const std::vector<wxString>& discs);

    // True while .d2v files are made or waiting to be made.
    bool busy() const { return m_running || !m_waiting.empty() || !m_discs.empty(); }

    ChooseFiles chooseFiles;
    WriteIndex writeIndex = indexer::writeIndex;
    ChooseTitles chooseTitles;
    WriteTitle writeTitle;
    // The Field_Operation of the .d2v files queued from now on (Index-Field-Operation).
    indexer::FieldOperationChoice fieldOperation = indexer::FieldOperationChoice::Honour;
    // Called on the toolkit's thread after each update of the progress dialog, which it
    // is given; tests press its buttons from here.
    std::function<void(wxWindow* progressDialog)> afterProgressUpdate;

private:
    void schedule();
    void runWaiting();
    // Opens a disc and queues the titles chosen for it.
    void openDisc(const std::string& disc);
    // Makes one .d2v. False when the user cancelled.
    bool run(const IndexJob& job);

    wxWindow* m_owner;
    AddAsDropped m_addAsDropped;
    std::deque<IndexJob> m_waiting;
    std::deque<std::string> m_discs;
    bool m_running = false;
    bool m_scheduled = false;
    // The folder the chooser showed last, where it opens next time.
    wxString m_lastFolder;
};

}  // namespace ui
