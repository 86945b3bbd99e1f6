/*
 * Shows the sampled frames of one analysed clip beside the output frame they lead to, and lets the
 * user change crop, aspect and field handling. Edits by mouse, keys, buttons and lists meet in
 * applyAndShow, which keeps the choices, has applyChoices work them into m_analysis and then shows
 * figures or the problem. The two panels ask the window for their images while painting, so a
 * change has to refresh them. showClip must run first to supply the clip. m_valid tells whether
 * the analysis has figures, and m_savedChoices is what unsaved edits are measured against.
 */
#include "ui/PreviewWindow.h"

#include <wx/bitmap.h>
#include <wx/dcbuffer.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "engine/analysis/BorderScan.h"
#include "engine/analysis/ClipFigures.h"
#include "engine/analysis/ClipReport.h"
#include "engine/core/Format.h"
#include "engine/settings/SettingsVocabulary.h"
#include "preview/CropEditor.h"
#include "preview/EdgeCloseUp.h"
#include "ui/MessageBox.h"
#include "ui/WxText.h"

namespace {

constexpr int border = 5;
// Between the picture and the labels below it.
constexpr int labelGap = 2;

// How near (in window pixels) a click must come to an edge to take it.
constexpr int edgeReach = 8;
// The status line while nothing needs saying.
const char editingHint[] =
    "Click an edge of the picture area (or press T, B, L, R) and drag it, or move it with "
    "Shift and the arrow keys.";
using preview::smallestArea;

// Both kinds of separator count, so "C:\clips/a.d2v" gives "a.d2v". A path without a separator
// comes back unchanged, and one that ends in a separator gives an empty name.
std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `annotation`'s shades and outlines over `image`, which shows the frame at `place`.
void drawShapes(wxImage& image, const preview::Annotation& annotation,
                const preview::Placement& place) {
    const int width = image.GetWidth(), height = image.GetHeight();
    unsigned char* pixels = image.GetData();
    // The loops clamp the box to the image, so a shape that sticks out is cut and one wholly
    // outside paints nothing; right and bottom are exclusive. A pixel takes three bytes: in an
    // image 480 wide, (10, 2) starts at byte (2 * 480 + 10) * 3 = 2910.
    const auto each = [&](const preview::Box& shown, auto&& paint) {
        for (int y = std::max(0, shown.top); y < std::min(height, shown.bottom); ++y) {
            for (int x = std::max(0, shown.left); x < std::min(width, shown.right); ++x) {
                paint(pixels + (static_cast<size_t>(y) * width + x) * 3);
            }
        }
    };
    // The shades go first, so that the outlines drawn after them keep their full colour.
    for (const preview::Shade& shade : annotation.shades) {
        const unsigned char tint[3] = {shade.colour.r, shade.colour.g, shade.colour.b};
        each(preview::shownBox(shade.box, place), [&](unsigned char* p) {
            for (int c = 0; c < 3; ++c) {
                // Moves the channel towards the tint by the opacity: 100 with tint 200 and opacity
                // 0.25 becomes 125. The difference is computed as int, so a tint darker than the
                // pixel works too.
                p[c] = static_cast<unsigned char>(p[c] + (tint[c] - p[c]) * shade.opacity);
            }
        });
    }
    for (const preview::Outline& outline : annotation.outlines) {
        const auto set = [&](unsigned char* p) {
            p[0] = outline.colour.r;
            p[1] = outline.colour.g;
            p[2] = outline.colour.b;
        };
        for (const preview::Box& line : preview::shownLines(outline, place)) each(line, set);
    }
}

// Rounds to the nearest even number, halfway cases away from zero: 6.9 gives 6 and 7 gives 8. The
// mouse positions pass through here, so a dragged edge is requested at an even source pixel.
int32_t even(double value) {
    return static_cast<int32_t>(std::lround(value / 2)) * 2;
}

// The list's entries after config.ini's and "auto": the named ratios.
constexpr int firstNamedItem = 2;

}  // namespace

// The area that shows the current sample, centred on a dark ground. The scaled picture
// is kept until the sample or the size changes, so repainting costs no scaling.
class PreviewWindow::Picture : public wxPanel {
public:
    explicit Picture(PreviewWindow* owner)
        : wxPanel(owner, wxID_ANY, wxDefaultPosition, wxSize(480, 300), wxFULL_REPAINT_ON_RESIZE,
                  "picture"),
          m_owner(owner) {
        // wxAutoBufferedPaintDC needs this style. It also stops the toolkit from erasing the
        // background before onPaint, which fills the whole panel itself.
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &Picture::onPaint, this);
        Bind(wxEVT_LEFT_DOWN, &Picture::onLeftDown, this);
        Bind(wxEVT_MOTION, &Picture::onMotion, this);
        Bind(wxEVT_LEFT_UP, &Picture::onLeftUp, this);
        // The toolkit requires a window that captures the mouse to handle this event. The capture
        // is already gone when it arrives, so there is nothing to release and just the drag ends.
        Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { m_dragging = false; });
    }

    // Must be called when the marks over the frame change, because they are painted into the
    // bitmap and onPaint compares just the sample and the size. The rendering waits for the next
    // paint, so several calls in a row cost one scaling.
    void forget() {
        m_bitmap = wxBitmap();
        Refresh();
    }

    // Where the frame lies in the panel at its size: origin and scale of source pixels.
    struct Placement {
        // A scale of 0 means that there is no frame to point at; the mouse handlers test sx before
        // they divide by a scale.
        double x0 = 0, y0 = 0, sx = 0, sy = 0;
    };
    // The two scales differ when the source's pixels are not square. A 720 x 480 frame with
    // display aspect 4:3 in a 480 x 300 panel is shown at 400 x 300, so sx is 400 / 720, sy is 300
    // / 480 = 0.625, x0 is 40 and y0 is 0.
    Placement placement() const {
        Placement p;
        const ClipAnalysis& clip = m_owner->analysis();
        const wxSize area = GetClientSize();
        if (clip.width <= 0 || clip.height <= 0 || area.x <= 0 || area.y <= 0) return p;
        const wxSize shown = m_owner->pictureSize(area);
        p.sx = static_cast<double>(shown.x) / clip.width;
        p.sy = static_cast<double>(shown.y) / clip.height;
        // The halving is done in whole pixels, as in onPaint, so that the mouse positions match
        // the place where the bitmap is drawn.
        p.x0 = (area.x - shown.x) / 2;
        p.y0 = (area.y - shown.y) / 2;
        return p;
    }

