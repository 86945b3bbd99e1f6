#pragma once
// The question a batch asks when clips of the list are queued in the job list already:
// replace their jobs, add the new jobs beside them, or do nothing. Escape and the close
// box answer Cancel. The clips are listed in a field of a fixed height that scrolls, so
// the window keeps its size whatever the number of clips.

#include <wx/dialog.h>

#include <string>
#include <vector>

#include "engine/writers/JobList.h"

class wxTextCtrl;

namespace ui {

class QueuedQuestion : public wxDialog {
public:
    enum Answer { Replace, AddAgain, Cancel };

    // The ids of the two buttons besides wxID_CANCEL.
    static constexpr int idReplace = wxID_HIGHEST + 300;
    static constexpr int idAddAgain = wxID_HIGHEST + 301;

    QueuedQuestion(wxWindow* parent, const std::vector<QueuedClip>& queued);

    // Shows the question modally and returns the answer.
    Answer ask();

    // "2 clips of the list are already queued in VirtualDub.jobs:".
    static std::string headline(std::size_t count);
    // One line per clip: "clip.d2v: jobs 1 and 5   (/its/folder)".
    static std::string clipLines(const std::vector<QueuedClip>& queued);

private:
    wxTextCtrl* m_clips;
};

}  // namespace ui
