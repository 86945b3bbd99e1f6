#pragma once
// The window a batch shows while it runs: "clip n of N", the clip's name, a bar, and
// Cancel, which ends the batch once the clip under way is done. The batch runs on the
// toolkit's thread; between two clips the caller hands the window its clip and lets the
// toolkit handle the input that has come (see MainDialog::OnCreateJobs).

#include <wx/dialog.h>

#include <cstddef>
#include <string>

class wxButton;
class wxGauge;
class wxStaticText;

namespace ui {

class RunWindow : public wxDialog {
public:
    RunWindow(wxWindow* parent, std::size_t clips);

    // Clip `index` (0-based) of the batch, at `path`, is next.
    void showClip(std::size_t index, const std::string& path);
    // True once Cancel (the button, Escape or the close box) was pressed.
    bool cancelled() const { return m_cancelled; }
    // What Cancel does: the batch stops after the clip under way.
    void cancel();

    // "clip 3 of 200" and the clip's file name, as shown.
    wxString progressText() const;
    wxString clipText() const;

private:
    std::size_t m_clips;
    bool m_cancelled = false;
    wxStaticText* m_progress;
    wxStaticText* m_clip;
    wxGauge* m_gauge;
    wxButton* m_cancel;
};

}  // namespace ui