private:
    // A press near an edge of the edited area takes that edge and starts a drag.
    void onLeftDown(wxMouseEvent& event) {
        const Placement p = placement();
        if (p.sx <= 0) return;
        const CropRect area = m_owner->pictureArea();
        const wxPoint at = event.GetPosition();
        // The edges of the area in window pixels, so that the reach feels the same at whatever
        // scale the frame is shown.
        const double left = p.x0 + area.left * p.sx, right = p.x0 + (area.left + area.width) * p.sx;
        const double top = p.y0 + area.top * p.sy, bottom = p.y0 + (area.top + area.height) * p.sy;
        // An edge can be taken along its own length plus the reach at both ends. A click level
        // with the top edge but far to the side of the area does not count.
        const bool alongX = at.x >= left - edgeReach && at.x <= right + edgeReach;
        const bool alongY = at.y >= top - edgeReach && at.y <= bottom + edgeReach;
        struct Candidate {
            Edge edge;
            double distance;
        };
        // The distance 1e9 rules an edge out, as it lies far beyond edgeReach. On a tie
        // min_element keeps the earlier entry, so a click exactly on the top left corner takes the
        // top edge.
        const Candidate candidates[] = {
            {Edge::Top, alongX ? std::fabs(at.y - top) : 1e9},
            {Edge::Bottom, alongX ? std::fabs(at.y - bottom) : 1e9},
            {Edge::Left, alongY ? std::fabs(at.x - left) : 1e9},
            {Edge::Right, alongY ? std::fabs(at.x - right) : 1e9},
        };
        const Candidate* nearest = std::min_element(
            std::begin(candidates), std::end(candidates),
            [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
        // A click away from the edges drops the selection, which also removes the outline of the
        // edited area and the close-up.
        if (nearest->distance > edgeReach) {
            m_owner->selectEdge(Edge::None);
            return;
        }
        // The selection has to be made before the drag, since onMotion asks the owner which edge
        // it moves.
        m_owner->selectEdge(nearest->edge);
        m_dragging = true;
        // With the capture the drag goes on when the pointer leaves the panel, and the release of
        // the button is still reported here.
        if (!HasCapture()) CaptureMouse();
    }

    void onMotion(wxMouseEvent& event) {
        if (!m_dragging || !event.LeftIsDown()) return;
        const Placement p = placement();
        if (p.sx <= 0) return;
        const Edge edge = m_owner->selectedEdge();
        const wxPoint at = event.GetPosition();
        if (edge == Edge::Top || edge == Edge::Bottom) {
            m_owner->placeEdge(edge, even((at.y - p.y0) / p.sy));
        } else if (edge != Edge::None) {
            m_owner->placeEdge(edge, even((at.x - p.x0) / p.sx));
        }
    }

    // Also runs after a press that took no edge, when there is no capture; releasing one that is
    // not held is an error in the toolkit, hence the test.
    void onLeftUp(wxMouseEvent&) {
        m_dragging = false;
        if (HasCapture()) ReleaseMouse();
    }

    using Edge = PreviewWindow::Edge;
    // Set by a press that took an edge, so moving with the button held after a miss changes
    // nothing.
    bool m_dragging = false;

    void onPaint(wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        dc.SetBackground(wxBrush(wxColour(48, 48, 48)));
        dc.Clear();
        const wxSize area = GetClientSize();
        // The bitmap is rebuilt when it was dropped by forget(), when another sample is current or
        // when the panel has a new size. Other repaints reuse it.
        if (!m_bitmap.IsOk() || m_index != m_owner->currentSample() || m_area != area) {
            m_index = m_owner->currentSample();
            m_area = area;
            const wxImage image = m_owner->render(m_index, area);
            // render() gives an invalid image when there is nothing to show. The bitmap then stays
            // invalid too, the panel keeps its dark ground, and the next paint tries again.
            m_bitmap = image.IsOk() ? wxBitmap(image) : wxBitmap();
        }
        if (!m_bitmap.IsOk()) return;
        const int x = (area.x - m_bitmap.GetWidth()) / 2;
        const int y = (area.y - m_bitmap.GetHeight()) / 2;
        dc.DrawBitmap(m_bitmap, x, y);
        // The labels go below the picture, where they hide nothing of it, when the panel
        // leaves room there; the sample line under the slider names the frame anyway.
        dc.SetFont(GetFont());
        // The labels are stacked downwards until one no longer fits. In a panel 300 high with a
        // picture of 270 at y = 15, the first label would start at 287; at 16 pixels high it would
        // end at 303, so none is drawn.
        int top = y + m_bitmap.GetHeight() + labelGap;
        for (const preview::Label& label : m_owner->annotation(m_index).labels) {
            const wxSize extent = dc.GetTextExtent(ui::toWx(label.text));
            if (top + extent.y > area.y) break;
            dc.SetTextForeground(wxColour(label.colour.r, label.colour.g, label.colour.b));
            dc.DrawText(ui::toWx(label.text), x, top);
            top += extent.y;
        }
    }

    PreviewWindow* m_owner;
    wxBitmap m_bitmap;
    int m_index = -1;
    wxSize m_area;
};

// The output frame of the current sample, beside the source.
class PreviewWindow::Output : public wxPanel {
public:
    // Unlike the source picture, this panel keeps no bitmap: a paint crops and scales anew, so a
    // Refresh() is enough after a change.
    explicit Output(PreviewWindow* owner)
        : wxPanel(owner, wxID_ANY, wxDefaultPosition, wxSize(300, 300), wxFULL_REPAINT_ON_RESIZE,
                  "output"),
          m_owner(owner) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &Output::onPaint, this);
    }

