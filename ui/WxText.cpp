/*
 * Converts between wxString and byte strings through wxConvFileName, and tests whether a name
 * survives the round trip.
 */
#include "ui/WxText.h"

namespace ui {

std::string toStd(const wxString& text) {
    const wxScopedCharBuffer bytes = text.mb_str(*wxConvFileName);
    return std::string(bytes.data(), bytes.length());
}

bool passesAsFileName(const wxString& text) {
    const std::string bytes = toStd(text);
    // An empty name fails too, since empty bytes also mark a failed conversion.
    return !bytes.empty() && wxString(bytes.data(), *wxConvFileName, bytes.size()) == text;
}

wxString toWx(const std::string& text) {
    wxString converted(text.data(), *wxConvFileName, text.size());
    if (converted.empty() && !text.empty()) {
        converted = wxString(text.data(), wxConvISO8859_1, text.size());
    }
    return converted;
}

}  // namespace ui
