#include "engine/writers/JobTemplate.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/core/ClipNames.h"
#include "engine/core/Format.h"
#include "engine/core/Geometry.h"
#include "engine/core/TextLines.h"
#include "engine/core/dlgFunctions.h"
#include "platform/Assert.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "textcodec/TextDecode.h"
#include "textcodec/TextEncode.h"

namespace {

using namespace dlgFunctions;

bool contains(const std::string& line, const std::string& marker) {
    return line.find(marker) != std::string::npos;
}

const char* const templateRefused = "Job-Template could not be loaded!";

std::string withReason(const char* message, const std::string& reason) {
    return std::string(message) + " (" + reason + ")";
}

// VirtualDub.jobs.template with the working folder before it.
std::string templatePath() {
    const std::string folder = platform::currentDirectory();
    if (folder.empty()) return templateFileName;
    if (folder.back() == platform::pathSeparator) return folder + templateFileName;
    return folder + platform::pathSeparator + templateFileName;
}

// A reading error names the file as it was opened, by its bare name; the user is told
// its folder as well.
std::string inFolder(const std::string& error) {
    if (error.compare(0, templateFileName.size(), templateFileName) != 0) return error;
    return templatePath() + error.substr(templateFileName.size());
}

// What writeJobs relies on in the template: a header of `prelines` lines holding the one
// count line of a new list, at least one job line after it, and the end marker as the
// last line and nowhere else, since the next clip's jobs replace everything from the
// first marker on.
// `path` is the template's, for the messages.
void checkTemplateShape(const std::vector<std::string>& lines, int32_t prelines,
                        const std::string& path) {
    const auto refused = [&](const std::string& what) {
        return std::runtime_error(withReason(templateRefused, path + ": " + what));
    };
    if (lines.empty()) throw refused("the file is empty");
    const auto isDone = [](const std::string& line) { return contains(line, doneMarker); };
    if (!isDone(lines.back()) || std::count_if(lines.begin(), lines.end(), isDone) != 1) {
        throw refused("its last line, and no other, must hold // $done");
    }
    if (prelines < 1 || static_cast<std::size_t>(prelines) + 2 > lines.size()) {
        throw refused("Prelines = " + formatInt(prelines) +
                      " must leave at least one job line between the header and the line // $done");
    }
    const auto isCount = [](const std::string& line) { return contains(line, numJobsMarker); };
    const auto header = lines.begin() + prelines;
    if (std::count_if(lines.begin(), header, isCount) != 1 ||
        std::any_of(header, lines.end(), isCount)) {
        throw refused("its header (the first " + formatInt(prelines) +
                      " lines) must hold the only line with // $numjobs");
    }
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

// `line` with the first occurrence of each placeholder replaced by its value, in the
// order given; an occurrence that overlaps one replaced before it stays as it is, and the
// next one is taken. The values are never searched, so a name that holds placeholder text
// is put in as it stands.
std::string withNames(const std::string& line, const std::string* const (&placeholders)[6],
                      const std::string (&values)[6]) {
    struct Span {
        std::size_t at, length;
        const std::string* value;
    };
    std::vector<Span> spans;
    for (int p = 0; p < 6; ++p) {
        const std::string& placeholder = *placeholders[p];
        for (std::size_t at = line.find(placeholder); at != std::string::npos;
             at = line.find(placeholder, at + 1)) {
            const bool overlaps = std::any_of(spans.begin(), spans.end(), [&](const Span& s) {
                return at < s.at + s.length && s.at < at + placeholder.size();
            });
            if (overlaps) continue;
            spans.push_back({at, placeholder.size(), &values[p]});
            break;
        }
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.at < b.at; });
    std::string result;
    std::size_t from = 0;
    for (const Span& span : spans) {
        result.append(line, from, span.at - from).append(*span.value);
        from = span.at + span.length;
    }
    return result.append(line, from, std::string::npos);
}

// What VirtualDub writes into a job it saved, about that one job and that one run. Copied
// into every clip's jobs, the id would make VirtualDub start the first copy again and
// again (it finds a job by its id), and times or an error would describe a run that
// never happened; a job without an id is given a fresh one when the list is loaded.
bool isRunBookkeeping(const std::string& keyword) {
    static const char* const keywords[] = {"id",    "revision", "start_time", "end_time",
                                           "error", "logent",   "runner_id",  "runner_name"};
    return std::any_of(std::begin(keywords), std::end(keywords),
                       [&](const char* k) { return keyword == k; });
}

const char* const waitingState = "// $state 0";

// The name of a "// $job" line as VirtualDub reads it: from the first double quote to the
// next one, or the rest of the line.
std::string jobNameOf(const std::string& line) {
    const auto open = line.find('"');
    if (open == std::string::npos) return line.substr(line.find('$'));
    const auto close = line.find('"', open + 1);
    return line.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
}

// Whether `keyword` belongs to a job: VirtualDub reads these only between a "// $job" line
// and its "// $endjob" line.
bool isJobKeyword(const std::string& keyword) {
    static const char* const keywords[] = {
        "input",      "output",   "state", "id",     "runner_id", "runner_name", "revision",
        "start_time", "end_time", "error", "logent", "signature", "script",      "endjob"};
    return std::any_of(std::begin(keywords), std::end(keywords),
                       [&](const char* k) { return keyword == k; });
}

// The plain file-name placeholders that `line` holds inside a string of a script (between
// double quotes, a backslash escaping the next character), in the order found.
std::vector<const std::string*> plainPlaceholdersInStrings(const std::string& line) {
    std::vector<const std::string*> found;
    const std::string* const plain[] = {&inputAvsPlaceholder, &tmpAviPlaceholder,
                                        &finalAviPlaceholder};
    bool inString = false;
    std::size_t start = 0;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (inString && line[at] == '\\') {
            ++at;
            continue;
        }
        if (line[at] != '"') continue;
        if (inString) {
            const std::string text = line.substr(start, at - start);
            for (const std::string* placeholder : plain) {
                if (contains(text, *placeholder) &&
                    std::find(found.begin(), found.end(), placeholder) == found.end()) {
                    found.push_back(placeholder);
                }
            }
        }
        inString = !inString;
        start = at + 1;
    }
    return found;
}

}  // namespace