private:
    void onPaint(wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        dc.SetBackground(wxBrush(wxColour(48, 48, 48)));
        dc.Clear();
        wxSize area = GetClientSize();
        // The selected edge at 2x under the output frame, where the panel has room for it
        // and for an output frame still worth looking at.
        constexpr int minimumOutputHeight = 120;
        // Filled by renderCloseUp together with the image; it stays empty when no close-up is
        // made.
        std::string label;
        const wxImage closeUp = m_owner->renderCloseUp(label);
        const int labelHeight = dc.GetTextExtent("Xy").y;
        // The height the close-up block takes: the image, its label and a gap of 8. An image of
        // 100 with a label of 16 takes 124, so the panel must be at least 244 high to show it
        // above the minimum for the output.
        const int closeUpHeight = closeUp.IsOk() ? closeUp.GetHeight() + labelHeight + 8 : 0;
        const bool showCloseUp = closeUp.IsOk() && area.x >= closeUp.GetWidth() &&
                                 area.y >= closeUpHeight + minimumOutputHeight;
        // The output frame is fitted to and centred in what is left. From here on area.y is also
        // the line where the close-up block begins.
        if (showCloseUp) area.y -= closeUpHeight;
        const wxImage image = m_owner->renderOutput(m_owner->currentSample(), area);
        if (image.IsOk()) {
            dc.DrawBitmap(wxBitmap(image), (area.x - image.GetWidth()) / 2,
                          (area.y - image.GetHeight()) / 2);
        }
        if (showCloseUp) {
            const int left = (area.x - closeUp.GetWidth()) / 2;
            dc.DrawBitmap(wxBitmap(closeUp), left, area.y + 8);
            dc.SetTextForeground(wxColour(235, 235, 235));
            dc.DrawText(ui::toWx(label), left, area.y + 8 + closeUp.GetHeight());
        }
    }

    PreviewWindow* m_owner;
};

// Builds the controls and binds the events. The texts, the two lists and the slider's real range
// come with showClip, so the window has no clip to work on before that.
PreviewWindow::PreviewWindow(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Preview", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "preview") {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_figures = new wxStaticText(this, wxID_ANY, wxEmptyString);
    sizer->Add(m_figures, 0, wxEXPAND | wxALL, border);
    auto* pictures = new wxBoxSizer(wxHORIZONTAL);
    m_picture = new Picture(this);
    pictures->Add(m_picture, 3, wxEXPAND | wxRIGHT, border);
    m_output = new Output(this);
    pictures->Add(m_output, 2, wxEXPAND);
    sizer->Add(pictures, 1, wxEXPAND | wxLEFT | wxRIGHT, border);
    m_slider = new wxSlider(this, wxID_ANY, 1, 1, 2, wxDefaultPosition, wxDefaultSize,
                            wxSL_HORIZONTAL, wxDefaultValidator, "samples");
    sizer->Add(m_slider, 0, wxEXPAND | wxALL, border);
    m_sampleLine = new wxStaticText(this, wxID_ANY, wxEmptyString);
    sizer->Add(m_sampleLine, 0, wxEXPAND | wxLEFT | wxRIGHT, border);

    auto* choices = new wxBoxSizer(wxHORIZONTAL);
    m_useBars = new wxButton(this, wxID_ANY, "Use this sample's bars", wxDefaultPosition,
                             wxDefaultSize, 0, wxDefaultValidator, "useBars");
    choices->Add(m_useBars, 0, wxRIGHT, border);
    m_useSuggestion = new wxButton(this, wxID_ANY, "Use the suggested crop", wxDefaultPosition,
                                   wxDefaultSize, 0, wxDefaultValidator, "useSuggestion");
    choices->Add(m_useSuggestion, 0, wxRIGHT, border);
    choices->Add(new wxStaticText(this, wxID_ANY, "Aspect:"), 0,
                 wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, border);
    m_aspect = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                            wxDefaultValidator, "aspect");
    choices->Add(m_aspect, 0, wxRIGHT, border);
    choices->Add(new wxStaticText(this, wxID_ANY, "Fields:"), 0,
                 wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, border);
    m_fields = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                            wxDefaultValidator, "fields");
    choices->Add(m_fields, 0, wxRIGHT, border);
    choices->AddStretchSpacer();
    m_reset = new wxButton(this, wxID_ANY, "Reset", wxDefaultPosition, wxDefaultSize, 0,
                           wxDefaultValidator, "reset");
    choices->Add(m_reset, 0, wxRIGHT, border);
    m_save = new wxButton(this, wxID_SAVE, "Save", wxDefaultPosition, wxDefaultSize, 0,
                          wxDefaultValidator, "save");
    choices->Add(m_save, 0);
    sizer->Add(choices, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, border);
    m_status = new wxStaticText(this, wxID_ANY, editingHint);
    sizer->Add(m_status, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, border);
    m_warnings = new wxStaticText(this, wxID_ANY, wxEmptyString);
    sizer->Add(m_warnings, 0, wxEXPAND | wxALL, border);
    // Fitting also makes the fitted size the window's minimum; the next call then enlarges it to
    // the size it opens with.
    SetSizerAndFit(sizer);
    SetSize(wxSize(900, 640));
    CentreOnParent();

    m_slider->Bind(wxEVT_SLIDER, &PreviewWindow::onSlider, this);
    // The button and list handlers go through methods that need no event. Those methods show a
    // failure themselves, so the results are dropped here.
    m_useBars->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { useSampleBars(); });
    m_useSuggestion->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { useSuggestion(); });
    m_aspect->Bind(wxEVT_CHOICE,
                   [this](wxCommandEvent&) { chooseAspect(m_aspect->GetSelection()); });
    m_fields->Bind(wxEVT_CHOICE,
                   [this](wxCommandEvent&) { chooseFields(m_fields->GetSelection()); });
    m_reset->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { resetChoices(); });
    m_save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { save(); });
    // The dialog gets this event before the control with the focus, so the arrow keys reach
    // onCharHook even while the slider or a list is focused.
    Bind(wxEVT_CHAR_HOOK, &PreviewWindow::onCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &PreviewWindow::onClose, this);
}

