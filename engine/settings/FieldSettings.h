#pragma once
// The settings of how a clip's fields are treated: what the script does with them
// (Field-Handling), how the output height is rounded (Height-Rounding) and how the
// dialog's indexer treats repeated fields (Index-Field-Operation). Each default keeps the
// scripts, the lines and config.ini as they are without it.

#include <optional>
#include <string>

// What the script does with the clip's fields. config.ini takes the first two; a clip's
// own choices file also takes a class the user knows better than the analysis.
enum class FieldHandling {
    AsCoded,      // "as-coded": the script as it has always been, whatever the clip is
    Auto,         // "auto": after the source type the analysis finds
    Film,         // "film"
    VideoTff,     // "video-tff": interlaced, top field first
    VideoBff,     // "video-bff"
    Progressive,  // "progressive"
};

// How the output height is brought to a multiple of 16.
enum class HeightRounding {
    Down,     // "down": the tallest height that keeps the output at least as wide as the crop
    Nearest,  // "nearest": the nearest one, the crop trimmed only to stay within 1 %
};

// What the indexer writes as Field_Operation.
enum class IndexFieldOperation {
    Honour,  // "honour": 0, pulldown honoured
    Film,    // "film": 1, the coded pictures at the film rate
    Ignore,  // "ignore": 2, the coded pictures as they are
    Auto,    // "auto": 1 when the film share is at least 95 %, else 0
};

namespace fieldsettings {

extern const char fieldHandlingKey[];        // "Field-Handling"
extern const char heightRoundingKey[];       // "Height-Rounding"
extern const char indexFieldOperationKey[];  // "Index-Field-Operation"

const char* name(FieldHandling value);
const char* name(HeightRounding value);
const char* name(IndexFieldOperation value);

// The value named `text` (no quotes), or nothing. `anyClass` admits the forced classes a
// clip's own file may give.
std::optional<FieldHandling> parseFieldHandling(const std::string& text, bool anyClass);
std::optional<HeightRounding> parseHeightRounding(const std::string& text);
std::optional<IndexFieldOperation> parseIndexFieldOperation(const std::string& text);

// The words a refusal lists: "\"as-coded\" or \"auto\"", and so on.
std::string fieldHandlingChoices(bool anyClass);
std::string heightRoundingChoices();
std::string indexFieldOperationChoices();

}  // namespace fieldsettings
