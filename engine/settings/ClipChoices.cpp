/*
 * Reads, checks, writes and removes the small settings file kept beside a clip, and lays its
 * values over the general settings. Text goes from read to parse, which splits it into lines and
 * hands each value to the parser for its key; a refused value ends in an exception carrying the
 * key and the text. In the other direction, format produces the form parse reads, and write stores
 * it together with the job runner's lines. No state is kept between calls. Parsing does not know
 * the frame size, so a crop that parses can still fail checkInsideFrame.
 */
#include "engine/settings/ClipChoices.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "engine/core/ClipNames.h"
#include "engine/core/Format.h"
#include "engine/core/TextLines.h"
#include "engine/settings/SettingsChecks.h"
#include "engine/settings/SettingsVocabulary.h"
#include "platform/AtomicFile.h"
#include "platform/ShownText.h"

namespace clipchoices {

// parse compares the keys letter for letter, case included, and format writes them, so changing
// one makes parse refuse the files already written with it.
const char aspectKey[] = "Input-Aspect-Ratio";
const char widthKey[] = "Avi-Width";
const char cropKey[] = "Crop";

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    // Text of blanks alone has no first character to keep; without this return, substr would be
    // given npos as its start and throw.
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The text between a pair of double quotes around it, or the text itself.
std::string unquoted(const std::string& text) {
    // The length test keeps a single quote character from counting as both ends of a pair. Only
    // one pair is taken off, and "" becomes an empty text.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

[[noreturn]] void refuse(const std::string& key, const std::string& value, const std::string& why) {
    throw std::runtime_error(key + " = " + platform::shownText(value) + ": " + why);
}

// A whole decimal number of digits only (no sign, no blanks) that fits 31 bits.
bool wholeNumber(const std::string& text, int32_t& value) {
    // Nine digits reach at most 999999999, below the int32 limit of 2147483647, so the conversion
    // cannot overflow even where long has 32 bits. Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    value = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    return true;
}

}  // namespace

std::string choicesPath(const std::string& clipPath) {
    return clipnames::clipBaseName(clipPath) + ".tavelkin.ini";
}

AspectChoice parseAspect(const std::string& text) {
    const std::string value = unquoted(trimmed(text));
    AspectChoice choice;
    if (value == vocabulary::autoAspectName) {
        choice.fromClip = true;
        return choice;
    }
    // Named ratios come before the general parse and give the table's own value, which format
    // later looks up to write the name again.
    if (const auto* named = vocabulary::ratioNamed(value)) {
        choice.ratio = named->value;
    } else {
        choice.ratio = parseAspectRatio(value);
    }
    // Zero or less is the sign of a refused aspect, whichever of the two branches produced it.
    if (choice.ratio <= 0) {
        refuse(aspectKey, trimmed(text),
               "not a display aspect such as 16:9, 4:3, 2.35:1, 1.85 or auto");
    }
    return choice;
}

int32_t parseWidth(const std::string& text) {
    const std::string value = unquoted(trimmed(text));
    // 0 is the stored form of "original". A typed 0 is refused below, so it cannot slip in with
    // that meaning.
    if (value == "original") return 0;
    int32_t width = 0;
    if (!wholeNumber(value, width) || width <= 0) {
        refuse(widthKey, trimmed(text), "not a width in pixels or \"original\"");
    }
    return width;
}

CropRect parseCrop(const std::string& text) {
    const std::string value = trimmed(text);
    int32_t parts[4] = {0, 0, 0, 0};
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        // The fourth part runs to the end of the text instead of to a comma, so a fifth figure
        // leaves a comma inside it and wholeNumber refuses it. For 8,72,704,432 the parts start at
        // 0, 2, 5 and 9 and end at 1, 4, 8 and 12.
        const std::size_t comma = i < 3 ? value.find(',', start) : value.size();
        // The missing comma has to be tested first, because the length passed to substr is worked
        // out from its position.
        if (comma == std::string::npos ||
            !wholeNumber(trimmed(value.substr(start, comma - start)), parts[i])) {
            refuse(cropKey, value, "not four whole numbers left,top,width,height");
        }
        start = comma + 1;
    }
    const CropRect crop{parts[0], parts[1], parts[2], parts[3]};
    // Only zero can fail here, since wholeNumber takes no sign. Left and top may be 0.
    if (crop.width <= 0 || crop.height <= 0) {
        refuse(cropKey, value, "the width and the height must be above 0");
    }
    // The offsets are tested as well as the size: 7,72,704,432 is refused for its 7.
    for (const int32_t part : parts) {
        if (part % 2 != 0) refuse(cropKey, value, "every figure must be even");
    }
    return crop;
}

