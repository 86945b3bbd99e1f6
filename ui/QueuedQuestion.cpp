/*
 * Asks in a modal dialog what to do about clips that already have queued jobs, and reports the
 * choice as one of three answers. Two text builders turn the queued clips into a headline and a
 * list with one line per clip, and the constructor puts both above the buttons. The two action
 * buttons end the modal loop with their own ids, which ask() translates into an Answer.
 */
#include "ui/QueuedQuestion.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "ui/WxText.h"

namespace ui {
namespace {

// The clips' field shows this many lines and scrolls for more.
constexpr int visibleClipLines = 8;
// Wide enough for a path of a usual depth on one line.
constexpr int clipFieldWidth = 560;
constexpr int border = 8;

}  // namespace

// Only a count of 1 takes the singular; 0 would read "0 clips of the list are".
std::string QueuedQuestion::headline(std::size_t count) {
    return std::to_string(count) +
           (count == 1 ? " clip of the list is" : " clips of the list are") +
           " already queued in VirtualDub.jobs:";
}

// A clip at "D:/tapes/a.avi" with jobs 3, 5 and 9 gives "a.avi: jobs 3, 5 and 9   (D:/tapes)". A
// path without a separator is shown whole, with no folder after it.
std::string QueuedQuestion::clipLines(const std::vector<QueuedClip>& queued) {
    std::string lines;
    for (const QueuedClip& clip : queued) {
        // The file name first, as in the list: a long folder must not hide it.
        const auto slash = clip.path.find_last_of("/\\");
        const std::string name =
            slash == std::string::npos ? clip.path : clip.path.substr(slash + 1);
        std::string jobs;
        for (std::size_t i = 0; i < clip.jobs.size(); ++i) {
            // The last number is joined with " and ", earlier ones with a comma, so two jobs read
            // "3 and 5".
            if (i > 0) jobs += i + 1 == clip.jobs.size() ? " and " : ", ";
            jobs += std::to_string(clip.jobs[i]);
        }
        // The break goes before each line but the first, so the text has no empty last line.
        if (!lines.empty()) lines += "\n";
        lines += name + ": " + (clip.jobs.size() == 1 ? "job " : "jobs ") + jobs;
        if (slash != std::string::npos) lines += "   (" + clip.path.substr(0, slash) + ")";
    }
    return lines;
}

QueuedQuestion::QueuedQuestion(wxWindow* parent, const std::vector<QueuedClip>& queued)
    : wxDialog(parent, wxID_ANY, "Already queued", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "queuedQuestion") {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_ANY, toWx(headline(queued.size()))), 0, wxALL, border);

    m_clips =
        new wxTextCtrl(this, wxID_ANY, toWx(clipLines(queued)), wxDefaultPosition, wxDefaultSize,
                       wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxHSCROLL,
                       wxDefaultValidator, "queuedClips");
    // A fixed height: a long list scrolls inside the field instead of growing the window
    // past the screen.
    m_clips->SetMinSize(
        wxSize(FromDIP(clipFieldWidth), m_clips->GetCharHeight() * visibleClipLines + FromDIP(12)));
    // Proportion 1 gives this field any spare height; the texts and the button row keep theirs.
    top->Add(m_clips, 1, wxEXPAND | wxLEFT | wxRIGHT, border);

    top->Add(new wxStaticText(this, wxID_ANY,
                              "Replace their jobs with the new ones, or add the new jobs "
                              "beside them?"),
             0, wxALL, border);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* replace = new wxButton(this, idReplace, "&Replace their jobs", wxDefaultPosition,
                                 wxDefaultSize, 0, wxDefaultValidator, "replace");
    auto* addAgain = new wxButton(this, idAddAgain, "&Add them again", wxDefaultPosition,
                                  wxDefaultSize, 0, wxDefaultValidator, "addAgain");
    auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel", wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "cancel");
    buttons->Add(replace, 0, wxRIGHT, border);
    buttons->Add(addAgain, 0, wxRIGHT, border);
    // The spacer takes the free width and pushes Cancel to the right edge, away from the two
    // actions.
    buttons->AddStretchSpacer(1);
    buttons->Add(cancel, 0);
    top->Add(buttons, 0, wxEXPAND | wxALL, border);

    // Enter therefore chooses Replace unless the focus is moved.
    replace->SetDefault();
    replace->SetFocus();
    // Escape and the close box press Cancel (the toolkit looks for wxID_CANCEL).
    SetEscapeId(wxID_CANCEL);
    // The dialog's built-in button handling does not close it for custom ids, so both actions need
    // their own handler.
    replace->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(idReplace); });
    addAgain->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(idAddAgain); });

    // Fitting needs the complete sizer, and centring needs the fitted size, so these come last in
    // this order.
    SetSizerAndFit(top);
    CentreOnParent();
}

// Blocks until the dialog is closed. Any result other than the two action ids counts as Cancel.
QueuedQuestion::Answer QueuedQuestion::ask() {
    switch (ShowModal()) {
        case idReplace:
            return Replace;
        case idAddAgain:
            return AddAgain;
        default:
            return Cancel;
    }
}

}  // namespace ui
