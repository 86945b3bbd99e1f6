// tavelkin-preview: a PNG contact sheet of a clip's sampled frames, bars and crop.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/FileLock.h"
#include "preview/PreviewProgram.h"

int main(int argc, char** argv) {
    // `tavelkin-preview ... | head -1` and `ulimit -f`: a failing write is reported, not
    // a signal that ends the program.
    platform::ignoreBrokenPipe();
    platform::ignoreFileSizeLimit();
    return preview::runPreview(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
