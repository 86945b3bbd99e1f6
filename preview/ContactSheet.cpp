#include "preview/ContactSheet.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "engine/core/Format.h"

namespace preview {
namespace {

constexpr int32_t columns = 5;
constexpr int32_t gap = 8;  // between thumbnails and around the sheet
constexpr int32_t thumbWidth = 180;
constexpr int32_t textScale = 2;
constexpr int32_t lineHeight = (glyphHeight + 3) * textScale;

const Colour background{32, 32, 32};
const Colour textColour{235, 235, 235};
const Colour warningColour{255, 200, 64};
const Colour cropColour{64, 255, 64};
const Colour suggestionColour{64, 200, 255};
const Colour numberBox{0, 0, 0};

std::string cropText(const CropRect& c) {
    return formatInt(c.left) + "," + formatInt(c.top) + "," + formatInt(c.width) + "," +
           formatInt(c.height);
}

std::string percent(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%", static_cast<double>(value));
    return text;
}

// Box-averages the picture of `width` x `height` into `out` at (x0, y0), `w` x `h`.
void scaleInto(Picture& out, int32_t x0, int32_t y0, int32_t w, int32_t h, const unsigned char* rgb,
               int32_t width, int32_t height) {
    for (int32_t y = 0; y < h; ++y) {
        const int32_t sy0 = static_cast<int32_t>(static_cast<int64_t>(y) * height / h);
        const int32_t sy1 =
            std::max(sy0 + 1, static_cast<int32_t>(static_cast<int64_t>(y + 1) * height / h));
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
            const unsigned count = static_cast<unsigned>((sy1 - sy0) * (sx1 - sx0));
            unsigned char* q =
                &out.rgb[(static_cast<std::size_t>(y0 + y) * out.width + x0 + x) * 3];
            for (int c = 0; c < 3; ++c) q[c] = static_cast<unsigned char>(sum[c] / count);
        }
    }
}

// Mixes red into a rectangle, so a bar stays visible as what it is (black, or a logo).
void shade(Picture& out, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (int32_t y = std::max(0, y0); y < std::min(out.height, y1); ++y) {
        for (int32_t x = std::max(0, x0); x < std::min(out.width, x1); ++x) {
            unsigned char* p = &out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3];
            p[0] = static_cast<unsigned char>((p[0] + 2 * 200) / 3);
            p[1] = static_cast<unsigned char>(p[1] * 2 / 3);
            p[2] = static_cast<unsigned char>(p[2] * 2 / 3);
        }
    }
}

void fill(Picture& out, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour colour) {
    for (int32_t y = std::max(0, y0); y < std::min(out.height, y1); ++y) {
        for (int32_t x = std::max(0, x0); x < std::min(out.width, x1); ++x) {
            unsigned char* p = &out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3];
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
        }
    }
}

// A two-pixel outline whose outer edge is the rectangle [x0, x1) x [y0, y1).
void outline(Picture& out, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour colour) {
    fill(out, x0, y0, x1, y0 + 2, colour);
    fill(out, x0, y1 - 2, x1, y1, colour);
    fill(out, x0, y0, x0 + 2, y1, colour);
    fill(out, x1 - 2, y0, x1, y1, colour);
}

// The suggested crop's outline, inside the thumbnail at (x0, y0) whose scale `sx`, `sy`
// turns source coordinates into thumbnail ones; nothing without a suggestion.
template <typename ScaleX, typename ScaleY>
void outlineSuggestion(Picture& out, const ClipAnalysis& clip, int32_t x0, int32_t y0,
                       const ScaleX& sx, const ScaleY& sy) {
    if (!clip.suggestion) return;
    const CropRect& c = clip.suggestion->crop;
    outline(out, x0 + sx(c.left), y0 + sy(c.top), x0 + sx(c.left + c.width),
            y0 + sy(c.top + c.height), suggestionColour);
}

bool isSuggestionWarning(const std::string& line) {
    return line.compare(0, 24, "warning: suggested crop ") == 0;
}

}  // namespace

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
                    " frames");
    for (const std::string& warning : clip.warnings) lines.push_back("warning: " + warning);
    return lines;
}

