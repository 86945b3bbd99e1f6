/*
 * Works out a cut point in bytes first, then copies the bytes before it, writing control bytes as
 * escapes.
 */
#include "platform/ShownText.h"

namespace platform {

std::string shownText(std::string_view text, std::size_t most) {
    std::size_t end = text.size() > most ? most : text.size();
    // A cut inside a multi-byte character would leave half of it.
    while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    std::string shown;
    shown.reserve(end + 16);
    static const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Byte 0x1b comes out as the four characters \x1b: its high half gives 1, its low half b.
        // Bytes from 0x80 up pass unchanged.
        if (c < 0x20 || c == 0x7f) {
            shown += "\\x";
            shown += hex[c >> 4];
            shown += hex[c & 0xf];
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (end < text.size()) shown += "... (" + std::to_string(text.size()) + " bytes)";
    return shown;
}

}  // namespace platform
