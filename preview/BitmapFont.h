#pragma once
// A small bitmap font for the figures and warnings drawn into preview pictures: digits,
// capital letters and the punctuation of file names and figures, 5 x 7 dots each, drawn
// at any whole-number scale. Small letters are drawn as capitals; a character without a
// glyph is drawn as a box.

#include <cstdint>
#include <string>
#include <vector>

namespace preview {

// A picture in memory: packed RGB, rows top first, no padding.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<unsigned char> rgb;

    Picture() = default;
    Picture(int32_t w, int32_t h) : width(w), height(h), rgb(static_cast<std::size_t>(w) * h * 3) {}
};

struct Colour {
    unsigned char r = 0, g = 0, b = 0;
};

// Dots of one character cell (glyph and spacing) at scale 1.
constexpr int32_t glyphAdvance = 6;
constexpr int32_t glyphHeight = 7;

// The width in pixels of `text` drawn at `scale`.
int32_t textWidth(const std::string& text, int32_t scale);

// Draws `text` with its top left corner at (x, y); dots outside the picture are skipped.
void drawText(Picture& picture, int32_t x, int32_t y, const std::string& text, int32_t scale,
              Colour colour);

// Splits `text` at blanks into lines of at most `maxWidth` pixels at `scale`; a word
// longer than a line is cut.
std::vector<std::string> wrapText(const std::string& text, int32_t scale, int32_t maxWidth);

}  // namespace preview