Picture renderContactSheet(const ClipAnalysis& clip, const std::string& title) {
    if (clip.width <= 0 || clip.height <= 0) {
        throw std::runtime_error("The clip has no picture to show!");
    }
    // Thumbnails keep the stored frame's shape: the crop is drawn on stored pixels.
    const int32_t tw = std::min(thumbWidth, clip.width);
    const int32_t th = std::max<int32_t>(
        1, static_cast<int32_t>(static_cast<int64_t>(clip.height) * tw / clip.width));
    const int32_t samples = static_cast<int32_t>(clip.samples.size());
    const int32_t rows = (samples + columns - 1) / columns;
    const int32_t width = gap + columns * (tw + gap);

    std::vector<std::pair<std::string, Colour>> text;
    const std::vector<std::string> header = headerLines(clip, title);
    for (std::size_t i = 0; i < header.size(); ++i) {
        for (const std::string& line : wrapText(header[i], textScale, width - 2 * gap)) {
            text.emplace_back(line, i < 2                            ? textColour
                                    : isSuggestionWarning(header[i]) ? suggestionColour
                                                                     : warningColour);
        }
    }
    const int32_t headerHeight = gap + static_cast<int32_t>(text.size()) * lineHeight;
    Picture sheet(width, headerHeight + gap + rows * (th + gap));
    fill(sheet, 0, 0, sheet.width, sheet.height, background);
    for (std::size_t i = 0; i < text.size(); ++i) {
        drawText(sheet, gap, gap + static_cast<int32_t>(i) * lineHeight, text[i].first, textScale,
                 text[i].second);
    }

    // Source coordinates to thumbnail coordinates, rounded to the nearest pixel.
    const auto sx = [&](int32_t x) {
        return static_cast<int32_t>(std::lround(static_cast<double>(x) * tw / clip.width));
    };
    const auto sy = [&](int32_t y) {
        return static_cast<int32_t>(std::lround(static_cast<double>(y) * th / clip.height));
    };
    const std::size_t frameBytes = static_cast<std::size_t>(clip.width) * clip.height * 3;
    for (int32_t i = 0; i < samples; ++i) {
        const SampledFrame& sample = clip.samples[static_cast<std::size_t>(i)];
        const int32_t x0 = gap + (i % columns) * (tw + gap);
        const int32_t y0 = headerHeight + gap + (i / columns) * (th + gap);
        if (sample.rgb.size() == frameBytes) {
            scaleInto(sheet, x0, y0, tw, th, sample.rgb.data(), clip.width, clip.height);
        } else {
            fill(sheet, x0, y0, x0 + tw, y0 + th, Colour{96, 96, 96});
        }
        const FrameBars& b = sample.bars;
        shade(sheet, x0, y0, x0 + tw, y0 + sy(b.top));
        shade(sheet, x0, y0 + th - sy(b.bottom), x0 + tw, y0 + th);
        shade(sheet, x0, y0 + sy(b.top), x0 + sx(b.left), y0 + th - sy(b.bottom));
        shade(sheet, x0 + tw - sx(b.right), y0 + sy(b.top), x0 + tw, y0 + th - sy(b.bottom));
        const CropRect& c = clip.fitted;
        if (c.width > 0 && c.height > 0) {
            outline(sheet, x0 + sx(c.left), y0 + sy(c.top), x0 + sx(c.left + c.width),
                    y0 + sy(c.top + c.height), cropColour);
        }
        outlineSuggestion(sheet, clip, x0, y0, sx, sy);
        const std::string number = formatInt(sample.number);
        fill(sheet, x0 + 2, y0 + th - 2 - lineHeight, x0 + 6 + textWidth(number, textScale),
             y0 + th - 2, numberBox);
        drawText(sheet, x0 + 4, y0 + th - lineHeight + textScale, number, textScale, textColour);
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
    bytes.resize(size);
    return bytes;
}

}  // namespace preview
