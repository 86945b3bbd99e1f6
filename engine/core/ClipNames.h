#pragma once
// File names derived from a clip's .d2v path. They work on the path text exactly as the
// user gave it: no separator is interpreted, so a Windows path keeps its meaning when
// the job list is prepared on another system.

#include <cstdint>
#include <string>

namespace clipnames {

// The path up to, not including, its last '.'; the whole path when it has none. The
// last dot may lie in a folder name ("D:\My.Clips\Holiday" gives "D:\My").
std::string clipBaseName(const std::string& path);

// The text with every backslash written twice, as the job list's string syntax needs.
std::string doubleBackslashes(const std::string& text);

// True when `text` holds a double quote, a carriage return or a line feed. Scripts and
// job lists put paths between double quotes with no escape for these characters, so
// such a path would change what the written line says.
bool breaksQuotedLine(const std::string& text);

// Throws std::runtime_error naming `what` and `text` when breaksQuotedLine(text).
void refuseUnquotablePath(const std::string& what, const std::string& text);

// The first marker or placeholder text of the job template (dlgFunctions.h) that `text`
// holds, or nullptr. Job lines are found again by these texts wherever they stand in a
// line, so a name holding one would turn its line into another when the list is
// continued or run.
const std::string* templateTextIn(const std::string& text);

// Throws std::runtime_error naming `what` and `text` when `text` cannot stand in a job
// line: it breaks the quotes (refuseUnquotablePath, same words) or holds a marker or
// placeholder text (templateTextIn).
void refuseJobListName(const std::string& what, const std::string& text);

// The number of frames of a clip whose last frame has this number, formed in 32 bits
// with wrap-around as the clip record holds it (no signed overflow for a record that
// claims the largest frame number).
inline int32_t frameCount(int32_t lastFrame) {
    return static_cast<int32_t>(static_cast<uint32_t>(lastFrame) + 1u);
}

// The last frame number of a clip of `frames` frames: frameCount's inverse.
inline int32_t lastFrameNumber(int32_t frames) {
    return static_cast<int32_t>(static_cast<uint32_t>(frames) - 1u);
}

}  // namespace clipnames
