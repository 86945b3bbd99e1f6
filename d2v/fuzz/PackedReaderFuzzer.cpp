// libFuzzer target for the packed reader the frame source uses (readProject into a table
// left by the project before, with its one-pass path for the layout indexers write)
// against the same bytes read line by line, and against the same data laid out so that
// the one-pass path declines every line. All must agree: refused alike, or the same lines
// and flags. Built and run by tools/fuzz-d2v packed, not by the test suite.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "d2v/D2vProject.h"
#include "d2v/FrameMap.h"

namespace {

bool sameTable(const d2v::LineTable& a, const d2v::LineTable& b) {
    if (a.flags != b.flags || a.firstFlags != b.firstFlags || a.size() != b.size()) return false;
    for (size_t l = 0; l < a.size(); ++l) {
        const d2v::LineStart& x = a.lines[l];
        const d2v::LineStart& y = b.lines[l];
        if (x.position != y.position || x.info != y.info || x.matrix != y.matrix ||
            x.file != y.file || x.skip != y.skip || x.vob != y.vob || x.cell != y.cell)
            return false;
    }
    return true;
}

// The text with every blank after the header (past its second empty line) doubled: the
// same data for the token reader, never the single-spaced layout the one-pass reader takes.
std::string spacedOut(std::string_view text) {
    std::string out;
    int empty = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(at, end - at);
        at = end;
        if (empty < 2) {
            out += line;
            if (line == "\n" || line == "\r\n") ++empty;
            continue;
        }
        for (char c : line) {
            out += c;
            if (c == ' ') out += ' ';
        }
    }
    return out;
}

// The project read, or nothing when refused.
bool read(std::string_view text, d2v::LineTable storage, d2v::PackedProject& out) {
    try {
        out = d2v::readProject(text, std::move(storage));
        return true;
    } catch (const d2v::FormatError&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte splits the rest into the project read before and the one under test.
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cut = rest.size() * data[0] / 256;
    const std::string_view before = rest.substr(0, cut), text = rest.substr(cut);

    d2v::PackedProject earlier;
    d2v::LineTable left;
    if (read(before, {}, earlier)) left = std::move(earlier.lines);

    d2v::PackedProject packed, fresh;
    const bool readInto = read(text, std::move(left), packed);
    if (read(text, {}, fresh) != readInto) std::abort();

    d2v::Project lines;
    bool lineByLine = true;
    try {
        lines = d2v::parseProject(text);
    } catch (const d2v::FormatError&) {
        lineByLine = false;
    }
    if (lineByLine != readInto) std::abort();
    if (!readInto) return 0;
    if (!sameTable(packed.lines, fresh.lines)) std::abort();
    if (!sameTable(packed.lines, d2v::packLines(lines.lines))) std::abort();
    if (packed.files != lines.files || packed.version != lines.version) std::abort();

    // The token reader on the same data: what the one-pass reader took, it takes alike.
    d2v::PackedProject spaced;
    const std::string other = spacedOut(text);
    if (other != text && (!read(other, {}, spaced) || !sameTable(spaced.lines, packed.lines)))
        std::abort();

    // The frame source's check on the packed table must not fault either.
    try {
        d2v::checkSeekPoints(packed.lines, packed.version);
    } catch (const d2v::FormatError&) {
    }
    return 0;
}
