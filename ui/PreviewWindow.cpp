#include "ui/PreviewWindow.h"

#include <wx/bitmap.h>
#include <wx/dcbuffer.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/Compat.h"

namespace {

constexpr int border = 5;

// Bars are mixed half-way towards this colour, so the picture under them stays visible.
constexpr unsigned char barTint[3] = {255, 64, 0};
// The crop rectangle: a line of this colour and width, inside the kept area.
constexpr unsigned char cropColour[3] = {0, 230, 0};
// The suggested crop, where it differs: a second rectangle in light blue.
constexpr unsigned char suggestionColour[3] = {64, 200, 255};
constexpr int cropLine = 2;

std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void drawBox(wxImage& image, int x0, int y0, int x1, int y1,
             const unsigned char (&colour)[3] = cropColour) {
    const auto set = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < image.GetWidth() && y < image.GetHeight()) {
            image.SetRGB(x, y, colour[0], colour[1], colour[2]);
        }
    };
    for (int t = 0; t < cropLine; ++t) {
        for (int x = x0; x <= x1; ++x) {
            set(x, y0 + t);
            set(x, y1 - t);
        }
        for (int y = y0; y <= y1; ++y) {
            set(x0 + t, y);
            set(x1 - t, y);
        }
    }
}

// `crop` outlined on the frame scaled by `sx`, `sy`; nothing for a crop without an area.
void outlineCrop(wxImage& image, const CropRect& crop, double sx, double sy,
                 const unsigned char (&colour)[3]) {
    if (crop.width <= 0 || crop.height <= 0) return;
    drawBox(image, static_cast<int>(std::lround(crop.left * sx)),
            static_cast<int>(std::lround(crop.top * sy)),
            static_cast<int>(std::lround((crop.left + crop.width) * sx)) - 1,
            static_cast<int>(std::lround((crop.top + crop.height) * sy)) - 1, colour);
}

}  // namespace

// The area that shows the current sample, centred on a dark ground. The scaled picture
// is kept until the sample or the size changes, so repainting costs no scaling.
class PreviewWindow::Picture : public wxPanel {
public:
    explicit Picture(PreviewWindow* owner)
        : wxPanel(owner, wxID_ANY, wxDefaultPosition, wxSize(480, 300), wxFULL_REPAINT_ON_RESIZE,
                  "picture"),
          m_owner(owner) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &Picture::onPaint, this);
    }

    void forget() {
        m_bitmap = wxBitmap();
        Refresh();
    }

private:
    void onPaint(wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        dc.SetBackground(wxBrush(wxColour(48, 48, 48)));
        dc.Clear();
        const wxSize area = GetClientSize();
        if (!m_bitmap.IsOk() || m_index != m_owner->currentSample() || m_area != area) {
            m_index = m_owner->currentSample();
            m_area = area;
            const wxImage image = m_owner->render(m_index, area);
            m_bitmap = image.IsOk() ? wxBitmap(image) : wxBitmap();
        }
        if (m_bitmap.IsOk()) {
            dc.DrawBitmap(m_bitmap, (area.x - m_bitmap.GetWidth()) / 2,
                          (area.y - m_bitmap.GetHeight()) / 2);
        }
    }

    PreviewWindow* m_owner;
    wxBitmap m_bitmap;
    int m_index = -1;
    wxSize m_area;
};

PreviewWindow::PreviewWindow(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Preview", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "preview") {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_figures = new wxStaticText(this, wxID_ANY, wxEmptyString);
    sizer->Add(m_figures, 0, wxEXPAND | wxALL, border);
    m_picture = new Picture(this);
    sizer->Add(m_picture, 1, wxEXPAND | wxLEFT | wxRIGHT, border);
    m_slider = new wxSlider(this, wxID_ANY, 1, 1, 2, wxDefaultPosition, wxDefaultSize,
                            wxSL_HORIZONTAL, wxDefaultValidator, "samples");
    sizer->Add(m_slider, 0, wxEXPAND | wxALL, border);
    m_sampleLine = new wxStaticText(this, wxID_ANY, wxEmptyString);
    sizer->Add(m_sampleLine, 0, wxEXPAND | wxLEFT | wxRIGHT, border);
    m_warnings = new wxStaticText(this, wxID_ANY, wxEmptyString);
    sizer->Add(m_warnings, 0, wxEXPAND | wxALL, border);
    SetSizerAndFit(sizer);
    SetSize(wxSize(680, 600));
    CentreOnParent();

    m_slider->Bind(wxEVT_SLIDER, &PreviewWindow::onSlider, this);
    Bind(wxEVT_CHAR_HOOK, &PreviewWindow::onCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &PreviewWindow::onClose, this);
}

