#include "engine/settings/Config.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/Format.h"
#include "engine/core/TextLines.h"
#include "engine/settings/FieldSettings.h"
#include "engine/settings/SettingsChecks.h"
#include "engine/settings/SettingsVocabulary.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/ShownText.h"

namespace config {
const char fileName[] = "config.ini";
}  // namespace config

namespace {

const char* const configFileName = config::fileName;

// Everything after the first '=', or the whole line when it has none.
std::string valueText(const std::string& line) {
    const auto equals = line.find('=');
    return equals == std::string::npos ? line : line.substr(equals + 1);
}

// The text from just after the first double quote up to the next one. Without any quote
// the whole line; with a single quote the rest of the line after it.
std::string quotedText(const std::string& line) {
    const auto open = line.find('"');
    if (open == std::string::npos) return line;
    const auto close = line.find('"', open + 1);
    if (close == std::string::npos) return line.substr(open + 1);
    return line.substr(open + 1, close - open - 1);
}

bool contains(const std::string& line, const char* key) {
    return line.find(key) != std::string::npos;
}

// The six keys in the order the file is written, and for each the last line (counted
// from 1) that holds it, 0 when none does.
const char* const configKeys[] = {"Prelines",    "Postlines", "Input-Aspect-Ratio",
                                  "Avi-Quality", "Avi-Width", "VirtualDub-Dir"};
constexpr std::size_t configKeyCount = sizeof configKeys / sizeof configKeys[0];

struct KeyLines {
    std::size_t number[configKeyCount] = {};
    std::string text[configKeyCount];

    void note(const std::string& line, std::size_t lineNumber) {
        for (std::size_t k = 0; k < configKeyCount; ++k) {
            if (!contains(line, configKeys[k])) continue;
            number[k] = lineNumber;
            text[k] = line;
        }
    }
};

// Why the settings read from config.ini are incomplete, for the refusal's parentheses:
// the line whose value could not be used, or the keys that no line holds.
std::string unreadSettingsCause(const JobSettings& read, const KeyLines& lines, bool empty) {
    if (empty) return "the file is empty";
    const bool unset[configKeyCount] = {read.prelines == -1,           read.postlines == -1,
                                        read.inputAspectRatio == -1.0, read.aviQuality == -1.0,
                                        read.aviWidth == -1,           read.jobListPath.empty()};
    std::vector<const char*> missing;
    for (std::size_t k = 0; k < configKeyCount; ++k) {
        if (!unset[k]) continue;
        if (lines.number[k] != 0) {
            return "line " + std::to_string(lines.number[k]) + " gives no usable " + configKeys[k] +
                   ": " + platform::shownText(lines.text[k]);
        }
        missing.push_back(configKeys[k]);
    }
    std::string cause = "no line holds ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) cause += i + 1 == missing.size() ? " or " : ", ";
        cause += missing[i];
    }
    return cause;
}

// The file is looked for in the working folder only, which the user may not have in mind.
std::string missingConfigMessage() {
    const std::string message = "Couldn't find \"Config.ini\"; usind default values!";
    const std::string folder = platform::currentDirectory();
    return folder.empty() ? message : message + " (looked for in " + folder + ")";
}

// A value that the end of the run would write back as something else (0.000000, or
// another number) loses the setting: the next start would refuse it or use another one.
void refuseUnsavableValue(const char* key, double value) {
    const std::string problem = settingschecks::savedFormProblem(value);
    if (problem.empty()) return;
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    throw std::runtime_error(std::string("Couldn't read settings from config.ini! (") + key +
                             " = " + text + " " + problem + ")");
}