// Replaces the clip and whatever choices are pending, without asking; a caller that wants to keep
// edits has to call settleEdits first. The choices that come with the analysis become both the
// current and the saved state, so the new clip starts without an unsaved mark. A non-empty problem
// means that the analysis has no figures.
void PreviewWindow::showClip(const std::string& path, ClipAnalysis analysis,
                             const JobSettings& settings, const std::string& problem) {
    m_path = path;
    m_settings = settings;
    m_analysis = std::move(analysis);
    m_choices = m_analysis.choices;
    m_savedChoices = m_choices;
    m_editor.select(Edge::None);
    showUnsavedMark();
    m_useSuggestion->Enable(m_analysis.suggestion.has_value());
    // Both lists are built from m_settings and m_choices, so these have to be in place by now.
    fillAspectChoice();
    fillFieldChoice();
    if (problem.empty()) {
        m_valid = true;
        showFigures();
    } else {
        showProblem(problem);
    }

    const int count = static_cast<int>(m_analysis.samples.size());
    // A slider cannot have an empty range; a clip of one sample keeps its one position.
    m_slider->SetRange(1, std::max(2, count));
    m_slider->Enable(count > 1);
    // No sample counts as current, so that showSample(0) does its work even if the clip before was
    // at sample 0 too.
    m_current = -1;
    showSample(0);
    Layout();
}

// Expects figures in m_analysis, so callers set m_valid first. It refreshes the texts and both
// pictures, but not the lists, which their own fill methods handle.
void PreviewWindow::showFigures() {
    // Save stays enabled even when the refusal below is shown; save() makes the same check again
    // and then writes nothing.
    m_save->Enable(true);
    // The area Save writes, then what the fit makes of it: what the header shows is what
    // the clip's file will say.
    m_figures->SetLabel(
        ui::toWx(formatInt(m_analysis.width) + " x " + formatInt(m_analysis.height) + ", " +
                 formatInt(m_analysis.frames) + " frames: " + preview::cropHeader(m_analysis) +
                 ", aspect ratio error " + formatFloat(m_analysis.aspectError) + "%" +
                 extraFiguresText(m_analysis)));
    // A crop the batch would refuse is said at once, before Save is tried.
    const std::string refusal = preview::saveRefusal(m_analysis, m_settings.aviQuality);
    m_status->SetLabel(refusal.empty() ? wxString(editingHint) : ui::toWx(refusal));
    // Wrap puts line breaks into the label for the present width, so it has to follow each new
    // text. The lower limit of 200 keeps a very narrow window from breaking the text into scraps.
    m_status->Wrap(std::max(200, GetClientSize().x - 2 * border));
    showUnsavedMark();

    const std::string warnings = warningLine(m_analysis);
    m_warningText = warnings.empty() ? wxString("No warnings.") : ui::toWx(warnings);
    m_warnings->SetLabel(m_warningText);
    m_warnings->Wrap(std::max(200, GetClientSize().x - 2 * border));
    // The crop is painted into the cached bitmap, so a repaint alone would still show the old one.
    m_picture->forget();
    m_output->Refresh();
}

// The item numbers are a contract with chooseAspect: 0 follows config.ini, 1 is the clip's flag,
// the named ratios start at firstNamedItem, and an unnamed ratio of the clip, if present, comes
// last. A change of order has to be made in both methods.
void PreviewWindow::fillAspectChoice() {
    m_aspect->Clear();
    const double configured = m_settings.inputAspectRatio;
    const auto* named = vocabulary::ratioWithValue(configured);
    m_aspect->Append("config.ini's (" +
                     (m_settings.aspectFromClip ? wxString(vocabulary::autoAspectName)
                      : named                   ? wxString(named->name)
                              : ui::toWx(formatFloat(static_cast<float>(configured)))) +
                     ")");
    m_aspect->Append("auto (the clip's flag)");
    for (const auto& ratio : vocabulary::namedRatios) m_aspect->Append(ratio.name);
    int item = 0;
    if (m_choices.aspect) {
        if (m_choices.aspect->fromClip) {
            item = 1;
        } else if (const auto* own = vocabulary::ratioWithValue(m_choices.aspect->ratio)) {
            // The lookup returns a pointer into namedRatios, so the difference is the index: the
            // third ratio has index 2 and is item 4.
            item = firstNamedItem + static_cast<int>(own - vocabulary::namedRatios);
        } else {
            // A ratio of the clip's file that has no name keeps its own entry.
            item = static_cast<int>(m_aspect->Append(
                ui::toWx(formatFloat(static_cast<float>(m_choices.aspect->ratio)))));
        }
    }
    // Setting the selection from code sends no choice event, so this does not lead back into
    // chooseAspect.
    m_aspect->SetSelection(item);
}