namespace {

// Keys of the same file that tavelkin-run reads: the clip's audio.
bool isRunnerKey(const std::string& key) {
    return key == "Run-Audio" || key == "Run-Audio-Track";
}

}  // namespace

ClipChoices parse(const std::string& text) {
    ClipChoices choices;
    for (const std::string& line : textlines::splitSettings(text)) {
        if (trimmed(line).empty()) continue;
        const auto equals = line.find('=');
        // Without an equals sign the position is npos and the whole line becomes the key; the test
        // for a missing sign below then refuses the line, even if it spells a known key.
        const std::string key = trimmed(line.substr(0, equals));
        // The job runner's keys: its own to read, kept when the file is written again.
        if (equals != std::string::npos && isRunnerKey(key)) continue;
        if (equals == std::string::npos ||
            (key != aspectKey && key != widthKey && key != cropKey &&
             key != fieldsettings::fieldHandlingKey && key != fieldsettings::heightRoundingKey)) {
            throw std::runtime_error("\"" + platform::shownText(trimmed(line)) +
                                     "\" is not one of " + aspectKey + ", " + widthKey + ", " +
                                     cropKey + ", " + fieldsettings::fieldHandlingKey + " or " +
                                     fieldsettings::heightRoundingKey);
        }
        // Only the first equals sign divides the line; later ones belong to the value. When a key
        // is repeated the last value stands, but the earlier ones are still checked and can refuse
        // the file.
        const std::string value = line.substr(equals + 1);
        if (key == aspectKey) choices.aspect = parseAspect(value);
        if (key == widthKey) choices.aviWidth = parseWidth(value);
        if (key == cropKey) choices.crop = parseCrop(value);
        if (key == fieldsettings::fieldHandlingKey) {
            const auto handling = fieldsettings::parseFieldHandling(unquoted(trimmed(value)), true);
            if (!handling) {
                refuse(fieldsettings::fieldHandlingKey, trimmed(value),
                       "not " + fieldsettings::fieldHandlingChoices(true));
            }
            choices.fieldHandling = handling;
        }
        if (key == fieldsettings::heightRoundingKey) {
            const auto rounding = fieldsettings::parseHeightRounding(unquoted(trimmed(value)));
            if (!rounding) {
                refuse(fieldsettings::heightRoundingKey, trimmed(value),
                       "not " + fieldsettings::heightRoundingChoices());
            }
            choices.heightRounding = rounding;
        }
    }
    return choices;
}

std::string format(const ClipChoices& choices) {
    const char* const eol = "\r\n";
    std::string text;
    if (choices.aspect) {
        text += std::string(aspectKey) + " = ";
        // The lookup also runs for an aspect taken from the clip, whose ratio means nothing, so
        // fromClip must be tested before the name found.
        const auto* named = vocabulary::ratioWithValue(choices.aspect->ratio);
        if (choices.aspect->fromClip) {
            text += std::string("\"") + vocabulary::autoAspectName + "\"";
        } else if (named) {
            text += std::string("\"") + named->name + "\"";
        } else {
            // The ratio is narrowed to float first, so digits beyond float precision do not reach
            // the file.
            text += formatFloat(static_cast<float>(choices.aspect->ratio));
        }
        text += eol;
    }
    if (choices.aviWidth) {
        // 0 must go out as the word, because parseWidth refuses the figure 0 when the file is read
        // again.
        text +=
            std::string(widthKey) + " = " +
            (*choices.aviWidth == 0 ? std::string("\"original\"") : formatInt(*choices.aviWidth)) +
            eol;
    }
    // Written without quotes, unlike the named values: parseCrop strips blanks but not quotes, and
    // would refuse a quoted crop.
    if (choices.crop) text += std::string(cropKey) + " = " + cropText(*choices.crop) + eol;
    if (choices.fieldHandling) {
        text += std::string(fieldsettings::fieldHandlingKey) + " = \"" +
                fieldsettings::name(*choices.fieldHandling) + "\"" + eol;
    }
    if (choices.heightRounding) {
        text += std::string(fieldsettings::heightRoundingKey) + " = \"" +
                fieldsettings::name(*choices.heightRounding) + "\"" + eol;
    }
    return text;
}