namespace jobtemplate {

std::string commandKeyword(const std::string& line) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t at = 0;
    while (at < line.size() && isBlank(line[at])) ++at;
    if (line.compare(at, 2, "//") != 0) return {};
    at += 2;
    while (at < line.size() && isBlank(line[at])) ++at;
    if (at >= line.size() || line[at] != '$') return {};
    std::string keyword;
    for (++at; at < line.size(); ++at) {
        const char c = line[at];
        if (c >= 'A' && c <= 'Z') {
            keyword += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || c == '_') {
            keyword += c;
        } else {
            break;
        }
    }
    return keyword;
}

void load(int32_t prelines, std::vector<std::string>& templateLines) {
    templateLines.clear();
    // The template is looked for in the working folder, which the user may not have in
    // mind: every refusal names the whole path.
    const std::string path = templatePath();
    std::string text;
    std::string error;
    switch (platform::readWholeFile(templateFileName, text, error)) {
        case platform::ReadOutcome::Missing:
            throw std::runtime_error(withReason(templateRefused, path + ": no such file"));
        case platform::ReadOutcome::Failed:
            throw std::runtime_error(withReason(templateRefused, inFolder(error)));
        case platform::ReadOutcome::Read:
            break;
    }
    templateLines = textlines::split(text);
    for (const std::string& line : templateLines) {
        if (contains(line, compDataMarker)) checkCodecData(line);
    }
    checkTemplateShape(templateLines, prelines, path);
}

std::vector<std::string> virtualDubWarnings(const std::vector<std::string>& lines) {
    std::vector<std::string> warnings;
    const std::string prefix = templateFileName + ": ";
    const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };

    // The job being read: from its "// $job" line to its "// $endjob" line.
    bool inJob = false;
    bool inScript = false;
    bool sawScript = false;
    bool jobsBegun = false;
    std::string name;
    std::vector<const std::string*> plainPlaceholders;
    const auto endJob = [&](bool endLine, bool nextJob) {
        if (!sawScript || !endLine) {
            std::string missing;
            if (!sawScript) missing = "no \"// $script\"";
            if (!endLine)
                missing += std::string(missing.empty() ? "" : " and ") + "no \"// $endjob\"";
            warnings.push_back(prefix + "job " + quoted(name) + " has " + missing + " line" +
                               (!endLine && nextJob ? " before the next \"// $job\" line" : "") +
                               ", so VirtualDub will not load it");
        }
        if (!plainPlaceholders.empty()) {
            std::string names;
            std::string doubled;
            for (std::size_t i = 0; i < plainPlaceholders.size(); ++i) {
                const std::string* p = plainPlaceholders[i];
                const std::string twin = *p == inputAvsPlaceholder ? inputAvsEscapedPlaceholder
                                         : *p == tmpAviPlaceholder ? tmpAviEscapedPlaceholder
                                                                   : finalAviEscapedPlaceholder;
                const char* joint = i == 0                              ? ""
                                    : i + 1 == plainPlaceholders.size() ? " and "
                                                                        : ", ";
                names += joint + quoted(*p);
                doubled += joint + quoted(twin);
            }
            warnings.push_back(prefix + "job " + quoted(name) + " has " + names +
                               " inside a string of its script, where " + doubled +
                               (plainPlaceholders.size() == 1 ? " belongs" : " belong") +
                               ": a script string keeps a backslash only doubled");
        }
        inJob = inScript = sawScript = false;
        plainPlaceholders.clear();
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string keyword = commandKeyword(line);
        if (keyword == "job") {
            if (inJob) endJob(false, true);
            inJob = jobsBegun = true;
            name = jobNameOf(line);
            continue;
        }
        // Left out of every clip's jobs, so VirtualDub never sees them there.
        if (jobsBegun && isRunBookkeeping(keyword)) continue;
        if (isJobKeyword(keyword) && !inJob) {
            warnings.push_back(prefix + "line " + std::to_string(i + 1) + " (" +
                               quoted("// $" + keyword) + ") stands outside a job (not between " +
                               "\"// $job\" and \"// $endjob\"), so VirtualDub crashes while " +
                               "it loads the job list");
            continue;
        }
        if (keyword == "endjob") {
            endJob(true, false);
        } else if (keyword == "script") {
            inScript = sawScript = true;
        } else if (inScript && keyword.empty()) {
            for (const std::string* p : plainPlaceholdersInStrings(line)) {
                if (std::find(plainPlaceholders.begin(), plainPlaceholders.end(), p) ==
                    plainPlaceholders.end()) {
                    plainPlaceholders.push_back(p);
                }
            }
        }
    }
    if (inJob) endJob(false, false);
    return warnings;
}

