/*
 * Turns a clip script's text into a ClipScript: a source path and the filter steps in written
 * order. readClipScript loads the text and works out the script's folder, then parseClipScript
 * passes the lines that are neither blank nor comments to readCall, which splits them into a name
 * and arguments, and uses readIntegers where a filter takes numbers. A line that fits no rule
 * throws with its number. The source line must come exactly once, after plug-in lines and before
 * filter steps.
 */
#include "runner/AvsScript.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "engine/core/TextLines.h"
#include "platform/AtomicFile.h"

namespace runner {

namespace {

std::string lower(std::string text) {
    // The cast matters: tolower is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text) {
    std::size_t from = 0;
    std::size_t to = text.size();
    while (from < to && std::isspace(static_cast<unsigned char>(text[from]))) ++from;
    while (to > from && std::isspace(static_cast<unsigned char>(text[to - 1]))) --to;
    return text.substr(from, to - from);
}

// quoted runs parallel to arguments: quoted[i] tells whether arguments[i] stood in double quotes,
// so a path and a bare number can be told apart.
struct Call {
    std::string name;  // lower case
    std::vector<std::string> arguments;
    std::vector<bool> quoted;
};

// A call "Name(arg, ...)" alone on its line, a comment allowed after it; false for
// anything else.
bool readCall(const std::string& line, Call& call) {
    std::size_t at = 0;
    while (at < line.size() &&
           (std::isalnum(static_cast<unsigned char>(line[at])) || line[at] == '_')) {
        ++at;
    }
    if (at == 0) return false;
    call.name = lower(line.substr(0, at));
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    if (at >= line.size() || line[at] != '(') return false;
    ++at;
    std::string current;
    bool inString = false;
    bool wasQuoted = false;
    bool any = false;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        // Inside quotes a comma or bracket is plain text, so this test comes before the ones that
        // split arguments; there is no escape for a quote.
        if (inString) {
            if (c == '"') {
                inString = false;
            } else {
                current.push_back(c);
            }
            continue;
        }
        if (c == '"') {
            if (wasQuoted || !trimmed(current).empty()) return false;
            inString = true;
            wasQuoted = true;
            any = true;
        } else if (c == ',' || c == ')') {
            if (wasQuoted) {
                call.arguments.push_back(current);
            } else {
                const std::string value = trimmed(current);
                // An empty value passes only right before the closing bracket of an empty list, as
                // in Undot(); crop(1,,2) and crop(1,) are refused.
                if (value.empty() && (c == ',' || any || !call.arguments.empty())) return false;
                if (!value.empty()) call.arguments.push_back(value);
            }
            // Pushed under the same condition as the argument above, which keeps both vectors the
            // same length.
            if (wasQuoted || !trimmed(current).empty()) call.quoted.push_back(wasQuoted);
            current.clear();
            wasQuoted = false;
            if (c == ')') {
                const std::string rest = trimmed(line.substr(at + 1));
                return rest.empty() || rest[0] == '#';
            }
        } else {
            if (wasQuoted && !std::isspace(static_cast<unsigned char>(c))) return false;
            if (!wasQuoted) current.push_back(c);
            any = true;
        }
    }
    return false;
}

bool readIntegers(const Call& call, std::size_t count, int32_t* values) {
    if (call.arguments.size() != count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (call.quoted[i]) return false;
        const std::string& text = call.arguments[i];
        char* end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        // strtol stops at the first character it cannot use, so 12a leaves end on the a and is
        // refused; a number too big for a long comes back as its limit and fails the range. The
        // range also keeps later sums of sizes and offsets inside an int.
        if (*end != '\0' || value < -1000000 || value > 1000000) return false;
        values[i] = static_cast<int32_t>(value);
    }
    return true;
}

bool isAbsolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

}  // namespace

ClipScript parseClipScript(const std::string& text, const std::string& folder,
                           const std::string& path) {
    ClipScript script;
    bool sourceSeen = false;
    std::size_t number = 0;
    for (const std::string& raw : textlines::split(text)) {
        // Blank and comment lines count too, so the number in the message is the line's place in
        // the script.
        ++number;
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#') continue;
        const auto refuse = [&] {
            throw std::runtime_error("script line " + std::to_string(number) +
                                     " is not one tavelkin-run can run: '" + line + "'");
        };
        Call call;
        if (!readCall(line, call)) refuse();
        ScriptStep step;
        if (call.name == "loadplugin") {
            // The plug-ins are the script consumer's; the runner has their filters built in.
            if (sourceSeen || call.arguments.size() != 1 || !call.quoted[0]) refuse();
            continue;
        }
        if (call.name == "mpeg2source") {
            if (sourceSeen || call.arguments.size() != 1 || !call.quoted[0]) refuse();
            const std::string& source = call.arguments[0];
            // With folder /clips, a source a.d2v becomes /clips/a.d2v; an absolute path is taken
            // as written.
            script.source = isAbsolute(source) || folder.empty() ? source : folder + "/" + source;
            sourceSeen = true;
            continue;
        }
        if (!sourceSeen) refuse();
        // A known name with a wrong count or a bad number falls through this chain to refuse(), so
        // a step is never stored half filled.
        if (call.name == "crop" && readIntegers(call, 4, step.values)) {
            step.kind = ScriptStep::Kind::Crop;
        } else if (call.name == "lanczosresize" && readIntegers(call, 2, step.values)) {
            step.kind = ScriptStep::Kind::LanczosResize;
        } else if (call.name == "undot" && call.arguments.empty()) {
            step.kind = ScriptStep::Kind::Undot;
        } else if (call.name == "assumetff" && call.arguments.empty()) {
            step.kind = ScriptStep::Kind::AssumeTFF;
        } else if (call.name == "assumebff" && call.arguments.empty()) {
            step.kind = ScriptStep::Kind::AssumeBFF;
        } else if (call.name == "separatefields" && call.arguments.empty()) {
            step.kind = ScriptStep::Kind::SeparateFields;
        } else if (call.name == "selecteven" && call.arguments.empty()) {
            step.kind = ScriptStep::Kind::SelectEven;
        } else {
            refuse();
        }
        script.steps.push_back(step);
    }
    if (!sourceSeen) throw std::runtime_error("script " + path + " has no mpeg2source line");
    return script;
}

ClipScript readClipScript(const std::string& path) {
    std::string text;
    std::string error;
    switch (platform::readWholeFile(path, text, error)) {
        case platform::ReadOutcome::Missing:
            throw std::runtime_error("the script " + path + " is missing");
        case platform::ReadOutcome::Failed:
            throw std::runtime_error("the script cannot be read (" + error + ")");
        case platform::ReadOutcome::Read:
            break;
    }
    const auto slash = path.rfind('/');
    // clip.avs gives "." and /clips/clip.avs gives /clips, so a relative source is looked up
    // beside the script.
    const std::string folder =
        slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    return parseClipScript(text, folder, path);
}

}  // namespace runner
