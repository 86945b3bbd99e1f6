#pragma once
// The preview window of one clip: its sampled frames one at a time as the crop saw them,
// with the black lines found in that frame shaded, the crop the script keeps drawn as a
// rectangle (green), the suggested crop where there is one as a second (light blue), the
// clip's figures and its warnings. A slider, the arrow keys, Page Up/Down
// and Home/End step through the samples; Escape closes the window.
//
// The window is modeless and owned by the toolkit (a child of the dialog); closing it
// destroys it and frees the pictures.

#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <string>

#include "engine/ClipAnalysis.h"

class PreviewWindow : public wxDialog {
public:
    explicit PreviewWindow(wxWindow* parent);

    // Shows `analysis` of the clip at `path`, from its first sample. Its samples carry
    // pictures (analyseClip with keepPictures); a sample without one is shown grey.
    // `displayAspect` is the display width over height of the whole source frame, so the
    // pixels are drawn in their shape; a value that is not positive draws them square.
    void showClip(const std::string& path, ClipAnalysis analysis, double displayAspect);

    // Shows sample `index` (0-based), held to the samples there are.
    void showSample(int index);
    int currentSample() const { return m_current; }
    const ClipAnalysis& analysis() const { return m_analysis; }

    // The texts shown beside the picture: the clip's figures, the sample's line and the
    // warnings.
    wxString figuresText() const { return m_figures->GetLabel(); }
    wxString sampleText() const { return m_sampleLine->GetLabel(); }
    // The warnings as one line, before it is wrapped to the window's width.
    wxString warningText() const { return m_warningText; }

    // The picture of sample `index` as the window draws it, scaled to fit `area` in the
    // frame's display shape: bars shaded, crop outlined. An empty image when the clip has
    // no such sample or the area is empty.
    wxImage render(int index, const wxSize& area) const;

private:
    void onSlider(wxCommandEvent& event);
    void onCharHook(wxKeyEvent& event);
    void onClose(wxCloseEvent& event);

    class Picture;
    Picture* m_picture;
    wxStaticText* m_figures;
    wxSlider* m_slider;
    wxStaticText* m_sampleLine;
    wxStaticText* m_warnings;

    wxString m_warningText;
    ClipAnalysis m_analysis;
    double m_displayAspect = 0;
    int m_current = 0;
};
