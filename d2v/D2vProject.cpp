#include "d2v/D2vProject.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <optional>

#include "platform/Paths.h"
#include "platform/ShownText.h"

namespace d2v {
namespace {

constexpr std::string_view kVersionPrefix = "DGIndexProjectFile";
// Larger than any MPEG-2 picture (14-bit sizes with the extension); keeps the frame
// buffers a reader allocates from this figure within reason.
constexpr int kMaxPictureDimension = 16383;

[[noreturn]] void fail(size_t lineNumber, const std::string& what) {
    throw FormatError("line " + std::to_string(lineNumber) + ": " + what);
}

// The lines of a text one after the other, without their LF or CR LF, read where they
// lie: a long project's data is read in one pass, without a list of its lines.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}

    bool atEnd() const { return at_ >= text_.size(); }
    // The next line; only when !atEnd().
    std::string_view next() {
        size_t end = text_.find('\n', at_);
        if (end == std::string_view::npos) end = text_.size();
        std::string_view line = text_.substr(at_, end - at_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        at_ = end + 1;
        return line;
    }
    // How many characters follow.
    size_t rest() const { return atEnd() ? 0 : text_.size() - at_; }
    // Where the next line starts, and the end of the text.
    const char* here() const { return text_.data() + std::min(at_, text_.size()); }
    const char* end() const { return text_.data() + text_.size(); }
    // Goes on at `at`, the start of a line or the end of the text, found by the caller.
    void moveTo(const char* at) { at_ = static_cast<size_t>(at - text_.data()); }
    // How many lines follow, counted up to `most`.
    size_t left(size_t most = std::numeric_limits<size_t>::max()) const {
        size_t count = 0;
        for (size_t at = at_; at < text_.size() && count < most; ++count) {
            at = text_.find('\n', at);
            if (at == std::string_view::npos) at = text_.size();
            ++at;
        }
        return count;
    }

private:
    std::string_view text_;
    size_t at_ = 0;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The tokens of a data line up to its first flag.
struct LeadingTokens {
    static constexpr size_t kMost = 8;
    std::string_view tokens[kMost];
    size_t count = 0;

    size_t size() const { return count; }
    const std::string_view& operator[](size_t i) const { return tokens[i]; }
};

// The first `most` (at most LeadingTokens::kMost) tokens of `line`, or all it has.
void splitTokens(std::string_view line, LeadingTokens& out, size_t most) {
    out.count = 0;
    size_t i = 0;
    while (i < line.size() && out.count < most) {
        while (i < line.size() && isBlank(line[i])) ++i;
        size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        if (i > start) out.tokens[out.count++] = std::string_view(line.data() + start, i - start);
    }
}

// The value of each character as a hex digit, kNotHex for a character that is not one:
// a data line's flags are most of a project's text, read two digits at a time.
constexpr unsigned kNotHex = 0x100;
struct HexDigits {
    unsigned value[256];
    constexpr HexDigits() : value() {
        for (unsigned c = 0; c < 256; ++c)
            value[c] = c >= '0' && c <= '9'   ? c - '0'
                       : c >= 'a' && c <= 'f' ? c - 'a' + 10
                       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : kNotHex;
    }
};
constexpr HexDigits kHexDigits;

unsigned hexValue(char c) {
    return kHexDigits.value[static_cast<unsigned char>(c)];
}

int hexDigit(char c) {
    const unsigned value = hexValue(c);
    return value == kNotHex ? -1 : static_cast<int>(value);
}

// A picture flag's two hex digits at `at`, as a byte; -1 when they are not two hex digits
// followed by a blank or the end of the line.
int flagAt(std::string_view text, size_t at) {
    if (at + 2 > text.size() || (at + 2 < text.size() && !isBlank(text[at + 2]))) return -1;
    const unsigned high = hexValue(text[at]), low = hexValue(text[at + 1]);
    return (high | low) & kNotHex ? -1 : static_cast<int>(high << 4 | low);
}

std::vector<std::string_view> splitOn(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The whole of `text` as a number in `base`, or nothing. Signs are accepted only for
// signed targets, as from_chars does.
template <typename T>
std::optional<T> number(std::string_view text, int base = 10) {
    T value{};
    if (text.empty()) return std::nullopt;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// The same as number<T>(text) in base 10, quicker for plain digits (a data line's fields).
template <typename T>
std::optional<T> digits(std::string_view text) {
    if (!text.empty() && text.size() <= 18) {
        uint64_t value = 0;
        bool plain = true;
        for (char c : text) {
            if (c < '0' || c > '9') {
                plain = false;
                break;
            }
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        if (plain && value <= static_cast<uint64_t>(std::numeric_limits<T>::max()))
            return static_cast<T>(value);
    }
    return number<T>(text);
}

int intInRange(std::string_view text, int low, int high, size_t lineNumber,
               const std::string& what) {
    auto value = number<int>(trim(text));
    if (!value || *value < low || *value > high)
        fail(lineNumber, what + " must be a number from " + std::to_string(low) + " to " +
                             std::to_string(high) + ", not \"" + platform::shownText(text) + "\"");
    return *value;
}

std::vector<std::string_view> fields(std::string_view value, size_t count, size_t lineNumber,
                                     const std::string& key) {
    auto parts = splitOn(value, ',');
    if (parts.size() != count)
        fail(lineNumber, key + " needs " + std::to_string(count) +
                             " comma-separated values, not \"" + platform::shownText(value) + "\"");
    return parts;
}

void parseFrameRate(std::string_view value, Settings& settings, size_t lineNumber) {
    const std::string bad = "Frame_Rate must be \"rate*1000\" or \"rate*1000 (num/den)\", not \"" +
                            platform::shownText(value) + "\"";
    std::string_view milli = trim(value);
    std::string_view fraction;
    size_t open = milli.find('(');
    if (open != std::string_view::npos) {
        if (milli.back() != ')') fail(lineNumber, bad);
        fraction = milli.substr(open + 1, milli.size() - open - 2);
        milli = trim(milli.substr(0, open));
    }
    auto rate = number<int>(milli);
    if (!rate || *rate <= 0) fail(lineNumber, bad);
    settings.frameRateMilli = *rate;
    if (open == std::string_view::npos) {
        frameRateFraction(*rate, settings.frameRateNumerator, settings.frameRateDenominator);
        return;
    }
    auto parts = splitOn(fraction, '/');
    if (parts.size() != 2) fail(lineNumber, bad);
    auto num = number<int>(trim(parts[0]));
    auto den = number<int>(trim(parts[1]));
    if (!num || !den || *num <= 0 || *den <= 0) fail(lineNumber, bad);
    settings.frameRateNumerator = *num;
    settings.frameRateDenominator = *den;
}

// The bit of an optional key, 0 for a required or unknown one.
uint32_t optionalKey(std::string_view key) {
    static constexpr std::pair<std::string_view, OptionalKey> keys[] = {
        {"MPEG2_Transport_PID", kKeyTransportPid},
        {"Transport_Packet_Size", kKeyTransportPacketSize},
        {"MPEG_Type", kKeyMpegType},
        {"iDCT_Algorithm", kKeyIdctAlgorithm},
        {"YUVRGB_Scale", kKeyYuvRgbScale},
        {"Luminance_Filter", kKeyLuminanceFilter},
        {"Clipping", kKeyClipping},
        {"Aspect_Ratio", kKeyAspectRatio},
        {"Field_Operation", kKeyFieldOperation},
        {"Location", kKeyLocation},
    };
    for (const auto& entry : keys)
        if (entry.first == key) return entry.second;
    return 0;
}

// Applies one Key=value line. Returns false for a key this model does not know.
bool applySetting(std::string_view key, std::string_view value, Settings& s, int version,
                  size_t n) {
    const std::string k(key);
    if (key == "Stream_Type") {
        s.streamType = static_cast<mpeg::StreamType>(intInRange(value, 0, 3, n, k));
    } else if (key == "MPEG2_Transport_PID") {
        auto parts = splitOn(value, ',');
        const size_t expected = version >= 16 ? 3 : 2;
        if (parts.size() != expected)
            fail(n, k + " needs " + std::to_string(expected) + " hex values, not \"" +
                        platform::shownText(value) + "\"");
        s.transportPids.clear();
        for (auto part : parts) {
            auto pid = number<unsigned>(trim(part), 16);
            if (!pid || *pid > 0x1fff)
                fail(n, k + " holds a bad PID \"" + platform::shownText(part) + "\"");
            s.transportPids.push_back(*pid);
        }
    } else if (key == "Transport_Packet_Size") {
        int size = intInRange(value, 188, 204, n, k);
        if (size != 188 && size != 192 && size != 204)
            fail(n, k + " must be 188, 192 or 204, not \"" + platform::shownText(value) + "\"");
        s.transportPacketSize = size;
    } else if (key == "MPEG_Type") {
        if (trim(value) == "264") fail(n, "H.264 project files are not supported");
        s.mpegType = intInRange(value, 1, 2, n, k);
    } else if (key == "iDCT_Algorithm") {
        s.idctAlgorithm = intInRange(value, 0, 7, n, k);
    } else if (key == "YUVRGB_Scale") {
        s.yuvRgbScale = intInRange(value, 0, 1, n, k);
    } else if (key == "Luminance_Filter") {
        auto parts = fields(value, 2, n, k);
        s.luminanceGamma = intInRange(parts[0], -256, 256, n, "Luminance_Filter gamma");
        s.luminanceOffset = intInRange(parts[1], -256, 256, n, "Luminance_Filter offset");
    } else if (key == "Clipping") {
        auto parts = fields(value, 4, n, k);
        s.clipLeft = intInRange(parts[0], 0, kMaxPictureDimension, n, "Clipping left");
        s.clipRight = intInRange(parts[1], 0, kMaxPictureDimension, n, "Clipping right");
        s.clipTop = intInRange(parts[2], 0, kMaxPictureDimension, n, "Clipping top");
        s.clipBottom = intInRange(parts[3], 0, kMaxPictureDimension, n, "Clipping bottom");
    } else if (key == "Aspect_Ratio") {
        s.aspectRatio = std::string(value);
    } else if (key == "Picture_Size") {
        size_t x = value.find_first_of("xX");
        if (x == std::string_view::npos)
            fail(n,
                 "Picture_Size must be WIDTHxHEIGHT, not \"" + platform::shownText(value) + "\"");
        s.pictureWidth =
            intInRange(value.substr(0, x), 1, kMaxPictureDimension, n, "Picture_Size width");
        s.pictureHeight =
            intInRange(value.substr(x + 1), 1, kMaxPictureDimension, n, "Picture_Size height");
    } else if (key == "Field_Operation") {
        s.fieldOperation = static_cast<FieldOperation>(intInRange(value, 0, 2, n, k));
    } else if (key == "Frame_Rate") {
        parseFrameRate(value, s, n);
    } else if (key == "Location") {
        auto parts = fields(value, 4, n, k);
        auto startSector = number<uint64_t>(trim(parts[1]), 16);
        auto endSector = number<uint64_t>(trim(parts[3]), 16);
        if (!startSector || !endSector)
            fail(n, "Location offsets must be hex, not \"" + platform::shownText(value) + "\"");
        s.locationStartFile =
            intInRange(parts[0], 0, std::numeric_limits<int>::max(), n, "Location start file");
        s.locationEndFile =
            intInRange(parts[2], 0, std::numeric_limits<int>::max(), n, "Location end file");
        s.locationStartSector = *startSector;
        s.locationEndSector = *endSector;
    } else {
        return false;
    }
    return true;
}

// The data line `text`, whose tokens up to the first flag are `tokens`, into `line`; its
// flags go to `out` on. Returns one past the last flag written.
uint8_t* readDataLine(std::string_view text, const LeadingTokens& tokens, int version,
                      size_t fileCount, size_t n, LineStart& line, uint8_t* out, bool& sawEnd) {
    const size_t fixedFields = version >= 16 ? 7 : 6;
    if (tokens.size() <= fixedFields)
        fail(n, "a data line needs " + std::to_string(fixedFields) +
                    " fields and at least one picture flag");
    // Three hex digits, read as such (the same as a base-16 number of three characters).
    std::optional<unsigned> info;
    if (tokens[0].size() == 3) {
        const int a = hexDigit(tokens[0][0]), b = hexDigit(tokens[0][1]),
                  c = hexDigit(tokens[0][2]);
        if (a >= 0 && b >= 0 && c >= 0) info = static_cast<unsigned>(a << 8 | b << 4 | c);
    }
    if (!info || !(*info & kInfoLineStart))
        fail(n, "a data line must start with a 3-digit hex info field with bit 0x800 set, not \"" +
                    platform::shownText(tokens[0]) + "\"");
    line.info = *info;
    size_t i = 1;
    auto decimal = [&](const char* what) {
        auto value = digits<int>(tokens[i]);
        if (!value || *value < 0)
            fail(n, std::string("bad ") + what + " \"" + platform::shownText(tokens[i]) + "\"");
        ++i;
        return *value;
    };
    line.matrix = decimal("matrix");
    line.file = decimal("file index");
    if (static_cast<size_t>(line.file) >= fileCount)
        fail(n, "file index " + std::to_string(line.file) + " is beyond the " +
                    std::to_string(fileCount) + " source files");
    auto position = digits<uint64_t>(tokens[i]);
    if (!position || *position > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        fail(n, "bad position \"" + platform::shownText(tokens[i]) + "\"");
    line.position = *position;
    ++i;
    line.skip = version >= 16 ? decimal("skip") : 0;
    line.vob = decimal("vob");
    line.cell = decimal("cell");
    const uint8_t* const first = out;
    size_t at = static_cast<size_t>(tokens[i].data() - text.data());
    for (;;) {
        while (at < text.size() && isBlank(text[at])) ++at;
        if (at >= text.size()) break;
        const int flag = flagAt(text, at);
        if (flag < 0) {
            const size_t start = at;
            while (at < text.size() && !isBlank(text[at])) ++at;
            fail(n, "bad picture flag \"" + platform::shownText(text.substr(start, at - start)) +
                        "\"");
        }
        at += 2;
        if (flag == kEndOfData) {
            while (at < text.size() && isBlank(text[at])) ++at;
            if (at != text.size()) fail(n, "\"ff\" must be the last token of the data");
            sawEnd = true;
            break;
        }
        *out++ = static_cast<uint8_t>(flag);
    }
    if (out == first) fail(n, "a data line needs at least one picture flag");
    return out;
}

// The end of a line whose last character before its LF or CR LF is at `at` - 1, when
// `at` is one: where the next line starts. nullptr when `at` is something else.
const char* afterLineEnd(const char* at, const char* end) {
    if (at == end) return at;
    if (*at == '\n') return at + 1;
    if (*at == '\r' && (at + 1 == end || at[1] == '\n')) return at + 1 == end ? end : at + 2;
    return nullptr;
}

// readDataLine for a line laid out as indexers write it (single spaces, plain digits of a
// sane length, flags of two hex digits, "ff" only at its very end), which is nearly every
// line of a project: read in one pass from `at` on, the line's end found on the way.
// Reads flags only up to `limit`, or to `end`, the end of the text, when they are the
// same: at most (`limit` - `at` + 1) / 3 flags are written. Returns where the next line
// starts and moves `out` past the flags written; nullptr for any other line (or one that
// goes on past `limit`), which readDataLine then reads (or refuses, in its words): `line`
// and the flags from `out` on may have been written to, `out` and `sawEnd` not.
const char* readPlainDataLine(const char* at, const char* limit, const char* end, int version,
                              size_t fileCount, LineStart& line, uint8_t*& out, bool& sawEnd) {
    if (limit - at < 4 || at[3] != ' ') return nullptr;
    const unsigned a = hexValue(at[0]), b = hexValue(at[1]), c = hexValue(at[2]);
    if ((a | b | c) & kNotHex) return nullptr;
    line.info = a << 8 | b << 4 | c;
    if (!(line.info & kInfoLineStart)) return nullptr;
    at += 4;
    // The decimal fields, each plain digits and a space: nine digits always fit an int,
    // eighteen a position. Most are a single digit.
    uint64_t fields[6] = {};  // matrix, file, position, skip (version 16 only), vob, cell
    for (int f = 0; f < 6; ++f) {
        if (f == 3 && version < 16) continue;
        if (limit - at >= 2 && static_cast<unsigned>(at[0] - '0') < 10 && at[1] == ' ') {
            fields[f] = static_cast<unsigned>(at[0] - '0');
            at += 2;
            continue;
        }
        const char* const start = at;
        uint64_t number = 0;
        while (at < limit && static_cast<unsigned>(*at - '0') < 10)
            number = number * 10 + static_cast<unsigned>(*at++ - '0');
        if (at == start || at - start > (f == 2 ? 18 : 9) || at == limit || *at != ' ')
            return nullptr;
        fields[f] = number;
        ++at;
    }
    if (fields[1] >= fileCount) return nullptr;
    line.matrix = static_cast<int>(fields[0]);
    line.file = static_cast<int>(fields[1]);
    line.position = fields[2];
    line.skip = static_cast<int>(fields[3]);
    line.vob = static_cast<int>(fields[4]);
    line.cell = static_cast<int>(fields[5]);
    // The flags, each two digits and the character after them: a space, or the line end.
    uint8_t* to = out;
    for (;;) {
        unsigned flag;
        const char* next;
        if (limit - at >= 3) {
            flag = hexValue(at[0]) << 4 | hexValue(at[1]);
            next = at[2] == ' ' ? at + 3 : afterLineEnd(at + 2, end);
        } else if (limit - at == 2 && limit == end) {
            flag = hexValue(at[0]) << 4 | hexValue(at[1]);
            next = end;
        } else {
            return nullptr;
        }
        if (flag >= kEndOfData || !next) {
            // Past the last flag of the data only the line end may follow.
            if (flag != kEndOfData || !next || (next == at + 3 && at[2] == ' ') || to == out)
                return nullptr;
            sawEnd = true;
            out = to;
            return next;
        }
        *to++ = static_cast<uint8_t>(flag);
        at = next;
        if (next[-1] != ' ' || next == end) {
            out = to;
            return next;
        }
    }
}

// Everything before the data lines; `n` is left at the index of the first data line.
void readHeader(Lines& lines, ProjectHeader& project, size_t& n) {
    auto need = [&](const char* what) {
        if (lines.atEnd()) throw FormatError(std::string("the file ends before ") + what);
        return lines.next();
    };

    std::string_view versionLine = trim(need("the version line"));
    if (versionLine.substr(0, kVersionPrefix.size()) != kVersionPrefix)
        fail(1, "not a .d2v project file (no DGIndexProjectFile version line)");
    auto version = number<int>(versionLine.substr(kVersionPrefix.size()));
    if (versionLine.size() != kVersionPrefix.size() + 2 || !version)
        fail(1, "bad version line \"" + platform::shownText(versionLine) + "\"");
    if (*version == 42) fail(1, "H.264 project files (version 42) are not supported");
    if (*version != 10 && *version != 11 && *version != 13 && *version != 16)
        fail(1, "version " + std::to_string(*version) + " is not supported (10, 11, 13 or 16)");
    project.version = *version;
    ++n;

    auto fileCount = number<size_t>(trim(need("the number of source files")));
    if (!fileCount || *fileCount == 0) fail(n + 1, "bad number of source files");
    if (*fileCount > lines.left(*fileCount))
        fail(n + 1, "more source files than lines in the file");
    ++n;
    for (size_t f = 0; f < *fileCount; ++f, ++n) {
        std::string_view path = need("the end of the file list");
        if (project.version == 10) {
            // "<length> <path>"; the length is redundant, the rest of the line is the path.
            size_t space = path.find(' ');
            if (space == std::string_view::npos || !number<size_t>(path.substr(0, space)))
                fail(n + 1, "a file line must be \"<length> <path>\" in version 10");
            path = path.substr(space + 1);
        }
        if (path.empty()) fail(n + 1, "empty source file path");
        project.files.emplace_back(path);
    }
    if (!trim(need("the empty line after the file list")).empty())
        fail(n + 1, "expected the empty line after the file list");
    ++n;

    bool sawStreamType = false, sawPictureSize = false, sawFrameRate = false;
    for (;; ++n) {
        std::string_view line = trim(need("the end of the settings"));
        if (line.empty()) break;
        size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            fail(n + 1, "expected a Key=value setting, not \"" + platform::shownText(line) + "\"");
        std::string_view key = trim(line.substr(0, equals));
        if (applySetting(key, trim(line.substr(equals + 1)), project.settings, project.version,
                         n + 1)) {
            sawStreamType |= key == "Stream_Type";
            sawPictureSize |= key == "Picture_Size";
            sawFrameRate |= key == "Frame_Rate";
            project.optionalKeysRead |= optionalKey(key);
        }
    }
    if (!sawStreamType || !sawPictureSize || !sawFrameRate)
        fail(n + 1, std::string("the settings lack ") + (!sawStreamType    ? "Stream_Type"
                                                         : !sawPictureSize ? "Picture_Size"
                                                                           : "Frame_Rate"));
    const Settings& s = project.settings;
    if (s.clipLeft + s.clipRight >= s.pictureWidth || s.clipTop + s.clipBottom >= s.pictureHeight)
        fail(n + 1, "Clipping leaves no picture of the " + std::to_string(s.pictureWidth) + "x" +
                        std::to_string(s.pictureHeight) + " frame");
    if (s.streamType == mpeg::StreamType::Transport && s.transportPids.empty())
        fail(n + 1, "a transport stream needs MPEG2_Transport_PID");
    ++n;
}

// The data lines that follow the header into `table`, whose storage is reused; `n` is the
// index of the first. Returns whether the data ended with its "ff" token.
bool readData(Lines& lines, int version, size_t fileCount, size_t n, LineTable& table) {
    table.lines.clear();
    table.firstFlags.clear();
    table.flags.clear();
    // A data line is rarely shorter; a longer text only grows the arrays.
    table.lines.reserve(lines.rest() / 48 + 1);
    table.firstFlags.reserve(lines.rest() / 48 + 1);
    // Room for the flags of the whole rest of the text (each takes two digits and a
    // separator), grown should the text be mostly something else.
    table.flags.resize(std::min<size_t>(lines.rest() / 3 + 1, size_t(1) << 20));
    size_t used = 0;
    bool sawEnd = false;
    LeadingTokens tokens;
    // Up to the first flag: the fixed fields are checked one by one, the flags as they come.
    const size_t leading = (version >= 16 ? 7 : 6) + 1;
    for (; !lines.atEnd() && !sawEnd; ++n) {
        LineStart start;
        uint8_t* out = table.flags.data() + used;
        const char* const at = lines.here();
        const char* const end = lines.end();
        // A plain line writes no more flags than there is room for.
        const size_t room = table.flags.size() - used;
        const char* const limit =
            (static_cast<size_t>(end - at) + 1) / 3 <= room ? end : at + 3 * room;
        if (const char* next =
                readPlainDataLine(at, limit, end, version, fileCount, start, out, sawEnd)) {
            lines.moveTo(next);
        } else {
            const std::string_view line = lines.next();
            const size_t most = (line.size() + 1) / 3;
            if (room < most) {
                table.flags.resize(std::max(table.flags.size() * 2, used + most));
                out = table.flags.data() + used;
            }
            splitTokens(line, tokens, leading);
            if (tokens.size() == 0) break;
            if (tokens.size() == 1 && tokens[0] == "ff" && !table.lines.empty()) {
                sawEnd = true;
                break;
            }
            out = readDataLine(line, tokens, version, fileCount, n + 1, start, out, sawEnd);
        }
        table.lines.push_back(start);
        table.firstFlags.push_back(static_cast<uint32_t>(used));
        used = static_cast<size_t>(out - table.flags.data());
    }
    if (table.lines.empty()) fail(n + 1, "the project has no data lines");
    table.flags.resize(used);
    return sawEnd;
}

// The lines of `text` from its end backwards, without their line ends, blank ones passed
// over.
class LinesFromEnd {
public:
    explicit LinesFromEnd(std::string_view text) : text_(text) {}

    // The next line that is not blank, empty at the start of the text.
    std::string_view previous() {
        for (;;) {
            if (text_.empty()) return {};
            size_t start = text_.find_last_of('\n', text_.size() - 1);
            // The text's own last line end belongs to the line before it.
            if (start == text_.size() - 1) {
                text_.remove_suffix(1);
                continue;
            }
            start = start == std::string_view::npos ? 0 : start + 1;
            const std::string_view line = trim(trimCarriageReturn(text_.substr(start)));
            text_ = text_.substr(0, start);
            if (!line.empty()) return line;
        }
    }

private:
    static std::string_view trimCarriageReturn(std::string_view line) {
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

    std::string_view text_;
};

}  // namespace

void frameRateFraction(int frameRateMilli, int& numerator, int& denominator) {
    if (frameRateMilli % 1000 == 0) {
        numerator = frameRateMilli / 1000;
        denominator = 1;
        return;
    }
    // NTSC-family rates are n*1000/1001 truncated to a thousandth: 23976, 29970, 59940.
    const int64_t rounded = (static_cast<int64_t>(frameRateMilli) * 1001 + 500000) / 1000000 * 1000;
    if (rounded > 0 && rounded <= std::numeric_limits<int>::max() &&
        rounded * 1000 / 1001 == frameRateMilli) {
        numerator = static_cast<int>(rounded);
        denominator = 1001;
        return;
    }
    numerator = frameRateMilli;
    denominator = 1000;
}

bool hasTrailer(std::string_view text) {
    LinesFromEnd lines(text);
    const std::string_view trailer = lines.previous();
    if (trailer.substr(0, 8) != "FINISHED") return false;
    const std::string_view last = lines.previous();
    return last == "ff" || (last.size() >= 3 && last.substr(last.size() - 2) == "ff" &&
                            isBlank(last[last.size() - 3]));
}

PackedProject readProject(std::string_view text, LineTable storage, Extent extent) {
    Lines lines(text);
    PackedProject project;
    size_t n = 0;  // index of the current line; messages count from 1
    readHeader(lines, project, n);
    project.lines = std::move(storage);
    const bool sawEnd = readData(lines, project.version, project.files.size(), n, project.lines);
    project.endMissing = !sawEnd || !hasTrailer(text);
    // A file cut inside its data would otherwise read as a shorter clip. Older versions
    // were written by tools that did not always end them so; they are read as they are.
    if (project.endMissing && extent == Extent::Whole && project.version >= kCurrentVersion)
        throw FormatError(
            "the file is cut short: its data does not end with \"ff\" and the FINISHED line");
    return project;
}

Project parseProject(std::string_view text, Extent extent) {
    PackedProject packed = readProject(text, {}, extent);
    Project project;
    static_cast<ProjectHeader&>(project) = std::move(packed);
    const LineTable& table = packed.lines;
    project.lines.resize(table.size());
    for (size_t l = 0; l < table.size(); ++l) {
        DataLine& line = project.lines[l];
        static_cast<LineStart&>(line) = table.lines[l];
        line.flags.assign(table.flags.begin() + static_cast<ptrdiff_t>(table.firstFlag(l)),
                          table.flags.begin() + static_cast<ptrdiff_t>(table.endFlag(l)));
    }
    return project;
}

LineTable packLines(const std::vector<DataLine>& lines) {
    size_t total = 0;
    for (const DataLine& line : lines) total += line.flags.size();
    if (total > std::numeric_limits<uint32_t>::max())
        throw FormatError("the project lists too many pictures");
    LineTable table;
    table.lines.reserve(lines.size());
    table.firstFlags.reserve(lines.size());
    table.flags.reserve(total);
    for (const DataLine& line : lines) {
        table.lines.push_back(line);
        table.firstFlags.push_back(static_cast<uint32_t>(table.flags.size()));
        table.flags.insert(table.flags.end(), line.flags.begin(), line.flags.end());
    }
    return table;
}

double filmPercentage(const Project& project) {
    FilmShare share;
    for (const DataLine& line : project.lines) {
        const bool progressiveSequence = line.info & kInfoProgressiveSequence;
        for (uint8_t flag : line.flags) share.add(flag, progressiveSequence);
    }
    return share.percent();
}

std::string finishedLine(const Project& project) {
    const double film = filmPercentage(project);
    char buffer[64];
    if (film >= 50.0)
        std::snprintf(buffer, sizeof buffer, "FINISHED  %.2f%% FILM", film);
    else
        std::snprintf(buffer, sizeof buffer, "FINISHED  %.2f%% VIDEO", 100.0 - film);
    return buffer;
}

std::string formatProject(const Project& project) {
    if (project.lines.empty()) throw std::invalid_argument("a .d2v project needs a data line");
    for (const DataLine& line : project.lines)
        if (line.flags.empty())
            throw std::invalid_argument("a .d2v data line needs at least one picture flag");
    const Settings& s = project.settings;
    if (s.streamType == mpeg::StreamType::Transport &&
        (s.transportPids.size() != 3 ||
         (s.transportPacketSize != 188 && s.transportPacketSize != 192 &&
          s.transportPacketSize != 204)))
        throw std::invalid_argument(
            "a transport stream project needs three PIDs and a packet size of 188, 192 or 204");

    std::string out;
    char buffer[160];
    auto line = [&](const std::string& text) {
        out += text;
        out += "\r\n";
    };
    line(std::string(kVersionPrefix) + std::to_string(kCurrentVersion));
    line(std::to_string(project.files.size()));
    for (const std::string& file : project.files) line(file);
    line("");
    line("Stream_Type=" + std::to_string(static_cast<int>(s.streamType)));
    if (s.streamType == mpeg::StreamType::Transport) {
        std::string pids;
        for (unsigned pid : s.transportPids) {
            std::snprintf(buffer, sizeof buffer, "%s%x", pids.empty() ? "" : ",", pid);
            pids += buffer;
        }
        line("MPEG2_Transport_PID=" + pids);
        line("Transport_Packet_Size=" + std::to_string(s.transportPacketSize));
    }
    line("MPEG_Type=" + std::to_string(s.mpegType));
    line("iDCT_Algorithm=" + std::to_string(s.idctAlgorithm));
    line("YUVRGB_Scale=" + std::to_string(s.yuvRgbScale));
    line("Luminance_Filter=" + std::to_string(s.luminanceGamma) + "," +
         std::to_string(s.luminanceOffset));
    line("Clipping=" + std::to_string(s.clipLeft) + "," + std::to_string(s.clipRight) + "," +
         std::to_string(s.clipTop) + "," + std::to_string(s.clipBottom));
    line("Aspect_Ratio=" + s.aspectRatio);
    line("Picture_Size=" + std::to_string(s.pictureWidth) + "x" + std::to_string(s.pictureHeight));
    line("Field_Operation=" + std::to_string(static_cast<int>(s.fieldOperation)));
    line("Frame_Rate=" + std::to_string(s.frameRateMilli) + " (" +
         std::to_string(s.frameRateNumerator) + "/" + std::to_string(s.frameRateDenominator) + ")");
    std::snprintf(buffer, sizeof buffer, "Location=%d,%" PRIx64 ",%d,%" PRIx64, s.locationStartFile,
                  s.locationStartSector, s.locationEndFile, s.locationEndSector);
    line(buffer);
    line("");
    for (size_t i = 0; i < project.lines.size(); ++i) {
        const DataLine& d = project.lines[i];
        std::snprintf(buffer, sizeof buffer, "%03x %d %d %" PRIu64 " %d %d %d", d.info, d.matrix,
                      d.file, d.position, d.skip, d.vob, d.cell);
        std::string text = buffer;
        for (uint8_t flag : d.flags) {
            std::snprintf(buffer, sizeof buffer, " %02x", flag);
            text += buffer;
        }
        if (i + 1 == project.lines.size()) text += " ff";
        line(text);
    }
    line("");
    line(finishedLine(project));
    return out;
}

std::string resolveSourcePath(const std::string& written, const std::string& projectPath) {
    const char separator = platform::pathSeparator;
    const bool drivePath = written.size() >= 2 &&
                           std::isalpha(static_cast<unsigned char>(written[0])) &&
                           written[1] == ':';
    const bool networkPath = written.rfind("\\\\", 0) == 0;
    if (separator == '/' && (drivePath || networkPath))
        throw FormatError("source file \"" + written +
                          "\" is a Windows drive or network path, which cannot be opened here");

    std::string path = written;
    for (char& c : path)
        if (c == '\\' || c == '/') c = separator;
    if (drivePath || (!path.empty() && path[0] == separator)) return path;

    const size_t slash = projectPath.find_last_of(separator == '/' ? "/" : "\\/");
    if (slash == std::string::npos) return path;
    return projectPath.substr(0, slash + 1) + path;
}

}  // namespace d2v