bool replacePlaceholder(const std::string& placeholder, const std::string& value,
                        std::string& line) {
    const auto at = line.find(placeholder);
    if (at == std::string::npos) return false;
    line.replace(at, placeholder.size(), value);
    return true;
}

void checkCodecData(const std::string& line) {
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

void patchCodecData(std::string& line, uint32_t kilobytes) {
    const MimeSpan span = locateMimeText(line);
    std::vector<unsigned char> bytes = decodeMime(line.data() + span.start, span.length);
    for (std::size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
        if (wordAt(bytes, offset) != dummyFileSize) continue;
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

void decodeMimeToFile(const std::string& text) {
    if (text.empty()) return;
    if (text.size() % 4 != 0) throw std::runtime_error("Incorrect length of Mime-String!");
    const std::vector<unsigned char> bytes =
        decodeMime(text.data(), static_cast<uint32_t>(text.size()));
    const std::string content(bytes.begin(), bytes.end());
    std::string error;
    if (!platform::replaceFileAtomically(decodedFileName, content, &error)) {
        throw std::runtime_error(withReason("File could not be loaded for output!", error));
    }
}

std::vector<std::string> jobLines(const std::vector<std::string>& templateLines,
                                  const std::string& path, int32_t width, int32_t height,
                                  int32_t lastFrame, double quality) {
    clipnames::refuseJobListName("The clip path", path);
    const std::string baseName = clipnames::clipBaseName(path);
    const std::string doubledBaseName = clipnames::doubleBackslashes(baseName);
    const std::string values[6] = {baseName + ".avs",       doubledBaseName + ".avs",
                                   baseName + ".temp.avi",  doubledBaseName + ".temp.avi",
                                   baseName + ".FINAL.avi", doubledBaseName + ".FINAL.avi"};
    const std::string* placeholders[6] = {&inputAvsPlaceholder, &inputAvsEscapedPlaceholder,
                                          &tmpAviPlaceholder,   &tmpAviEscapedPlaceholder,
                                          &finalAviPlaceholder, &finalAviEscapedPlaceholder};

    // The lines of a new list, header included; joblist::addPrepared numbers them on from
    // the list they join.
    std::vector<std::string> lines;
    int32_t jobNumber = 0;
    bool inJobs = false;
    for (std::string line : templateLines) {
        // What a line is follows from the template's own text: the names are put in only
        // afterwards and never searched, so no name can make a line into another.
        inJobs = inJobs || contains(line, jobMarker);
        if (inJobs) {
            // A template saved from VirtualDub carries the state and the bookkeeping of
            // the job it was saved from; every clip's copy must be a fresh job, waiting.
            const std::string keyword = commandKeyword(line);
            if (isRunBookkeeping(keyword)) continue;
            if (keyword == "state") {
                lines.emplace_back(waitingState);
                continue;
            }
        }
        if (contains(line, jobMarker)) {
            jobNumber = wrappingAdd(jobNumber, 1);
            line = jobMarker + " \"Job " + formatInt(jobNumber) + "\"";
        } else if (contains(line, numJobsMarker)) {
            line = numJobsMarker + " 2";
        } else if (contains(line, addRangeMarker)) {
            if (lastFrame <= 1000) {
                // The count itself was read; the frame range of the template is what
                // needs more frames than the clip has.
                throw std::runtime_error(
                    "Number of frames couldn't be retreived from mpeg-stream! (" +
                    formatInt(clipnames::frameCount(lastFrame)) +
                    " frames; a template with a frame range needs at least 1002)");
            }
            // The range is a start and a number of frames: (0, last) would leave the
            // last frame out of both passes while the target size counts it.
            line = addRangeMarker + "(0," + formatInt(clipnames::frameCount(lastFrame)) + ");";
        } else {
            if (contains(line, compDataMarker)) {
                patchCodecData(line, geometry::targetFileSize(width, height, quality, lastFrame));
            }
            line = withNames(line, placeholders, values);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace jobtemplate