std::string trimmedValue(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The opt-in keys of how fields are treated. A value that is none of the key's words is
// refused: taken for the default, it would be written back as that and lost.
void readFieldSettings(const std::string& line, JobSettings& read) {
    const auto refuse = [&line](const std::string& choices) {
        throw std::runtime_error("Couldn't read settings from config.ini! (" + line +
                                 ": the value is not " + choices + ")");
    };
    if (contains(line, fieldsettings::fieldHandlingKey)) {
        const auto value =
            fieldsettings::parseFieldHandling(trimmedValue(quotedText(valueText(line))), false);
        if (!value) refuse(fieldsettings::fieldHandlingChoices(false));
        read.fieldHandling = *value;
    }
    if (contains(line, fieldsettings::heightRoundingKey)) {
        const auto value =
            fieldsettings::parseHeightRounding(trimmedValue(quotedText(valueText(line))));
        if (!value) refuse(fieldsettings::heightRoundingChoices());
        read.heightRounding = *value;
    }
    if (contains(line, fieldsettings::indexFieldOperationKey)) {
        const auto value =
            fieldsettings::parseIndexFieldOperation(trimmedValue(quotedText(valueText(line))));
        if (!value) refuse(fieldsettings::indexFieldOperationChoices());
        read.indexFieldOperation = *value;
    }
}

}  // namespace

