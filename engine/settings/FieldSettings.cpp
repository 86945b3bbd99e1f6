/*
 * Turns the field settings into their words and back, and builds the lists of words for refusals.
 * One table per enum serves all three: a value's number is the index of its word, so naming
 * indexes the table, while parsing searches it and casts the index back. An unknown word gives an
 * empty optional, which leaves the refusal to the caller.
 */
#include "engine/settings/FieldSettings.h"

#include <cstddef>

namespace fieldsettings {

const char fieldHandlingKey[] = "Field-Handling";
const char heightRoundingKey[] = "Height-Rounding";
const char indexFieldOperationKey[] = "Index-Field-Operation";

namespace {

// Must keep the order of FieldHandling's enumerators, with the words config.ini takes in front,
// since settingNames cuts the table by position.
const char* const fieldHandlingNames[] = {"as-coded",  "auto",      "film",
                                          "video-tff", "video-bff", "progressive"};
// config.ini takes the first two.
constexpr std::size_t settingNames = 2;
const char* const heightRoundingNames[] = {"down", "nearest"};
const char* const indexFieldOperationNames[] = {"honour", "film", "ignore", "auto"};

template <std::size_t N>
int find(const char* const (&names)[N], const std::string& text, std::size_t count = N) {
    // The match is exact, case and blanks included, so "Auto" or an empty text finds nothing.
    for (std::size_t i = 0; i < count && i < N; ++i) {
        if (text == names[i]) return static_cast<int>(i);
    }
    return -1;
}

template <std::size_t N>
std::string choices(const char* const (&names)[N], std::size_t count = N) {
    std::string text;
    for (std::size_t i = 0; i < count && i < N; ++i) {
        // The last name listed gets " or " before it: four names give "honour", "film", "ignore"
        // or "auto", and two give "down" or "nearest".
        if (i > 0) text += i + 1 == count ? " or " : ", ";
        text += std::string("\"") + names[i] + "\"";
    }
    return text;
}

}  // namespace

const char* name(FieldHandling value) {
    return fieldHandlingNames[static_cast<int>(value)];
}
const char* name(HeightRounding value) {
    return heightRoundingNames[static_cast<int>(value)];
}
const char* name(IndexFieldOperation value) {
    return indexFieldOperationNames[static_cast<int>(value)];
}

std::optional<FieldHandling> parseFieldHandling(const std::string& text, bool anyClass) {
    // "film" has index 2, so it is found with anyClass but lies past the two names searched
    // without it.
    const int found =
        anyClass ? find(fieldHandlingNames, text) : find(fieldHandlingNames, text, settingNames);
    if (found < 0) return std::nullopt;
    return static_cast<FieldHandling>(found);
}

std::optional<HeightRounding> parseHeightRounding(const std::string& text) {
    const int found = find(heightRoundingNames, text);
    if (found < 0) return std::nullopt;
    return static_cast<HeightRounding>(found);
}

std::optional<IndexFieldOperation> parseIndexFieldOperation(const std::string& text) {
    const int found = find(indexFieldOperationNames, text);
    if (found < 0) return std::nullopt;
    return static_cast<IndexFieldOperation>(found);
}

std::string fieldHandlingChoices(bool anyClass) {
    return anyClass ? choices(fieldHandlingNames) : choices(fieldHandlingNames, settingNames);
}
std::string heightRoundingChoices() {
    return choices(heightRoundingNames);
}
std::string indexFieldOperationChoices() {
    return choices(indexFieldOperationNames);
}

}  // namespace fieldsettings
