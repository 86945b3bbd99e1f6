// libFuzzer target for the .d2v reader: any text either parses or is refused with
// FormatError; a parsed project maps onto frames, and writing it and reading it back
// gives the same text again. Built and run by tools/fuzz-d2v, not by the test suite.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "d2v/D2vProject.h"
#include "d2v/FrameMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    d2v::Project project;
    try {
        project = d2v::parseProject(text);
    } catch (const d2v::FormatError&) {
        return 0;
    }
    for (const std::string& file : project.files) {
        try {
            d2v::resolveSourcePath(file, "/some/folder/project.d2v");
        } catch (const d2v::FormatError&) {
        }
    }
    try {
        const d2v::FrameMap map(project);
        for (size_t frame = 0; frame < map.frameCount(); ++frame) {
            const d2v::FrameFields fields = map.frame(frame);
            const size_t line = map.startLine(frame);
            if (fields.last() >= map.pictureCount() || line >= map.lineCount() ||
                line > map.lineOfPicture(fields.first()))
                std::abort();
        }
    } catch (const d2v::FormatError&) {
    }
    std::string written;
    try {
        written = d2v::formatProject(project);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    // What the writer gives, the reader must take back unchanged.
    const d2v::Project again = d2v::parseProject(written);
    if (d2v::formatProject(again) != written) std::abort();
    return 0;
}
