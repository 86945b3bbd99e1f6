#include "engine/analysis/ClipFlags.h"

#include <fstream>

#include "d2v/D2vProject.h"

namespace {

// The header and the first data lines tell enough: the aspect is one setting, and an
// interlaced clip shows it from its first GOPs on. Reading on would cost time for a long
// clip and say little more.
constexpr int dataLinesRead = 8;

// The file's text up to the end of its first data lines: the header, the settings and
// `dataLinesRead` data lines, cut at line ends. Source paths are never empty, so the
// second empty line is the one before the data.
std::string headText(std::ifstream& in) {
    std::string text, line;
    int empty = 0, dataLines = 0;
    while (dataLines < dataLinesRead && std::getline(in, line)) {
        text += line;
        text += '\n';
        const bool blank = line.empty() || line == "\r";
        if (empty < 2) {
            if (blank) ++empty;
        } else if (blank) {
            break;
        } else {
            ++dataLines;
        }
    }
    return text;
}

// The last bytes of the file, where its end marker and trailer are.
std::string tailText(std::ifstream& in) {
    constexpr std::streamoff kTail = 4096;
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return {};
    const std::streamoff from = size > kTail ? size - kTail : 0;
    in.seekg(from);
    std::string text(static_cast<size_t>(size - from), '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

}  // namespace

ClipFlags readClipFlags(const std::string& path) {
    ClipFlags flags;
    std::ifstream in(path, std::ios::binary);
    if (!in) return flags;
    const std::string text = headText(in);
    d2v::Project project;
    try {
        project = d2v::parseProject(text, d2v::Extent::Start);
    } catch (const d2v::FormatError&) {
        return flags;
    }
    // The reader gives a file without the key its default; such a clip has no flag of its
    // own to take under "auto".
    if (project.read(d2v::kKeyAspectRatio)) flags.aspectRatio = project.settings.aspectRatio;
    // A project of the current version that does not end so is refused when opened.
    if (project.version < d2v::kCurrentVersion) flags.endMissing = !d2v::hasTrailer(tailText(in));
    for (const d2v::DataLine& line : project.lines) {
        // The progressive sequence bit makes every picture of the line progressive;
        // otherwise each flag byte says it for its picture.
        if (line.info & d2v::kInfoProgressiveSequence) continue;
        for (const uint8_t flag : line.flags) {
            if ((flag & d2v::kFlagProgressive) == 0) flags.interlaced = true;
        }
    }
    return flags;
}