void PreviewWindow::showClip(const std::string& path, ClipAnalysis analysis, double displayAspect) {
    m_analysis = std::move(analysis);
    m_displayAspect = displayAspect;
    SetTitle("Preview - " + ui::toWx(fileName(path)));

    const CropRect& crop = m_analysis.fitted;
    const std::string clip = formatInt(m_analysis.width) + " x " + formatInt(m_analysis.height) +
                             ", " + formatInt(m_analysis.frames) + " frames";
    if (crop.width <= 0 || crop.height <= 0) {
        // A clip whose bars leave no picture by the rules, shown for its suggested crop.
        m_figures->SetLabel(ui::toWx(clip + ": no picture found between the black bars"));
    } else {
        m_figures->SetLabel(
            ui::toWx(clip + ": crop " + formatInt(crop.left) + "," + formatInt(crop.top) + "," +
                     formatInt(crop.width) + "," + formatInt(crop.height) + " -> " +
                     formatInt(m_analysis.size.width) + "x" + formatInt(m_analysis.size.height) +
                     ", aspect ratio error " + formatFloat(m_analysis.aspectError) + "%"));
    }

    const std::string warnings = warningLine(m_analysis);
    m_warningText = warnings.empty() ? wxString("No warnings.") : ui::toWx(warnings);
    m_warnings->SetLabel(m_warningText);
    m_warnings->Wrap(std::max(200, GetClientSize().x - 2 * border));

    const int count = static_cast<int>(m_analysis.samples.size());
    // A slider cannot have an empty range; a clip of one sample keeps its one position.
    m_slider->SetRange(1, std::max(2, count));
    m_slider->Enable(count > 1);
    m_current = -1;
    showSample(0);
    Layout();
}

void PreviewWindow::showSample(int index) {
    const int count = static_cast<int>(m_analysis.samples.size());
    index = std::max(0, std::min(index, count - 1));
    if (count == 0 || index == m_current) {
        return;
    }
    m_current = index;
    m_slider->SetValue(index + 1);
    const SampledFrame& sample = m_analysis.samples[index];
    m_sampleLine->SetLabel(
        ui::toWx("Sample " + formatInt(index + 1) + " of " + formatInt(count) + ", frame " +
                 formatInt(sample.number) + ": black lines top " + formatInt(sample.bars.top) +
                 ", bottom " + formatInt(sample.bars.bottom) + ", left " +
                 formatInt(sample.bars.left) + ", right " + formatInt(sample.bars.right)));
    m_picture->forget();
}

wxImage PreviewWindow::render(int index, const wxSize& area) const {
    const int width = m_analysis.width;
    const int height = m_analysis.height;
    if (index < 0 || index >= static_cast<int>(m_analysis.samples.size()) || width <= 0 ||
        height <= 0 || area.x <= 0 || area.y <= 0) {
        return wxImage();
    }
    const SampledFrame& sample = m_analysis.samples[index];

    wxImage frame(width, height, false);
    unsigned char* pixels = frame.GetData();
    const size_t bytes = static_cast<size_t>(width) * height * 3;
    if (sample.rgb.size() == bytes) {
        std::copy(sample.rgb.begin(), sample.rgb.end(), pixels);
    } else {
        std::fill(pixels, pixels + bytes, 128);
    }
    const FrameBars& bars = sample.bars;
    for (int y = 0; y < height; ++y) {
        const bool barRow = y < bars.top || y >= height - bars.bottom;
        for (int x = 0; x < width; ++x) {
            if (barRow || x < bars.left || x >= width - bars.right) {
                unsigned char* p = pixels + (static_cast<size_t>(y) * width + x) * 3;
                for (int c = 0; c < 3; ++c) {
                    p[c] = static_cast<unsigned char>((p[c] + barTint[c]) / 2);
                }
            }
        }
    }

    // The source's pixels are rarely square: the frame is drawn in its display shape.
    const double aspect = std::isfinite(m_displayAspect) && m_displayAspect > 0
                              ? m_displayAspect
                              : static_cast<double>(width) / height;
    int outWidth = area.x;
    int outHeight = static_cast<int>(std::lround(outWidth / aspect));
    if (outHeight > area.y) {
        outHeight = area.y;
        outWidth = static_cast<int>(std::lround(outHeight * aspect));
    }
    outWidth = std::max(1, outWidth);
    outHeight = std::max(1, outHeight);
    wxImage scaled = frame.Scale(outWidth, outHeight, wxIMAGE_QUALITY_BILINEAR);

    const double sx = static_cast<double>(outWidth) / width;
    const double sy = static_cast<double>(outHeight) / height;
    outlineCrop(scaled, m_analysis.fitted, sx, sy, cropColour);
    if (m_analysis.suggestion) {
        outlineCrop(scaled, m_analysis.suggestion->crop, sx, sy, suggestionColour);
    }
    return scaled;
}

void PreviewWindow::onSlider(wxCommandEvent&) {
    showSample(m_slider->GetValue() - 1);
}

void PreviewWindow::onCharHook(wxKeyEvent& event) {
    const int last = static_cast<int>(m_analysis.samples.size()) - 1;
    switch (event.GetKeyCode()) {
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
            showSample(last);
            break;
        case WXK_ESCAPE:
            Close();
            break;
        default:
            event.Skip();
    }
}

void PreviewWindow::onClose(wxCloseEvent&) {
    // A closed preview is not shown again; destroying it frees its pictures.
    Destroy();
}
