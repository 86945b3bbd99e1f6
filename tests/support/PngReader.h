#pragma once
// A PNG the programs wrote, read back with libpng as 8-bit RGB, for tests that look at
// the picture where the figures say things are. The test program links libpng.

#include <png.h>

#include <string>
#include <vector>

namespace testsupport {

struct Png {
    int width = 0, height = 0;  // 0 when the file could not be read
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[(y * width + x) * 3]; }
};

inline Png readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Png png;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return png;
    image.format = PNG_FORMAT_RGB;
    png.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr)) return png;
    png.width = static_cast<int>(image.width);
    png.height = static_cast<int>(image.height);
    return png;
}

}  // namespace testsupport