namespace config {

Loaded read(Notifier& notifier) {
    JobSettings read;
    read.prelines = -1;
    read.postlines = -1;
    read.aviQuality = -1.0;
    read.jobListPath.clear();
    read.inputAspectRatio = -1.0;
    read.aviWidth = -1;

    // Only a file that is not there means "use the defaults". One that is there but
    // cannot be read must not be overwritten with the defaults when the program ends.
    std::string text;
    std::string error;
    const platform::ReadOutcome outcome = platform::readWholeFile(configFileName, text, error);
    if (outcome == platform::ReadOutcome::Failed) {
        throw std::runtime_error("Couldn't read settings from config.ini! (" + error + ")");
    }
    if (outcome == platform::ReadOutcome::Missing) {
        notifier.information(missingConfigMessage(), "Info");
        JobSettings defaults;
        defaults.prelines = 6;
        defaults.postlines = 1;
        defaults.aviQuality = 0.25;
        defaults.jobListPath = vocabulary::jobListPathIn(platform::defaultVirtualDubDirectory());
        defaults.inputAspectRatio = 16.0 / 9.0;
        defaults.aviWidth = 0;
        return Loaded{defaults, std::nullopt};
    }

    // UTF-8 in the file; the settings hold paths in the system's code page.
    std::string settingsText;
    if (!platform::settingsTextFromFile(text, settingsText)) {
        throw std::runtime_error(
            "Couldn't read settings from config.ini! (it holds a character that the system's "
            "code page cannot hold)");
    }
    // A file written on Windows or by this program ends its lines with CR LF; the split
    // drops the CR, which would otherwise end up in an unquoted directory.
    KeyLines keyLines;
    std::size_t lineNumber = 0;
    for (std::string& line : textlines::splitSettings(settingsText)) {
        keyLines.note(line, ++lineNumber);
        // Each key is tested on the same line independently: one line may set several.
        if (contains(line, "Prelines")) read.prelines = std::atoi(valueText(line).c_str());
        if (contains(line, "Postlines")) read.postlines = std::atoi(valueText(line).c_str());
        if (contains(line, "Avi-Quality")) read.aviQuality = std::atof(valueText(line).c_str());
        if (contains(line, "VirtualDub-Dir"))
            read.jobListPath = vocabulary::jobListPathIn(quotedText(line));
        if (contains(line, "Input-Aspect-Ratio")) {
            if (quotedText(line) == vocabulary::autoAspectName) {
                read.aspectFromClip = true;
                read.inputAspectRatio = 0.0;
            } else if (!contains(line, ":")) {
                read.inputAspectRatio = std::atof(valueText(line).c_str());
            } else {
                // The Avi-Width test below sees this shortened line, as it always has.
                line = quotedText(line);
                if (const auto* named = vocabulary::ratioNamed(line)) {
                    read.inputAspectRatio = named->value;
                }
            }
        }
        readFieldSettings(line, read);
        if (contains(line, "Batch-Consensus")) {
            // An extension of the six keys, written only when set.
            const std::string value = quotedText(line);
            if (value != "crop" && value != "none") {
                throw std::runtime_error(
                    "Couldn't read settings from config.ini! (Batch-Consensus = \"" + value +
                    "\": the value is not \"crop\" or \"none\")");
            }
            read.batchConsensus = value == "crop";
        }
        if (contains(line, "Avi-Width")) {
            // "original" is recognised by its lower-case l; the key itself has none.
            read.aviWidth = contains(line, "l") ? 0 : std::atoi(valueText(line).c_str());
        }
    }

    if (read.prelines == -1 || read.postlines == -1 || read.aviQuality == -1.0 ||
        read.jobListPath.empty() || read.inputAspectRatio == -1.0 || read.aviWidth == -1) {
        throw std::runtime_error("Couldn't read settings from config.ini! (" +
                                 unreadSettingsCause(read, keyLines, text.empty()) + ")");
    }
    refuseUnsavableValue("Avi-Quality", read.aviQuality);
    refuseUnsavableValue("Input-Aspect-Ratio", read.inputAspectRatio);
    return Loaded{read, text};
}

bool changedOnDisk(const std::optional<std::string>& known) {
    std::string text;
    std::string error;
    switch (platform::readWholeFile(configFileName, text, error)) {
        case platform::ReadOutcome::Missing:
            return known.has_value();
        case platform::ReadOutcome::Read:
            return !known || text != *known;
        case platform::ReadOutcome::Failed:
            break;
    }
    return false;
}

std::string format(const JobSettings& settings) {
    const char* const eol = "\r\n";
    std::string text;
    text += "Prelines = " + formatInt(settings.prelines) + eol;
    text += "Postlines = " + formatInt(settings.postlines) + eol;

    text += "Input-Aspect-Ratio = ";
    if (settings.aspectFromClip) {
        text += std::string("\"") + vocabulary::autoAspectName + "\"";
    } else if (const auto* named = vocabulary::ratioWithValue(settings.inputAspectRatio)) {
        text += std::string("\"") + named->name + "\"";
    } else {
        text += formatFloat(static_cast<float>(settings.inputAspectRatio));
    }
    text += eol;

    text += "Avi-Quality = " + formatFloat(static_cast<float>(settings.aviQuality)) + eol;
    if (settings.aviWidth == 0) {
        text += std::string("Avi-Width = \"original\"") + eol;
    } else {
        text += "Avi-Width = " + formatInt(settings.aviWidth) + eol;
    }

    text += "VirtualDub-Dir = \"" + vocabulary::jobListDirectory(settings.jobListPath) + "\"" + eol;
    // The opt-in keys, only when set: without them the file stays as it has always been.
    const auto optional = [&text, eol](const char* key, const char* value, bool isDefault) {
        if (!isDefault) text += std::string(key) + " = \"" + value + "\"" + eol;
    };
    optional(fieldsettings::fieldHandlingKey, fieldsettings::name(settings.fieldHandling),
             settings.fieldHandling == FieldHandling::AsCoded);
    optional(fieldsettings::heightRoundingKey, fieldsettings::name(settings.heightRounding),
             settings.heightRounding == HeightRounding::Down);
    optional(fieldsettings::indexFieldOperationKey,
             fieldsettings::name(settings.indexFieldOperation),
             settings.indexFieldOperation == IndexFieldOperation::Honour);
    optional("Batch-Consensus", "crop", !settings.batchConsensus);
    return text;
}

std::string write(const JobSettings& settings) {
    std::string text;
    if (!platform::settingsTextForFile(format(settings), text)) {
        throw std::runtime_error(
            "Could not open Config.ini for write access! (its settings cannot be written as "
            "UTF-8)");
    }
    // The job runner's own keys (Run-Audio, Run-Audio-Track) stay, after the settings.
    std::string old;
    std::string readError;
    if (platform::readWholeFile(configFileName, old, readError) == platform::ReadOutcome::Read) {
        for (const std::string& line : textlines::split(old)) {
            if (contains(line, "Run-Audio")) text += line + "\r\n";
        }
    }
    // Replaced as a whole, so a failed write keeps the settings of the last run.
    std::string error;
    if (!platform::replaceFileAtomically(configFileName, text, &error)) {
        throw std::runtime_error("Could not open Config.ini for write access! (" + error + ")");
    }
    return text;
}

}  // namespace config
