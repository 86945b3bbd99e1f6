// tavelkin-preview: a PNG contact sheet of a clip's sampled frames, bars and crop.

#include <cstdio>
#include <string>
#include <vector>

#include "preview/PreviewProgram.h"

int main(int argc, char** argv) {
    return preview::runPreview(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