// Item 0 follows config.ini, and the item after it stands for the FieldHandling value 0. The order
// of the loop has to follow the numeric values of the enumeration, because the selection here and
// chooseFields convert by adding or subtracting one.
void PreviewWindow::fillFieldChoice() {
    m_fields->Clear();
    m_fields->Append("config.ini's (" + wxString(fieldsettings::name(m_settings.fieldHandling)) +
                     ")");
    for (const FieldHandling handling :
         {FieldHandling::AsCoded, FieldHandling::Auto, FieldHandling::Film, FieldHandling::VideoTff,
          FieldHandling::VideoBff, FieldHandling::Progressive}) {
        m_fields->Append(fieldsettings::name(handling));
    }
    m_fields->SetSelection(m_choices.fieldHandling ? static_cast<int>(*m_choices.fieldHandling) + 1
                                                   : 0);
}

void PreviewWindow::chooseFields(int item) {
    ClipChoices choices = m_choices;
    // Zero removes the clip's own choice. The test also covers wxNOT_FOUND, which is negative, so
    // the cast below gets no negative value.
    if (item <= 0) {
        choices.fieldHandling.reset();
    } else {
        choices.fieldHandling = static_cast<FieldHandling>(item - 1);
    }
    if (applyAndShow(choices)) {
        m_fields->SetSelection(item);
    } else {
        // applyAndShow has kept the choice in spite of the failure, so the list rebuilt from
        // m_choices still shows it.
        fillFieldChoice();
    }
}

// Returns true when the choices gave figures, false when the problem is on display instead. It
// catches std::runtime_error; other exceptions pass through to the caller. The lists are left
// alone, so a caller that changes aspect or fields has to bring them into line.
bool PreviewWindow::applyAndShow(const ClipChoices& choices) {
    // The choices are kept either way, so that a clip without figures can be given the
    // crop and the aspect it needs one step after the other.
    m_choices = choices;
    try {
        applyChoices(m_analysis, m_settings, choices, m_path);
    } catch (const std::runtime_error& error) {
        showProblem(error.what());
        return false;
    }
    m_valid = true;
    showFigures();
    return true;
}

// The counterpart of showFigures for a clip without figures. Clearing m_valid blocks save(),
// empties the output picture and takes the script's crop out of the marks, so that no result of an
// earlier state is shown as the present one.
void PreviewWindow::showProblem(const std::string& problem) {
    m_valid = false;
    const CropRect& detected = m_analysis.detected;
    // An empty detected area is named as the cause just when no crop was chosen by hand, since
    // such a crop takes its place.
    const bool noPicture = !m_choices.crop && (detected.width <= 0 || detected.height <= 0);
    m_figures->SetLabel(ui::toWx(
        formatInt(m_analysis.width) + " x " + formatInt(m_analysis.height) + ", " +
        formatInt(m_analysis.frames) +
        " frames: " + (noPicture ? "no picture found between the black bars" : "no figures")));
    const std::string warnings = warningLine(m_analysis);
    m_warningText = warnings.empty() ? wxString("No warnings.") : ui::toWx(warnings);
    m_warnings->SetLabel(m_warningText);
    m_warnings->Wrap(std::max(200, GetClientSize().x - 2 * border));
    m_status->SetLabel(ui::toWx(problem));
    m_status->Wrap(std::max(200, GetClientSize().x - 2 * border));
    // Disabled until an edit leads to figures again and showFigures enables it.
    m_save->Enable(false);
    showUnsavedMark();
    m_picture->forget();
    m_output->Refresh();
    Layout();
}

// Compares by value, so an edit that is taken back by hand no longer counts. An empty path means
// that no clip has been shown yet.
bool PreviewWindow::hasUnsavedEdits() const {
    return !m_path.empty() && !(m_choices == m_savedChoices);
}

void PreviewWindow::showUnsavedMark() {
    const wxString title =
        "Preview - " + ui::toWx(fileName(m_path)) + (hasUnsavedEdits() ? " *" : "");
    // Runs at each step of a drag, where the title mostly stays the same; the comparison avoids
    // setting it again.
    if (GetTitle() != title) SetTitle(title);
}

// The area the user edits, by precedence: the chosen crop, then the detected picture, then the
// whole frame. The last is cut to even sizes: a frame of 719 x 481 gives 718 x 480.
CropRect PreviewWindow::pictureArea() const {
    if (m_choices.crop) return *m_choices.crop;
    const CropRect& detected = m_analysis.detected;
    if (detected.width > 0 && detected.height > 0) return detected;
    // Bars that leave no picture: the whole frame to start from.
    return CropRect{0, 0, m_analysis.width / 2 * 2, m_analysis.height / 2 * 2};
}

void PreviewWindow::selectEdge(Edge edge) {
    m_editor.select(edge);
    m_picture->forget();
    // The close-up in the output panel belongs to the selected edge, so it appears, changes or
    // goes with it.
    m_output->Refresh();
}

// The editor works on its own copy of frame size and area. It has to be brought up to date before
// placed() or key(), because buttons and lists change the choices without telling it.
void PreviewWindow::syncEditor() {
    m_editor.setFrame(m_analysis.width, m_analysis.height);
    m_editor.setArea(pictureArea());
}

void PreviewWindow::placeEdge(Edge edge, int32_t position) {
    syncEditor();
    // An empty result means that the editor made no new area of the request; choices and figures
    // then stay as they are.
    if (const auto area = m_editor.placed(edge, position)) applyArea(*area);
}

void PreviewWindow::applyArea(const CropRect& area) {
    // Starting from a copy of the current choices keeps the aspect and the field handling while
    // the crop changes.
    ClipChoices choices = m_choices;
    choices.crop = area;
    applyAndShow(choices);
}

bool PreviewWindow::useSampleBars() {
    // m_current is -1 until a sample has been shown.
    if (m_current < 0 || m_current >= static_cast<int>(m_analysis.samples.size())) return false;
    const CropRect crop =
        cropOfBars(m_analysis.samples[m_current].bars, m_analysis.width, m_analysis.height);
    // A dark sample can have bars that meet or nearly meet. Its crop is turned down before it
    // reaches the choices, so the present crop and figures stay.
    if (crop.width < smallestArea || crop.height < smallestArea) {
        m_status->SetLabel("This sample is black: its bars leave no picture.");
        return false;
    }
    ClipChoices choices = m_choices;
    choices.crop = crop;
    return applyAndShow(choices);
}