// A file that exists but sets nothing gives an empty ClipChoices, which is different from the
// nullopt of a missing file.
std::optional<ClipChoices> read(const std::string& clipPath) {
    const std::string path = choicesPath(clipPath);
    std::string text;
    std::string error;
    switch (platform::readWholeFile(path, text, error)) {
        case platform::ReadOutcome::Missing:
            return std::nullopt;
        case platform::ReadOutcome::Failed:
            throw std::runtime_error("Couldn't read the clip's choices from " + path + "! (" +
                                     error + ")");
        case platform::ReadOutcome::Read:
            break;
    }
    try {
        return parse(text);
    } catch (const std::runtime_error& refused) {
        // parse knows only the text, so the path is put in front of its message here, where it is
        // known.
        throw std::runtime_error(path + ": " + refused.what());
    }
}

void write(const std::string& clipPath, const ClipChoices& choices) {
    const std::string path = choicesPath(clipPath);
    // The job runner's lines of the file as it stands stay, after the choices.
    std::string kept;
    std::string old;
    std::string error;
    // The old text is searched for the runner's keys but not parsed, so a file that read refuses
    // can still be replaced. Its other lines, blank ones included, are dropped.
    if (platform::readWholeFile(path, old, error) == platform::ReadOutcome::Read) {
        for (const std::string& line : textlines::splitSettings(old)) {
            const auto equals = line.find('=');
            if (equals != std::string::npos && isRunnerKey(trimmed(line.substr(0, equals)))) {
                kept += line + "\r\n";
            }
        }
    }
    // The file goes only when the runner has no lines in it either. With empty choices and such
    // lines, format yields an empty text and the file is rewritten with those lines alone.
    if (choices.empty() && kept.empty()) {
        remove(clipPath);
        return;
    }
    if (!platform::replaceFileAtomically(path, format(choices) + kept, &error)) {
        throw std::runtime_error("Couldn't write the clip's choices to " + path + "! (" + error +
                                 ")");
    }
}

bool remove(const std::string& clipPath) {
    const std::string path = choicesPath(clipPath);
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present, and removing it leaves the target alone.
    const auto status = std::filesystem::symlink_status(path, error);
    // Tested before the error code, which may be set as well when the file is missing; a missing
    // file is an ordinary false, not a failure.
    if (status.type() == std::filesystem::file_type::not_found) return false;
    // Only a file of ours goes: a folder or a device under the name is not touched.
    if (!error && status.type() != std::filesystem::file_type::regular &&
        status.type() != std::filesystem::file_type::symlink) {
        throw std::runtime_error("Couldn't remove " + path + "! (not a regular file)");
    }
    // A failed status query is reported here too, and the short circuit then skips the removal.
    if (error || !std::filesystem::remove(path, error)) {
        throw std::runtime_error("Couldn't remove " + path + "! (" + error.message() + ")");
    }
    return true;
}

void checkInsideFrame(const CropRect& crop, int32_t width, int32_t height) {
    // The sums are made in 64 bits so that large figures cannot overflow. A crop may touch the
    // edge: in a frame 720 wide, 16 + 704 passes and 18 + 704 is refused. Negative offsets are not
    // tested here; parseCrop lets none through.
    if (static_cast<int64_t>(crop.left) + crop.width > width ||
        static_cast<int64_t>(crop.top) + crop.height > height) {
        refuse(cropKey, cropText(crop),
               "reaches outside the frame of " + formatInt(width) + " x " + formatInt(height) +
                   " pixels");
    }
}

// Works on a copy, so the general settings stay usable for the next clip. The crop is not carried
// over; a caller takes it from the choices.
JobSettings settingsFor(const JobSettings& settings, const ClipChoices& choices) {
    JobSettings result = settings;
    if (choices.aspect) {
        // Both fields change together, so a ratio set for the clip also switches off an "auto"
        // from the general settings, and the reverse clears their ratio.
        result.aspectFromClip = choices.aspect->fromClip;
        result.inputAspectRatio = choices.aspect->fromClip ? 0 : choices.aspect->ratio;
    }
    // What counts is that a value is present, not that it is nonzero: a stored 0, "original",
    // still replaces a width of 640 in the settings.
    if (choices.aviWidth) result.aviWidth = *choices.aviWidth;
    if (choices.fieldHandling) result.fieldHandling = *choices.fieldHandling;
    if (choices.heightRounding) result.heightRounding = *choices.heightRounding;
    return result;
}

// Gives the same order and commas that parseCrop reads, so the two must change together.
std::string cropText(const CropRect& crop) {
    return formatInt(crop.left) + "," + formatInt(crop.top) + "," + formatInt(crop.width) + "," +
           formatInt(crop.height);
}

}  // namespace clipchoices
