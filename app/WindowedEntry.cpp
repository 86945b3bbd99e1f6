// The one symbol the windowed module exports (everything else in it stays inside).

#include "app/Windowed.h"

extern "C" __attribute__((visibility("default"))) int tavelkinWindowedMain(int argc, char** argv,
                                                                           int start) {
    return app::windowedMain(argc, argv, static_cast<app::WindowedStart>(start));
}

// The program calls the entry through WindowedEntry; a mismatch fails to compile here.
[[maybe_unused]] static constexpr app::WindowedEntry checkedEntry = &tavelkinWindowedMain;