bool PreviewWindow::useSuggestion() {
    if (!m_analysis.suggestion) {
        m_status->SetLabel("There is no suggested crop for this clip.");
        return false;
    }
    ClipChoices choices = m_choices;
    choices.crop = m_analysis.suggestion->crop;
    return applyAndShow(choices);
}

// Translates the item numbers laid out by fillAspectChoice. An item beyond the named ratios
// changes nothing in the copied choices.
void PreviewWindow::chooseAspect(int item) {
    ClipChoices choices = m_choices;
    if (item <= 0) {
        choices.aspect.reset();
    } else if (item == 1) {
        // The ratio of 0 is a filler: fillAspectChoice looks at fromClip first and does not read
        // the ratio when it is set.
        choices.aspect = AspectChoice{true, 0};
    } else if (item - firstNamedItem < static_cast<int>(vocabulary::namedRatioCount)) {
        // Item 4 is namedRatios[2], the reverse of the sum in fillAspectChoice.
        choices.aspect = AspectChoice{false, vocabulary::namedRatios[item - firstNamedItem].value};
    }
    // (The clip's own unnamed ratio, the last item, is the choice already.)
    if (applyAndShow(choices)) {
        m_aspect->SetSelection(item);
    } else {
        fillAspectChoice();
    }
}

void PreviewWindow::resetChoices() {
    // Empty choices hold no crop, aspect or field handling, so the clip goes back to the detected
    // area and the settings of config.ini. The file of the clip is untouched until Save is
    // pressed.
    if (applyAndShow(ClipChoices{})) {
        m_editor.select(Edge::None);
        fillAspectChoice();
        fillFieldChoice();
    }
}

// Returns true only after the choices were written. settleEdits passes the result on, so a refused
// or failed save keeps the window open.
bool PreviewWindow::save() {
    if (!m_valid) return false;
    // The checks of the batch, before anything is written: a crop it would refuse is
    // refused here, by name.
    const std::string refusal = preview::saveRefusal(m_analysis, m_settings.aviQuality);
    if (!refusal.empty()) {
        m_status->SetLabel(ui::toWx(refusal));
        ui::showError(refusal);
        return false;
    }
    try {
        // If this throws, m_savedChoices keeps its old value and the edits still count as unsaved.
        clipchoices::write(m_path, m_choices);
    } catch (const std::runtime_error& error) {
        ui::showError(error.what());
        return false;
    }
    m_savedChoices = m_choices;
    showUnsavedMark();
    m_status->SetLabel(ui::toWx(m_choices.empty()
                                    ? "Saved: the clip follows config.ini."
                                    : "Saved to " + clipchoices::choicesPath(m_path) + "."));
    // The callback comes last, when the file and the saved state agree, and gets the analysis with
    // the choices worked in.
    if (m_onSaved) m_onSaved(m_path, m_analysis);
    return true;
}

// True means that the caller may close or replace the clip. A clip without figures cannot be
// saved, so answering Save for it gives false and keeps the window.
bool PreviewWindow::settleEdits() {
    if (!hasUnsavedEdits()) return true;
    Raise();
    switch (askAboutUnsaved()) {
        case Unsaved::Save:
            return save();
        case Unsaved::Discard:
            // Going back to the saved choices makes hasUnsavedEdits false, so the question is not
            // asked a second time.
            m_choices = m_savedChoices;
            return true;
        case Unsaved::Cancel:
            break;
    }
    return false;
}

// Runs a modal question that lives on the stack; its controls are children and go with it. Any end
// other than the Save and Discard buttons counts as Cancel, the answer that loses nothing.
PreviewWindow::Unsaved PreviewWindow::askAboutUnsaved() {
    wxDialog question(this, wxID_ANY, "Unsaved choices", wxDefaultPosition, wxDefaultSize,
                      wxDEFAULT_DIALOG_STYLE, "unsavedQuestion");
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(&question, wxID_ANY,
                              ui::toWx("The choices made for " + fileName(m_path) +
                                       " are not saved. Save them?")),
             0, wxALL, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* saveButton = new wxButton(&question, wxID_SAVE, "&Save", wxDefaultPosition, wxDefaultSize,
                                    0, wxDefaultValidator, "save");
    auto* discard = new wxButton(&question, wxID_NO, "&Discard", wxDefaultPosition, wxDefaultSize,
                                 0, wxDefaultValidator, "discard");
    auto* cancel = new wxButton(&question, wxID_CANCEL, "Cancel", wxDefaultPosition, wxDefaultSize,
                                0, wxDefaultValidator, "cancel");
    buttons->Add(saveButton, 0, wxRIGHT, border);
    buttons->Add(discard, 0, wxRIGHT, border);
    buttons->AddStretchSpacer(1);
    buttons->Add(cancel, 0);
    top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    saveButton->SetDefault();
    saveButton->SetFocus();
    // Escape and the close box keep the window open with its edits.
    question.SetEscapeId(wxID_CANCEL);
    // The toolkit's dialog ends by itself for the escape id but not for these two ids, so they
    // need handlers while Cancel needs none.
    saveButton->Bind(wxEVT_BUTTON, [&question](wxCommandEvent&) { question.EndModal(wxID_SAVE); });
    discard->Bind(wxEVT_BUTTON, [&question](wxCommandEvent&) { question.EndModal(wxID_NO); });
    question.SetSizerAndFit(top);
    question.CentreOnParent();
    switch (question.ShowModal()) {
        case wxID_SAVE:
            return Unsaved::Save;
        case wxID_NO:
            return Unsaved::Discard;
        default:
            return Unsaved::Cancel;
    }
}

