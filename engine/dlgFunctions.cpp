#include "engine/dlgFunctions.h"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/ClipNames.h"
#include "engine/JobEngine.h"
#include "platform/Assert.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "textcodec/TextDecode.h"
#include "textcodec/TextEncode.h"

namespace dlgFunctions {

const std::string templateFileName = "VirtualDub.jobs.template";
const std::string decodedFileName = platform::decodedFilePath();

const std::string inputAvsPlaceholder = "$input-AVS-filename$";
const std::string inputAvsEscapedPlaceholder = "$input-AVS-filename-double-backspace$";
const std::string tmpAviPlaceholder = "$output-tmp-AVI$";
const std::string tmpAviEscapedPlaceholder = "$output-tmp-AVI-double-backspace$";
const std::string finalAviPlaceholder = "$output-final-AVI$";
const std::string finalAviEscapedPlaceholder = "$output-final-AVI-double-backspace$";

const std::string compDataMarker = "VirtualDub.video.SetCompData(";
const std::string jobMarker = "// $job";
const std::string numJobsMarker = "// $numjobs";
const std::string addRangeMarker = "VirtualDub.subset.AddRange";
const std::string doneMarker = "// $done";

}  // namespace dlgFunctions

namespace {

using namespace dlgFunctions;

const char* const lineEnd = "\r\n";

bool contains(const std::string& line, const std::string& marker) {
    return line.find(marker) != std::string::npos;
}

// Reads a text file's lines without their LF or CR LF terminators. A last line without
// terminator counts; nothing is added after the last terminator. False when the file
// cannot be opened.
bool readLines(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return true;
}

// The Mime64 text of a codec-data line: between the line's first double quote and the
// next one.
struct MimeSpan {
    std::size_t start = 0;
    uint32_t length = 0;
};

MimeSpan locateMimeText(const std::string& line) {
    const auto open = line.find('"');
    if (open == std::string::npos)
        throw std::runtime_error("Couldn't find start of encoded String!");
    const auto close = line.find('"', open + 1);
    if (close == std::string::npos)
        throw std::runtime_error("Couldn't find end of encoded String!");
    MimeSpan span;
    span.start = open + 1;
    span.length = static_cast<uint32_t>(close - open - 1);
    if (span.length % 4 != 0) {
        throw std::runtime_error("Encoded Mime-string doesn't have the correct length!");
    }
    return span;
}

// Decodes `length` Mime64 characters; the result holds exactly the data bytes.
std::vector<unsigned char> decodeMime(const char* text, uint32_t length) {
    const uint32_t estimatedLength = textcodec::decodedSizeBase64(length);
    // One spare byte keeps the buffer's address valid for an empty text, which the
    // decoder would otherwise refuse as a null destination.
    std::vector<unsigned char> bytes(estimatedLength + 1u);
    const uint32_t decodedLength = textcodec::decodeBase64(bytes.data(), text, length);
    TAVELKIN_ASSERT(decodedLength <= estimatedLength);
    bytes.resize(decodedLength);
    return bytes;
}

uint32_t wordAt(const std::vector<unsigned char>& bytes, std::size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// Sums in 32 bits with wrap-around: counts and job numbers come from a user's file and
// are not range-checked, but must not overflow a signed integer.
int32_t wrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// atoi's reading of a number (leading white space, an optional sign, digits as far as
// they go, 0 without digits); a value beyond int32 is clamped instead of undefined.
int32_t readCount(const char* text) {
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

}  // namespace

void JobEngine::loadJobTemplate() {
    templateLines.clear();
    if (!readLines(templateFileName, templateLines)) {
        throw std::runtime_error("Job-Template could not be loaded!");
    }
    for (const std::string& line : templateLines) {
        if (contains(line, compDataMarker)) checkCodecData(line);
    }
}

bool JobEngine::replacePlaceholder(const std::string& placeholder, const std::string& value,
                                   std::string& line) const {
    const auto at = line.find(placeholder);
    if (at == std::string::npos) return false;
    line.replace(at, placeholder.size(), value);
    return true;
}

void JobEngine::checkCodecData(const std::string& line) const {
    const MimeSpan span = locateMimeText(line);
    const std::vector<unsigned char> bytes = decodeMime(line.data() + span.start, span.length);
    int dummies = 0;
    for (std::size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
        if (wordAt(bytes, offset) == dummyFileSize) ++dummies;
    }
    if (dummies == 0)
        throw std::runtime_error("Dummy-filesize was not found in encoded Mime-String!");
    if (dummies > 1) {
        throw std::runtime_error("Dummy-filesize was found multiple times in encoded Mime-String!");
    }
}

void JobEngine::patchCodecData(std::string& line, int32_t width, int32_t height) const {
    const MimeSpan span = locateMimeText(line);
    std::vector<unsigned char> bytes = decodeMime(line.data() + span.start, span.length);
    for (std::size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
        if (wordAt(bytes, offset) != dummyFileSize) continue;
        const uint32_t kilobytes = targetFileSize(width, height);
        if (kilobytes == 0) throw std::runtime_error("Couldn't calculate AVI-filesize!");
        for (int i = 0; i < 4; ++i) {
            bytes[offset + i] = static_cast<unsigned char>(kilobytes >> (8 * i));
        }
        break;
    }
    const auto decodedLength = static_cast<uint32_t>(bytes.size());
    const uint32_t estimatedLength = textcodec::encodedSizeBase64(decodedLength);
    std::string text(estimatedLength + 1u, '\0');
    // The spare byte keeps the source address valid when there is no data at all.
    bytes.push_back(0);
    const uint32_t encodedLength = textcodec::encodeBase64(&text[0], bytes.data(), decodedLength);
    TAVELKIN_ASSERT(encodedLength <= estimatedLength);
    line.replace(span.start, span.length, text, 0, encodedLength);
}

uint32_t JobEngine::targetFileSize(int32_t width, int32_t height) const {
    return geometry::targetFileSize(width, height, settings.aviQuality, clipLastFrame);
}

void JobEngine::decodeMimeToFile(const std::string& text) const {
    if (text.empty()) return;
    if (text.size() % 4 != 0) throw std::runtime_error("Incorrect length of Mime-String!");
    const std::vector<unsigned char> bytes =
        decodeMime(text.data(), static_cast<uint32_t>(text.size()));
    const std::string content(bytes.begin(), bytes.end());
    if (!platform::replaceFileAtomically(decodedFileName, content)) {
        throw std::runtime_error("File could not be loaded for output!");
    }
}

int32_t JobEngine::updateJobCount(std::vector<std::string>& lines, int32_t increment) const {
    if (lines.empty()) return 0;
    for (std::string& line : lines) {
        const auto at = line.find(numJobsMarker);
        if (at == std::string::npos) continue;
        const int32_t count = readCount(line.c_str() + at + numJobsMarker.size());
        line = numJobsMarker + " " + formatInt(wrappingAdd(count, increment));
        return count;
    }
    throw std::runtime_error("Couldn't find string // $numjobs in VirtualDub.Jobs!");
}

void JobEngine::writeJobs(const std::string& path, int32_t width, int32_t height) {
    clipnames::refuseUnquotablePath("The clip path", path);

    std::vector<std::string> allLines;
    readLines(settings.jobListPath, allLines);  // a list that cannot be read counts as empty
    std::vector<std::string> lines;
    bool doneFound = false;
    for (std::string& line : allLines) {
        if (contains(line, doneMarker)) {
            doneFound = true;
            break;
        }
        lines.push_back(std::move(line));
    }
    const int32_t oldCount = updateJobCount(lines, 2);

    // The new list goes to a temporary file that replaces the old one only when it is
    // complete, so an error while the clip's jobs are built leaves the old list as it was.
    platform::AtomicFileWriter out(settings.jobListPath);
    if (!out.isOpen()) throw std::runtime_error("Couldn't open VirtualDub.jobs for output!");

    std::string content;
    for (const std::string& line : lines) content += line + lineEnd;

    const std::string baseName = clipnames::clipBaseName(path);
    const std::string doubledBaseName = clipnames::doubleBackslashes(baseName);
    const std::string values[6] = {baseName + ".avs",       doubledBaseName + ".avs",
                                   baseName + ".temp.avi",  doubledBaseName + ".temp.avi",
                                   baseName + ".FINAL.avi", doubledBaseName + ".FINAL.avi"};
    const std::string* placeholders[6] = {&inputAvsPlaceholder, &inputAvsEscapedPlaceholder,
                                          &tmpAviPlaceholder,   &tmpAviEscapedPlaceholder,
                                          &finalAviPlaceholder, &finalAviEscapedPlaceholder};

    // A list that already has a header gets only the template's jobs; a new one gets the
    // template's header too.
    std::size_t first = 0;
    if (doneFound && settings.prelines > 0) first = static_cast<std::size_t>(settings.prelines);
    int32_t jobNumber = oldCount;
    for (std::size_t i = first; i < templateLines.size(); ++i) {
        std::string line = templateLines[i];
        for (int p = 0; p < 6; ++p) replacePlaceholder(*placeholders[p], values[p], line);
        if (contains(line, jobMarker)) {
            jobNumber = wrappingAdd(jobNumber, 1);
            line = jobMarker + " \"Job " + formatInt(jobNumber) + "\"";
        } else if (contains(line, numJobsMarker)) {
            line = numJobsMarker + " " + formatInt(wrappingAdd(oldCount, 2));
        } else if (contains(line, addRangeMarker)) {
            if (clipLastFrame <= 1000) {
                throw std::runtime_error(
                    "Number of frames couldn't be retreived from mpeg-stream!");
            }
            line = addRangeMarker + "(0," + formatInt(clipLastFrame) + ");";
        } else if (contains(line, compDataMarker)) {
            patchCodecData(line, width, height);
        }
        content += line + lineEnd;
    }

    if (!out.write(content) || !out.commit()) {
        throw std::runtime_error("Couldn't open VirtualDub.jobs for output!");
    }
}
