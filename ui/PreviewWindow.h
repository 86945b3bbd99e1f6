#pragma once
// The preview window of one clip: its sampled frames one at a time as the crop saw them,
// with the black lines found in that frame shaded, the crop the script keeps drawn as a
// rectangle (green), the suggested crop where there is one as a second (light blue), the
// clip's figures and its warnings. A slider, the arrow keys, Page Up/Down
// and Home/End step through the samples; Escape closes the window.
//
// It is also where the clip's own choices are made: beside the source picture it shows
// the output frame (cropped and resized, at its display shape). An edge of the picture
// area is selected by clicking near it or with the keys T, B, L and R, dragged with the
// mouse or moved by 2 pixels with Shift and an arrow key; "Use this sample's bars" and
// "Use the suggested crop" take a whole area; the aspect list picks the clip's display
// aspect, the field list what the script does with the fields. The figures follow each change at
// once. Save writes the clip's choices file (clipchoices) and hands the analysis to the saved
// handler; closing without Save keeps the file as it was.
//
// The window is modeless and owned by the toolkit (a child of the dialog); closing it
// destroys it and frees the pictures.

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <functional>
#include <string>

#include "engine/analysis/Analysis.h"
#include "preview/Annotation.h"
#include "preview/CropEditor.h"

class PreviewWindow : public wxDialog {
public:
    explicit PreviewWindow(wxWindow* parent);

    // Shows `analysis` of the clip at `path`, from its first sample, with the choices the
    // analysis was made with. Its samples carry pictures (analyseClip with keepPictures);
    // a sample without one is shown grey. `settings` are config.ini's: the choices are
    // applied over them. With a `problem` (why the clip has no figures: sampleClip's
    // analysis that applyChoices refused) the window shows it in their place and Save
    // stays greyed until a crop or an aspect makes the figures work.
    void showClip(const std::string& path, ClipAnalysis analysis, const JobSettings& settings,
                  const std::string& problem = std::string());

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

    // What is drawn over sample `index` (preview/Annotation.h, as the contact sheet draws
    // it): its bars, the crop while the choices give figures, the suggestion, and the
    // picture area being edited with its selected edge, when an edge is selected. Empty
    // when the clip has no such sample.
    preview::Annotation annotation(int index) const;
    // The picture of sample `index` as the window draws it, scaled to fit `area` in the
    // frame's display shape, with the annotation's shades and outlines; its labels go
    // below the picture, on the panel. An empty image when the clip has no such sample or
    // the area is empty.
    wxImage render(int index, const wxSize& area) const;
    // The output frame of sample `index`: the kept crop resized to the output size, scaled
    // to fit `area` at the output's shape. Empty as render's.
    wxImage renderOutput(int index, const wxSize& area) const;
    // The selected edge at 2x, as the contact sheet's strip shows it (preview/EdgeCloseUp.h),
    // with the edited area's edge in yellow; its label in `label`. Empty with no edge
    // selected.
    wxImage renderCloseUp(std::string& label) const;

    // Crop editing. The picture area being edited is the chosen crop, or the detected one
    // while none is chosen.
    using Edge = preview::Edge;
    void selectEdge(Edge edge);
    Edge selectedEdge() const { return m_editor.selected(); }
    CropRect pictureArea() const;
    // Puts `edge` of the picture area at `position` (source pixels from the frame's left or
    // top), made even and held inside the frame, at least 16 pixels from the opposite edge.
    void placeEdge(Edge edge, int32_t position);
    // The current sample's bars, rounded as the detection rounds them, as the crop. False
    // (nothing changed) for a sample black to its centre.
    bool useSampleBars();
    // The suggested crop as the crop; false when there is none.
    bool useSuggestion();
    // The aspect list: 0 is config.ini's, then "auto", then the named ratios in the
    // vocabulary's order (and a clip's own other ratio last, when it has one).
    void chooseAspect(int item);
    // The field list: 0 is config.ini's, then "as-coded", "auto", "film", "video-tff",
    // "video-bff" and "progressive" (what the script does with the clip's fields).
    void chooseFields(int item);
    // Forgets every choice of the window (Save then removes the clip's file).
    void resetChoices();
    // Writes the clip's choices file; false with the error shown in a box, or while the
    // choices give no figures. A crop the batch would refuse (preview::saveRefusal) is
    // refused with its reason, and nothing is written.
    bool save();
    // True while the choices differ from the clip's file; the title then ends in " *".
    bool hasUnsavedEdits() const;
    // Before the edits would be lost (closing, another clip): asks Save, Discard or
    // Cancel when there are unsaved edits. False when the user cancelled (or Save failed):
    // the edits are to stay.
    bool settleEdits();
    const ClipChoices& choices() const { return m_choices; }

    using SavedHandler = std::function<void(const std::string& path, const ClipAnalysis&)>;
    void setSavedHandler(SavedHandler handler) { m_onSaved = std::move(handler); }

private:
    void onSlider(wxCommandEvent& event);
    void onCharHook(wxKeyEvent& event);
    void onClose(wxCloseEvent& event);
    enum class Unsaved { Save, Discard, Cancel };
    Unsaved askAboutUnsaved();
    void showUnsavedMark();
    // The editor's frame and area from the analysis and the choices.
    void syncEditor();
    void applyArea(const CropRect& area);
    // Applies `choices` to the analysis and shows the result; a refusal (no flag under
    // auto) is shown in the status line and changes nothing.
    bool applyAndShow(const ClipChoices& choices);
    void showFigures();
    // Shows why the choices give no figures, and greys Save.
    void showProblem(const std::string& problem);
    void fillAspectChoice();
    void fillFieldChoice();
    // The size the frame is drawn at within `area`, in its display shape.
    wxSize pictureSize(const wxSize& area) const;

    class Picture;
    class Output;
    Picture* m_picture;
    Output* m_output;
    wxStaticText* m_figures;
    wxSlider* m_slider;
    wxStaticText* m_sampleLine;
    wxButton* m_useBars;
    wxButton* m_useSuggestion;
    wxChoice* m_aspect;
    wxChoice* m_fields;
    wxButton* m_reset;
    wxButton* m_save;
    wxStaticText* m_status;
    wxStaticText* m_warnings;

    wxString m_warningText;
    std::string m_path;
    JobSettings m_settings;
    ClipAnalysis m_analysis;
    ClipChoices m_choices;
    // The choices as the clip's file holds them.
    ClipChoices m_savedChoices;
    preview::CropEditor m_editor;
    bool m_valid = false;  // m_analysis holds figures for m_choices
    int m_current = 0;
    SavedHandler m_onSaved;
};
