/*
 * Draws a clip's samples as one sheet, with header text above a grid of annotated thumbnails and,
 * where it fits, a strip of edge close-ups, and encodes pictures as PNG. renderContactSheet
 * settles the layout first, because the wrapped header decides the height, and only then makes the
 * real surface. Pixels are written straight into the surface's memory while cairo draws text and
 * marks, so a flush must come before direct access and a mark_dirty after direct writes. The
 * result is copied into a packed RGB Picture, the form encodePng takes.
 */
#include "preview/ContactSheet.h"

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "engine/analysis/ClipReport.h"
#include "engine/core/Format.h"
#include "preview/Annotation.h"
#include "preview/EdgeCloseUp.h"

namespace preview {
namespace {

constexpr int32_t columns = 5;
constexpr int32_t gap = 8;  // between thumbnails and around the sheet
// The longer side of a thumbnail; the other follows the frame's display shape.
constexpr int32_t thumbSide = 192;
constexpr char fontFamily[] = "DejaVu Sans";
constexpr double fontSize = 14;
constexpr int32_t lineHeight = 19;
constexpr int32_t labelGap = 2;  // between a thumbnail and its frame number below it

const Colour background{32, 32, 32};
const Colour warningColour{255, 200, 64};
const Colour missingPicture{96, 96, 96};

// Two overloads let one deleter serve both pointer types. Each call drops one reference; a context
// holds its own reference to its surface.
struct CairoFree {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Context = std::unique_ptr<cairo_t, CairoFree>;
using Surface = std::unique_ptr<cairo_surface_t, CairoFree>;

void check(cairo_status_t status) {
    if (status != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error(std::string("The preview could not be drawn: ") +
                                 cairo_status_to_string(status));
    }
}

// A context drawing on `surface` with the sheet's font.
Context contextFor(cairo_surface_t* surface) {
    // cairo reports a failed creation through an object in an error state, not a null pointer, so
    // the status is what has to be tested, for the surface and then for the context.
    check(cairo_surface_status(surface));
    Context context(cairo_create(surface));
    check(cairo_status(context.get()));
    cairo_select_font_face(context.get(), fontFamily, CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(context.get(), fontSize);
    return context;
}

void setColour(cairo_t* cr, Colour colour, double opacity = 1) {
    cairo_set_source_rgba(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, opacity);
}

bool continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// `text` as cairo takes it: valid UTF-8 without control characters. A file name is bytes;
// those that are no UTF-8 (a Latin-1 name, say), and control characters, which no font
// draws, become U+FFFD, so the rest of the name is still shown.
std::string showable(const std::string& text) {
    static const std::string replacement = "\xEF\xBF\xBD";
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length of the sequence. 0 marks a byte that can start
        // no character, such as a stray continuation byte.
        const std::size_t length = lead < 0x80             ? 1
                                   : (lead & 0xE0) == 0xC0 ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                   : (lead & 0xF8) == 0xF0 ? 4
                                                           : 0;
        bool ok = length > 0 && i + length <= text.size();
        // Keeps the lead byte's payload bits; the loop below adds six from each continuation byte.
        // For C3 A9 that is 3, then 3 << 6 | 0x29 = 0xE9.
        uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : lead & 0x0F;
        if (length == 4) code = lead & 0x07;
        for (std::size_t k = 1; ok && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            ok = continuation(next);
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past Unicode's end are no UTF-8.
        static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // smallest holds the lowest code point that needs each length, so C0 80, which decodes to
        // 0, fails against 0x80. A length of 0 never gets as far as the table, as ok is already
        // false.
        ok = ok && code >= smallest[length] && code <= 0x10FFFF &&
             !(code >= 0xD800 && code <= 0xDFFF) && code >= 0x20 && code != 0x7F;
        if (ok) {
            out.append(text, i, length);
            i += length;
        } else {
            // One mark stands for the whole broken sequence. A lone E9 before "t" claims three
            // bytes, but "t" is no continuation byte, so only E9 is replaced and "t" is read next.
            out += replacement;
            // Skip the whole broken sequence: its continuation bytes are no characters.
            ++i;
            while (i < text.size() && continuation(static_cast<unsigned char>(text[i]))) ++i;
        }
    }
    return out;
}

double textWidth(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    // The advance, unlike the inked width, also counts blanks at the end, so it tells where
    // following text would start.
    return extents.x_advance;
}

// Splits `text` (showable) at blanks into lines at most `maxWidth` pixels wide; a word
// longer than a line is cut between characters.
std::vector<std::string> wrap(cairo_t* cr, const std::string& text, double maxWidth) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    // The test is <= so that the empty word after a final blank is still handled; start then
    // becomes size + 1 and ends the loop. An empty text gives no lines at all.
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        start = end + 1;
        const std::string joined = line.empty() ? word : line + " " + word;
        if (textWidth(cr, joined) <= maxWidth) {
            line = joined;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        line.clear();
        // Each pass removes at least one character, so this ends even if a single character is
        // wider than maxWidth; that character then gets a line of its own.
        while (textWidth(cr, word) > maxWidth) {
            // The longest head of whole characters that fits, at least one character.
            std::size_t cut = 1;
            while (cut < word.size() && continuation(static_cast<unsigned char>(word[cut]))) ++cut;
            for (std::size_t next = cut; next < word.size();) {
                ++next;
                while (next < word.size() && continuation(static_cast<unsigned char>(word[next]))) {
                    ++next;
                }
                // cut still holds the last head that fitted, so the character that went over stays
                // in word for the next pass.
                if (textWidth(cr, word.substr(0, next)) > maxWidth) break;
                cut = next;
            }
            lines.push_back(word.substr(0, cut));
            word.erase(0, cut);
        }
        // The rest of a cut word opens the next line, where following words may still join it.
        line = word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Sets `text` with the top of its line at `top`, its first character at `left`.
void drawLine(cairo_t* cr, double left, double top, const std::string& text, Colour colour) {
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    // Centres the font's height in the line: with an ascent of 13 and a descent of 3, 1.5 pixels
    // stay free above and the baseline is at top + 14.5. It is rounded below to stand on a whole
    // pixel.
    const double baseline = top + (lineHeight - (font.ascent + font.descent)) / 2 + font.ascent;
    setColour(cr, colour);
    cairo_move_to(cr, left, std::round(baseline));
    cairo_show_text(cr, text.c_str());
}

std::string cropText(const CropRect& c) {
    return formatInt(c.left) + "," + formatInt(c.top) + "," + formatInt(c.width) + "," +
           formatInt(c.height);
}

std::string percent(float value) {
    char text[32];
    // The value is already in per cent and is not multiplied here: 1.5 gives "1.50 %".
    std::snprintf(text, sizeof text, "%.2f %%", static_cast<double>(value));
    return text;
}

// Box-averages the picture of `width` x `height` into the cairo image at (x0, y0), `w` x `h`
// (its pixels 32-bit, red in bits 16 to 23, `stride` bytes a row).
void scaleInto(unsigned char* data, int32_t stride, int32_t x0, int32_t y0, int32_t w, int32_t h,
               const unsigned char* rgb, int32_t width, int32_t height) {
    for (int32_t y = 0; y < h; ++y) {
        // Each shown row averages the source rows [sy0, sy1). Reducing 5 rows to 2 takes rows 0 to
        // 1 and then 2 to 4, with no gap or overlap. The product is formed in 64 bits so that it
        // cannot overflow.
        const int32_t sy0 = static_cast<int32_t>(static_cast<int64_t>(y) * height / h);
        const int32_t sy1 =
            std::max(sy0 + 1, static_cast<int32_t>(static_cast<int64_t>(y + 1) * height / h));
        // stride counts bytes, so the row is found with byte arithmetic before the pointer becomes
        // one to 32-bit pixels.
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<std::size_t>(y0 + y) * stride);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t sx0 = static_cast<int32_t>(static_cast<int64_t>(x) * width / w);
            const int32_t sx1 =
                std::max(sx0 + 1, static_cast<int32_t>(static_cast<int64_t>(x + 1) * width / w));
            unsigned sum[3] = {0, 0, 0};
            for (int32_t sy = sy0; sy < sy1; ++sy) {
                const unsigned char* p = rgb + (static_cast<std::size_t>(sy) * width + sx0) * 3;
                for (int32_t sx = sx0; sx < sx1; ++sx, p += 3) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            // At least 1, because both ranges hold at least one pixel, so the divisions below are
            // defined.
            const unsigned count = static_cast<unsigned>((sy1 - sy0) * (sx1 - sx0));
            row[x0 + x] = (sum[0] / count) << 16 | (sum[1] / count) << 8 | sum[2] / count;
        }
    }
}

void fillInto(unsigned char* data, int32_t stride, int32_t x0, int32_t y0, int32_t w, int32_t h,
              Colour colour) {
    const uint32_t pixel = uint32_t{colour.r} << 16 | uint32_t{colour.g} << 8 | colour.b;
    for (int32_t y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<std::size_t>(y0 + y) * stride);
        std::fill(row + x0, row + x0 + w, pixel);
    }
}

void fillBox(cairo_t* cr, const Box& box) {
    // cairo would fill a rectangle of negative width or height as well, mirrored, so empty boxes
    // have to be stopped here. Outline edges with a width of 0 end here too.
    if (box.empty()) return;
    cairo_rectangle(cr, box.left, box.top, box.right - box.left, box.bottom - box.top);
    cairo_fill(cr);
}

// The annotation of one sample over its thumbnail at `place`, the label below it.
void drawAnnotation(cairo_t* cr, const Annotation& annotation, const Placement& place, int32_t w,
                    int32_t h) {
    for (const Shade& shade : annotation.shades) {
        setColour(cr, shade.colour, shade.opacity);
        fillBox(cr, shownBox(shade.box, place));
    }
    for (const Outline& outline : annotation.outlines) {
        setColour(cr, outline.colour);
        for (const Box& line : shownLines(outline, place)) fillBox(cr, line);
    }
    // Labels are held to the thumbnail's column, so a long one runs into no neighbour.
    cairo_save(cr);
    // The clip has room for one line, which is what annotate supplies and what cellHeight
    // reserves. A second label would be clipped away unless both grow.
    cairo_rectangle(cr, place.x, place.y + h, w, labelGap + lineHeight);
    cairo_clip(cr);
    double top = place.y + h + labelGap;
    for (const Label& label : annotation.labels) {
        drawLine(cr, place.x, top, label.text, label.colour);
        top += lineHeight;
    }
    // A clip can only be narrowed, so without this restore the next thumbnail's drawing would be
    // held to this label's strip.
    cairo_restore(cr);
}

// Falls back to the shape of the stored pixels when the clip's aspect is zero, negative, infinite
// or NaN. clip.height must not be 0, which renderContactSheet rules out before calling.
double displayAspectOf(const ClipAnalysis& clip) {
    const double aspect = clip.displayAspect;
    return std::isfinite(aspect) && aspect > 0 ? aspect
                                               : static_cast<double>(clip.width) / clip.height;
}

}  // namespace

// The title comes first, the figures second and the warnings after them, in both branches.
// renderContactSheet colours the lines by this position, so another line added before the warnings
// would change their colours.
std::vector<std::string> headerLines(const ClipAnalysis& clip, const std::string& title) {
    std::vector<std::string> lines{title};
    if (clip.fitted.width <= 0 || clip.fitted.height <= 0) {
        // A clip whose bars leave no picture by the rules has no crop or output to show.
        lines.push_back("source " + formatInt(clip.width) + "x" + formatInt(clip.height) +
                        ", no picture found between the black bars, " + formatInt(clip.frames) +
                        " frames");
        for (const std::string& warning : clip.warnings) lines.push_back("warning: " + warning);
        return lines;
    }
    lines.push_back("source " + formatInt(clip.width) + "x" + formatInt(clip.height) + ", crop " +
                    cropText(clip.fitted) + (clip.cropChosen ? " (chosen)" : "") + ", output " +
                    formatInt(clip.size.width) + "x" + formatInt(clip.size.height) +
                    ", aspect error " + percent(clip.aspectError) + ", " + formatInt(clip.frames) +
                    " frames" + extraFiguresText(clip));
    for (const std::string& warning : clip.warnings) lines.push_back("warning: " + warning);
    return lines;
}

Picture renderContactSheet(const ClipAnalysis& clip, const std::string& title) {
    if (clip.width <= 0 || clip.height <= 0) {
        throw std::runtime_error("The clip has no picture to show!");
    }
    // Thumbnails show the frame as it is watched: non-square source pixels are stretched
    // to the display shape, and the annotation is scaled along with them.
    const double aspect = displayAspectOf(clip);
    int32_t tw = thumbSide;
    // The width is tried at full length first: an aspect of 16:9 gives 192 x 108. An aspect of 0.5
    // would give a height of 384, so the height is held to 192 and the width becomes 96.
    int32_t th = static_cast<int32_t>(std::lround(thumbSide / aspect));
    if (th > thumbSide) {
        th = thumbSide;
        tw = static_cast<int32_t>(std::lround(thumbSide * aspect));
    }
    // A very long or narrow frame could round to 0, which would leave the thumbnail without
    // pixels.
    tw = std::max(tw, 1);
    th = std::max(th, 1);
    const int32_t samples = static_cast<int32_t>(clip.samples.size());
    // Rounds up, so 11 samples take 3 rows; no samples take none.
    const int32_t rows = (samples + columns - 1) / columns;
    // The width always allows for five columns, however few samples there are: 8 + 5 * 200 = 1008
    // for thumbnails 192 wide.
    const int32_t width = gap + columns * (tw + gap);
    const int32_t cellHeight = th + labelGap + lineHeight;

    // The header is measured on a scratch surface: its height decides the sheet's.
    std::vector<std::pair<std::string, Colour>> text;
    {
        Surface scratch(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
        const Context measure = contextFor(scratch.get());
        const std::vector<std::string> header = headerLines(clip, title);
        for (std::size_t i = 0; i < header.size(); ++i) {
            // 24 is the length of the prefix and has to change with it. A shorter line simply
            // compares unequal.
            const Colour colour = i < 2 ? colours::text
                                  : header[i].compare(0, 24, "warning: suggested crop ") == 0
                                      ? colours::suggestion
                                      : warningColour;
            // Text is made showable before it is measured, since wrap finds character borders from
            // valid UTF-8. All pieces of a line keep its colour.
            for (std::string& line : wrap(measure.get(), showable(header[i]), width - 2 * gap)) {
                text.emplace_back(std::move(line), colour);
            }
        }
    }
    const int32_t headerHeight = gap + static_cast<int32_t>(text.size()) * lineHeight;
    // Each row brings its own gap below it, so the strip can start right at gridHeight. With 3
    // header lines, 2 rows and thumbnails 108 high this is 65 + 8 + 2 * 137 = 347.
    const int32_t gridHeight = headerHeight + gap + rows * (cellHeight + gap);
    // Under the samples, the four edges at full size, where the sheet is wide enough.
    std::vector<EdgeCloseUp> closeUps;
    int32_t closeUpWidth = 0;
    for (Edge edge : {Edge::Top, Edge::Bottom, Edge::Left, Edge::Right}) {
        closeUps.push_back(closeUpOf(clip, edge));
        // Each close-up counts with the gap to its right; the gap at the left margin is added in
        // the test below.
        closeUpWidth +=
            (closeUps.back().window.right - closeUps.back().window.left) * closeUpScale + gap;
    }
    int32_t closeUpHeight = 0;
    for (const EdgeCloseUp& c : closeUps) {
        closeUpHeight = std::max(closeUpHeight, (c.window.bottom - c.window.top) * closeUpScale);
    }
    // The strip is shown with all four edges or not at all. Without samples it must go, because
    // its labels look up a sample by index.
    if (closeUpWidth + gap > width || clip.samples.empty()) closeUps.clear();
    // The terms follow the drawing order below: heading, close-ups, small gap, labels, and the gap
    // at the sheet's foot. A change to one needs the same change to the other.
    const int32_t stripHeight =
        closeUps.empty() ? 0 : lineHeight + closeUpHeight + labelGap + lineHeight + gap;
    const int32_t height = gridHeight + stripHeight;

    // A pixel of this format is a 32-bit word with red in bits 16 to 23 and an unused top byte,
    // which is the layout that the direct writes and the final copy rely on.
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    const Context context = contextFor(surface.get());
    cairo_t* cr = context.get();
    setColour(cr, background);
    cairo_paint(cr);
    for (std::size_t i = 0; i < text.size(); ++i) {
        drawLine(cr, gap, gap + static_cast<double>(i) * lineHeight, text[i].first, text[i].second);
    }

    const auto placeOf = [&](int32_t i) {
        // Sample 7 goes to column 2 of row 1, so x is 8 + 2 * 200 = 408 for thumbnails 192 wide.
        // The scales come from the rounded thumbnail size, so marks reach exactly to the edges of
        // the scaled picture.
        return Placement{gap + (i % columns) * (tw + gap),
                         headerHeight + gap + (i / columns) * (cellHeight + gap),
                         static_cast<double>(tw) / clip.width,
                         static_cast<double>(th) / clip.height};
    };
    // The pictures go straight into the surface's memory, then cairo draws over them.
    cairo_surface_flush(surface.get());
    // This pointer is used again for the close-ups and the final copy, so surface has to stay
    // alive until then.
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int32_t stride = cairo_image_surface_get_stride(surface.get());
    const std::size_t frameBytes = static_cast<std::size_t>(clip.width) * clip.height * 3;
    for (int32_t i = 0; i < samples; ++i) {
        const SampledFrame& sample = clip.samples[static_cast<std::size_t>(i)];
        const Placement place = placeOf(i);
        // scaleInto trusts the size it is given, so a sample whose buffer has any other length
        // gets a plain grey area instead of a read past its end. Its marks and label are still
        // drawn.
        if (sample.rgb.size() == frameBytes) {
            scaleInto(data, stride, place.x, place.y, tw, th, sample.rgb.data(), clip.width,
                      clip.height);
        } else {
            fillInto(data, stride, place.x, place.y, tw, th, missingPicture);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    // A second loop, since cairo may draw only after all direct writes have been announced by
    // mark_dirty.
    for (int32_t i = 0; i < samples; ++i) {
        drawAnnotation(cr, annotate(marksOf(clip, static_cast<std::size_t>(i))), placeOf(i), tw,
                       th);
    }
    if (!closeUps.empty()) {
        drawLine(cr, gap, gridHeight,
                 "the crop's edges at 2x: detected in green, suggested in light blue",
                 colours::text);
        const int32_t top = gridHeight + lineHeight;
        int32_t left = gap;
        cairo_surface_flush(surface.get());
        // Remembers where each close-up starts, in the order of closeUps, because the labels have
        // to wait until the pixels are written.
        std::vector<int32_t> lefts;
        for (const EdgeCloseUp& c : closeUps) {
            const CloseUpPixels pixels = drawCloseUp(clip, c);
            for (int32_t y = 0; y < pixels.height; ++y) {
                auto* row =
                    reinterpret_cast<uint32_t*>(data + static_cast<std::size_t>(top + y) * stride);
                const unsigned char* in =
                    &pixels.rgb[static_cast<std::size_t>(y) * pixels.width * 3];
                for (int32_t x = 0; x < pixels.width; ++x, in += 3) {
                    row[left + x] = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
                }
            }
            lefts.push_back(left);
            left += pixels.width + gap;
        }
        cairo_surface_mark_dirty(surface.get());
        for (std::size_t i = 0; i < closeUps.size(); ++i) {
            const SampledFrame& sample = clip.samples[closeUps[i].sample];
            // Labels sit below the tallest close-up, so they share one line even where the
            // pictures differ in height.
            drawLine(
                cr, lefts[i], top + closeUpHeight + labelGap,
                std::string(edgeName(closeUps[i].edge)) + ", frame " + formatInt(sample.number),
                colours::text);
        }
    }
    // A cairo context keeps its first error and ignores later drawing calls, so this one test
    // covers all the drawing above.
    check(cairo_status(cr));
    cairo_surface_flush(surface.get());

    Picture sheet(width, height);
    for (int32_t y = 0; y < height; ++y) {
        // Rows are found by stride here and by width * 3 in the Picture, because the surface's
        // rows may be padded and the Picture's are not.
        const auto* row =
            reinterpret_cast<const uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        unsigned char* out = &sheet.rgb[static_cast<std::size_t>(y) * width * 3];
        for (int32_t x = 0; x < width; ++x, out += 3) {
            // Shifting the word's value, instead of reading its bytes, gives red, green and blue
            // on machines of either byte order.
            out[0] = static_cast<unsigned char>(row[x] >> 16);
            out[1] = static_cast<unsigned char>(row[x] >> 8);
            out[2] = static_cast<unsigned char>(row[x]);
        }
    }
    return sheet;
}

std::string encodePng(const Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;
    // A preview is looked at once: speed matters more than the last few per cent of size.
    image.flags = PNG_IMAGE_FLAG_FAST;
    // A positive stride tells libpng that the top row comes first, as Picture stores it.
    const png_int_32 stride = picture.width * 3;
    // The first call measures, the second writes into a buffer of that size.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgb.data(), stride,
                                   nullptr)) {
        const std::string reason = image.message;
        png_image_free(&image);
        throw std::runtime_error("The PNG picture could not be made: " + reason);
    }
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, &bytes[0], &size, 0, picture.rgb.data(), stride,
                                   nullptr)) {
        const std::string reason = image.message;
        png_image_free(&image);
        throw std::runtime_error("The PNG picture could not be made: " + reason);
    }
    // The second call sets size to the number of bytes written, and anything beyond that is
    // dropped.
    bytes.resize(size);
    return bytes;
}

}  // namespace preview
