#pragma once
// tavelkin-preview's work, apart from main() so that the tests call it in-process.

#include <cstdio>
#include <string>
#include <vector>

namespace preview {

// Runs "tavelkin-preview [-o OUT.png] [CHOICES] CLIP.d2v" with `args` (without the program
// name). CHOICES (--crop, --accept, --aspect, --width, --reset) change the clip's choices
// file: each value is checked as it is read, then with the clip, and the file is written
// (atomically; removed when no choice is left) only when all passed, its new content
// printed on `out` as "<file>: <choices>"; a refusal names the key and writes nothing.
// Then, as without CHOICES, it
// reads config.ini from the working directory (or takes the defaults), loads the frame
// source library `libraryFileName` (the platform's bare name when empty), analyses the
// clip from its 15 samples and writes the contact sheet atomically to OUT.png or to
// "<clip>.preview.png" beside the clip. Never writes config.ini. Prints the clip's
// warnings as "<clip>: warning: <text>" and any error as "tavelkin-preview: <message>"
// on `err`, the written file's path on `out`. Returns the exit status: 0 when the picture
// was written or help shown, 2 for a wrong command line (its message and the usage on
// `err`), 1 otherwise.
int runPreview(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
               const std::string& libraryFileName = std::string());

}  // namespace preview
