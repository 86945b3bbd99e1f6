/*
 * Cuts, escapes and checks path text for use in scripts and job lines. The checks build on one
 * another: the job list check runs the quote and line break test first, then the search for
 * template texts. Both refuse by throwing, so a plain return means the text passed.
 */
#include "engine/core/ClipNames.h"

#include <stdexcept>

#include "engine/core/dlgFunctions.h"

namespace clipnames {

std::string clipBaseName(const std::string& path) {
    // "a.b.d2v" gives "a.b", and ".d2v" gives an empty string.
    const auto dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string doubleBackslashes(const std::string& text) {
    std::string doubled;
    // The result grows by one character per backslash, so up to eight fit without a second
    // allocation.
    doubled.reserve(text.size() + 8);
    for (char c : text) {
        doubled += c;
        if (c == '\\') doubled += '\\';
    }
    return doubled;
}

bool breaksQuotedLine(const std::string& text) {
    return text.find_first_of("\"\r\n") != std::string::npos;
}

void refuseUnquotablePath(const std::string& what, const std::string& text) {
    if (breaksQuotedLine(text)) {
        throw std::runtime_error(what + " \"" + text +
                                 "\" contains a double quote or a line break, which cannot be "
                                 "written between the quotes of a script or job line!");
    }
}

const std::string* templateTextIn(const std::string& text) {
    using namespace dlgFunctions;
    // Holds addresses, not copies, so the pointer returned stays valid after `text` is gone.
    static const std::string* const texts[] = {&jobMarker,
                                               &numJobsMarker,
                                               &doneMarker,
                                               &addRangeMarker,
                                               &compDataMarker,
                                               &inputAvsPlaceholder,
                                               &inputAvsEscapedPlaceholder,
                                               &tmpAviPlaceholder,
                                               &tmpAviEscapedPlaceholder,
                                               &finalAviPlaceholder,
                                               &finalAviEscapedPlaceholder};
    for (const std::string* candidate : texts) {
        // With several matches the earliest in the table wins, not the earliest in `text`.
        if (text.find(*candidate) != std::string::npos) return candidate;
    }
    return nullptr;
}

void refuseJobListName(const std::string& what, const std::string& text) {
    // Throws before the search below, so a text failing both checks is reported for its quotes or
    // line breaks.
    refuseUnquotablePath(what, text);
    if (const std::string* found = templateTextIn(text)) {
        throw std::runtime_error(what + " \"" + text + "\" contains \"" + *found +
                                 "\", which the job template and the job list use as a marker "
                                 "or placeholder!");
    }
}

}  // namespace clipnames
