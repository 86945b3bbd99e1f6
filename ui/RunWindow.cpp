/*
 * Shows how far a batch has got and records a wish to stop it. The caller names each clip through
 * showClip and reads cancelled() to learn whether to go on. The button, Escape and the close box
 * all end in cancel(), which sets a flag and changes the button but neither closes the window nor
 * interrupts a clip.
 */
#include "ui/RunWindow.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

#include "ui/WxText.h"

namespace ui {
namespace {

constexpr int border = 8;
constexpr int windowWidth = 420;

std::string fileNameOf(const std::string& path) {
    // Either separator: a path from the other platform still shows its name.
    const auto slash = path.find_last_of("/\\");
    // With no separator the whole path is the name; "C:\clips/a.d2v" gives "a.d2v", and a path
    // ending in a separator gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

RunWindow::RunWindow(wxWindow* parent, std::size_t clips)
    : wxDialog(parent, wxID_ANY, "Processing files...", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxFRAME_FLOAT_ON_PARENT, "runWindow"),
      m_clips(clips) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    m_progress =
        new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, "progress");
    top->Add(m_progress, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, border);
    // A long name is shortened in its middle: its start and its end tell clips apart.
    m_clip =
        new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxSize(FromDIP(windowWidth), -1),
                         wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE, "clip");
    top->Add(m_clip, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, border);
    // The range is at least 1, so an empty batch does not create a gauge with range 0.
    m_gauge = new wxGauge(this, wxID_ANY, static_cast<int>(std::max<std::size_t>(clips, 1)),
                          wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH);
    top->Add(m_gauge, 0, wxEXPAND | wxALL, border);
    m_cancel = new wxButton(this, wxID_CANCEL, "Cancel", wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "cancel");
    top->Add(m_cancel, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, border);
    // The window stays until the batch ends: Cancel only asks it to stop.
    m_cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { cancel(); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        // Veto is allowed only when CanVeto says so; the stop request is recorded either way.
        if (event.CanVeto()) event.Veto();
        cancel();
    });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE) {
            cancel();
        } else {
            // Without Skip, keys such as Tab and Space would never reach the controls.
            event.Skip();
        }
    });
    // The labels are filled before the fit, so that the sizer measures real progress text.
    showClip(0, "");
    SetSizerAndFit(top);
    CentreOnParent();
}

void RunWindow::showClip(std::size_t index, const std::string& path) {
    m_progress->SetLabel(wxString::Format("clip %zu of %zu", index + 1, m_clips));
    m_clip->SetLabelText(toWx(fileNameOf(path)));
    m_clip->SetToolTip(toWx(path));
    // The bar counts finished clips: index 2 of 200 reads "clip 3 of 200" but sets the gauge to 2.
    m_gauge->SetValue(static_cast<int>(std::min(index, m_clips)));
}

wxString RunWindow::progressText() const {
    return m_progress->GetLabel();
}

wxString RunWindow::clipText() const {
    return m_clip->GetLabelText();
}

void RunWindow::cancel() {
    // Further requests change nothing, and the flag is never reset.
    if (m_cancelled) return;
    m_cancelled = true;
    m_cancel->SetLabel("Stopping after this clip...");
    m_cancel->Disable();
    // The new label is longer, so the button has to be laid out again.
    GetSizer()->Layout();
}

}  // namespace ui