void PreviewWindow::showSample(int index) {
    const int count = static_cast<int>(m_analysis.samples.size());
    // Clamping comes before the comparison, so stepping past either end stays on the sample and
    // repaints nothing. Without samples the index becomes 0 and the count test below ends the
    // call.
    index = std::max(0, std::min(index, count - 1));
    if (count == 0 || index == m_current) {
        return;
    }
    m_current = index;
    // Samples count from 0 and the slider from 1. Setting the value from code sends no slider
    // event, so showSample is not entered again.
    m_slider->SetValue(index + 1);
    const SampledFrame& sample = m_analysis.samples[index];
    m_sampleLine->SetLabel(
        ui::toWx("Sample " + formatInt(index + 1) + " of " + formatInt(count) + ", frame " +
                 formatInt(sample.number) + ": black lines top " + formatInt(sample.bars.top) +
                 ", bottom " + formatInt(sample.bars.bottom) + ", left " +
                 formatInt(sample.bars.left) + ", right " + formatInt(sample.bars.right)));
    m_picture->forget();
    m_output->Refresh();
}

// The largest size of the display shape that fits the area: full width first, then full height if
// that is too tall. With aspect 16:9 an area of 480 x 300 gives 480 x 270. Callers make sure that
// the clip's height is not 0, as the fallback divides by it.
wxSize PreviewWindow::pictureSize(const wxSize& area) const {
    const int width = m_analysis.width;
    const int height = m_analysis.height;
    // The source's pixels are rarely square: the frame is drawn in its display shape.
    const double displayAspect = m_analysis.displayAspect;
    const double aspect = std::isfinite(displayAspect) && displayAspect > 0
                              ? displayAspect
                              : static_cast<double>(width) / height;
    int outWidth = area.x;
    int outHeight = static_cast<int>(std::lround(outWidth / aspect));
    if (outHeight > area.y) {
        outHeight = area.y;
        outWidth = static_cast<int>(std::lround(outHeight * aspect));
    }
    // Rounding can reach 0 in a very flat or narrow area, and an image cannot be scaled to that.
    return wxSize(std::max(1, outWidth), std::max(1, outHeight));
}

preview::Annotation PreviewWindow::annotation(int index) const {
    if (index < 0 || index >= static_cast<int>(m_analysis.samples.size())) {
        return preview::Annotation{};
    }
    preview::SampleMarks marks = preview::marksOf(m_analysis, static_cast<size_t>(index));
    // Without figures there is no crop the script would keep.
    if (!m_valid) marks.crop.reset();
    // While an edge is selected, the area being edited is marked as well. It comes from
    // pictureArea(), so the user sees it even when the clip has no figures.
    if (m_editor.selected() != Edge::None) {
        marks.editedArea = pictureArea();
        marks.selectedEdge = m_editor.selected();
    }
    return preview::annotate(marks);
}

wxImage PreviewWindow::render(int index, const wxSize& area) const {
    const int width = m_analysis.width;
    const int height = m_analysis.height;
    if (index < 0 || index >= static_cast<int>(m_analysis.samples.size()) || width <= 0 ||
        height <= 0 || area.x <= 0 || area.y <= 0) {
        return wxImage();
    }
    const SampledFrame& sample = m_analysis.samples[index];

    // The memory is left uncleared, since both branches below overwrite the whole frame.
    wxImage frame(width, height, false);
    unsigned char* pixels = frame.GetData();
    const size_t bytes = static_cast<size_t>(width) * height * 3;
    // The pixels are copied only if there are exactly three bytes for each one; a sample with
    // another amount, such as none, is shown as plain grey.
    if (sample.rgb.size() == bytes) {
        std::copy(sample.rgb.begin(), sample.rgb.end(), pixels);
    } else {
        std::fill(pixels, pixels + bytes, 128);
    }
    const wxSize shown = pictureSize(area);
    wxImage scaled = frame.Scale(shown.x, shown.y, wxIMAGE_QUALITY_BILINEAR);
    // The shapes are drawn after the scaling, so that it does not blur them. The image holds
    // nothing but the frame, so its origin is 0, 0 here, while the panel adds its own margins when
    // drawing.
    drawShapes(scaled, annotation(index),
               preview::Placement{0, 0, static_cast<double>(shown.x) / width,
                                  static_cast<double>(shown.y) / height});
    return scaled;
}

// Returns an invalid image and leaves the label untouched when no edge is selected or there is
// nothing to draw.
wxImage PreviewWindow::renderCloseUp(std::string& label) const {
    if (m_editor.selected() == Edge::None || m_analysis.samples.empty()) return wxImage();
    const preview::EdgeCloseUp view =
        preview::closeUpOf(m_analysis, m_editor.selected(), pictureArea());
    const preview::CloseUpPixels pixels = preview::drawCloseUp(m_analysis, view);
    if (pixels.width <= 0 || pixels.height <= 0) return wxImage();
    wxImage image(pixels.width, pixels.height, false);
    // The image holds width * height * 3 bytes, so pixels.rgb must not be longer than that.
    std::copy(pixels.rgb.begin(), pixels.rgb.end(), image.GetData());
    // The frame named is the one closeUpOf picked. It is not told the slider's position, so this
    // can be another frame than the one beside it.
    label = std::string(preview::edgeName(m_editor.selected())) + " at 2x, frame " +
            formatInt(m_analysis.samples[view.sample].number);
    return image;
}

