#pragma once
// Text from a file quoted in a message: a line of any length, with any bytes in it, must
// neither flood the message nor reach the terminal as control sequences.

#include <string>
#include <string_view>

namespace platform {

// `text` as a message may show it: control bytes (below 0x20 and 0x7f) written as \xNN,
// and, when longer than `most` characters, cut there (never inside a UTF-8 sequence) with
// "..." and the whole length in bytes after it.
std::string shownText(std::string_view text, std::size_t most = 100);

}  // namespace platform
