#pragma once
// config.ini in the working folder: six lines written in a fixed order, read back by loose
// substring matching so that a hand-edited file still loads. The job runner's own lines
// (Run-Audio, Run-Audio-Track) are kept after them when the file is written.

#include <optional>
#include <string>

#include "engine/settings/JobSettings.h"

namespace config {

// "config.ini", opened in the working folder.
extern const char fileName[];

// The settings read, and the file's text as it was read (empty when there was no file).
struct Loaded {
    JobSettings settings;
    std::optional<std::string> text;
};

// Reads config.ini. A missing file gives the defaults and tells `notifier`; one that
// cannot be read or gives no usable value for a key throws "Couldn't read settings from
// config.ini!" with the line or the keys in parentheses.
Loaded read(Notifier& notifier);

// The text config.ini holds for `settings`.
std::string format(const JobSettings& settings);

// Replaces config.ini atomically with `settings` and returns the text written. Throws
// "Could not open Config.ini for write access!" with the reason, keeping the old file.
std::string write(const JobSettings& settings);

// True when config.ini is no longer `known` (the text last read or written; empty for no
// file), so that writing it would undo someone else's change. A file that cannot be read
// now counts as unchanged: writing refuses what it may not replace.
bool changedOnDisk(const std::optional<std::string>& known);

}  // namespace config