// Shows how the output will look by cutting the fitted crop out of the source sample and scaling
// it to the output's shape; no encoded picture is involved.
wxImage PreviewWindow::renderOutput(int index, const wxSize& area) const {
    const int width = m_analysis.width;
    const int height = m_analysis.height;
    const CropRect& crop = m_analysis.fitted;
    const OutputSize& size = m_analysis.size;
    // Without figures the crop and size do not apply. A crop that reaches past the right or bottom
    // of the frame would make the row copy below read beyond the sample, so it gives no image
    // either.
    if (!m_valid || index < 0 || index >= static_cast<int>(m_analysis.samples.size()) ||
        width <= 0 || height <= 0 || area.x <= 0 || area.y <= 0 || size.width <= 0 ||
        size.height <= 0 || crop.width <= 0 || crop.height <= 0 || crop.left + crop.width > width ||
        crop.top + crop.height > height) {
        return wxImage();
    }
    const SampledFrame& sample = m_analysis.samples[index];
    wxImage cropped(crop.width, crop.height, false);
    unsigned char* pixels = cropped.GetData();
    const size_t bytes = static_cast<size_t>(width) * height * 3;
    for (int y = 0; y < crop.height; ++y) {
        unsigned char* row = pixels + static_cast<size_t>(y) * crop.width * 3;
        if (sample.rgb.size() == bytes) {
            // Skips the rows above the crop and the pixels left of it. In a frame 720 wide, a crop
            // at top 60 and left 8 starts at byte (60 * 720 + 8) * 3 = 129624.
            const unsigned char* from =
                sample.rgb.data() + (static_cast<size_t>(crop.top + y) * width + crop.left) * 3;
            std::copy(from, from + static_cast<size_t>(crop.width) * 3, row);
        } else {
            std::fill(row, row + static_cast<size_t>(crop.width) * 3, 128);
        }
    }
    // The output's pixels are square: its size is its display shape.
    const double aspect = static_cast<double>(size.width) / size.height;
    // Fits by width first, then by height. An output of 640 x 480 in an area of 300 x 150 would be
    // 225 high, so it is drawn at 200 x 150.
    int outWidth = area.x;
    int outHeight = static_cast<int>(std::lround(outWidth / aspect));
    if (outHeight > area.y) {
        outHeight = area.y;
        outWidth = static_cast<int>(std::lround(outHeight * aspect));
    }
    return cropped.Scale(std::max(1, outWidth), std::max(1, outHeight), wxIMAGE_QUALITY_BILINEAR);
}

void PreviewWindow::onSlider(wxCommandEvent&) {
    showSample(m_slider->GetValue() - 1);
}

// A key is offered to the crop editor first; if the editor does not take it, the second switch
// uses it to move between samples or to close. That is how the same arrows serve both purposes.
void PreviewWindow::onCharHook(wxKeyEvent& event) {
    const int last = static_cast<int>(m_analysis.samples.size()) - 1;
    const int key = event.GetKeyCode();
    // The edge keys and Shift with an arrow edit the crop; the window has no text field,
    // so the letters are free for that.
    preview::EditKey editKey = preview::EditKey::Other;
    // Letters arrive here as upper case codes whether or not Shift is held, so one case for each
    // letter is enough.
    switch (key) {
        case 'T':
            editKey = preview::EditKey::T;
            break;
        case 'B':
            editKey = preview::EditKey::B;
            break;
        case 'L':
            editKey = preview::EditKey::L;
            break;
        case 'R':
            editKey = preview::EditKey::R;
            break;
        case WXK_LEFT:
        case WXK_NUMPAD_LEFT:
            editKey = preview::EditKey::Left;
            break;
        case WXK_RIGHT:
        case WXK_NUMPAD_RIGHT:
            editKey = preview::EditKey::Right;
            break;
        case WXK_UP:
        case WXK_NUMPAD_UP:
            editKey = preview::EditKey::Up;
            break;
        case WXK_DOWN:
        case WXK_NUMPAD_DOWN:
            editKey = preview::EditKey::Down;
            break;
        default:
            break;
    }
    // The letters count as edit keys alone or with Shift. With Ctrl or Alt they skip the editor
    // and are passed on below, so such shortcuts still work.
    const bool letter = editKey == preview::EditKey::T || editKey == preview::EditKey::B ||
                        editKey == preview::EditKey::L || editKey == preview::EditKey::R;
    if (editKey != preview::EditKey::Other &&
        (!letter || !event.HasAnyModifiers() || event.GetModifiers() == wxMOD_SHIFT)) {
        syncEditor();
        std::optional<CropRect> changed;
        // A key the editor takes ends here and is not passed on. One it declines falls through to
        // the second switch.
        if (m_editor.key(editKey, event.ShiftDown(), changed)) {
            if (changed) {
                applyArea(*changed);
            } else if (letter) {
                m_picture->forget();
            }
            return;
        }
    }
    switch (key) {
        case WXK_LEFT:
        case WXK_UP:
        case WXK_PAGEUP:
        case WXK_NUMPAD_LEFT:
        case WXK_NUMPAD_UP:
            showSample(m_current - 1);
            break;
        case WXK_RIGHT:
        case WXK_DOWN:
        case WXK_PAGEDOWN:
        case WXK_NUMPAD_RIGHT:
        case WXK_NUMPAD_DOWN:
            showSample(m_current + 1);
            break;
        case WXK_HOME:
            showSample(0);
            break;
        case WXK_END:
            // With no samples this is -1, which showSample clamps and then ignores.
            showSample(last);
            break;
        case WXK_ESCAPE:
            // Goes through onClose, so Escape also asks about unsaved edits.
            Close();
            break;
        default:
            // Passes on keys not used here, such as Tab, which the controls and the dialog's
            // navigation need.
            event.Skip();
    }
}

// When the close cannot be vetoed, the question is left out, because a Cancel could not be
// honoured; the window then goes together with its edits.
void PreviewWindow::onClose(wxCloseEvent& event) {
    // Edits not saved are not dropped unasked; Cancel keeps the window.
    if (event.CanVeto() && !settleEdits()) {
        event.Veto();
        return;
    }
    // A closed preview is not shown again; destroying it frees its pictures.
    Destroy();
}
