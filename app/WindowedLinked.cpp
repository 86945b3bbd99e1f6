#include "app/Windowed.h"

namespace app {

// A desktop session always has its display.
bool displayMayBeThere() {
    return true;
}

// The windowed program is part of this executable.
bool windowedPartInstalled(std::string&) {
    return true;
}

int runWindowed(int argc, char** argv, WindowedStart start) {
    return windowedMain(argc, argv, start);
}

}  // namespace app
