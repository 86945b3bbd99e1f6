#include <dlfcn.h>

#include <cstdlib>

#include "app/Display.h"

namespace app {
namespace {

// The toolkit must initialise GTK itself (it sets GTK's locale handling up first), so the
// question is put to the display server directly. Xlib is loaded already as a dependency
// of the toolkit; asking for it by name keeps its headers out of the build.
using OpenDisplay = void* (*)(const char*);
using CloseDisplay = int (*)(void*);

CloseDisplay closeFunction() {
    return reinterpret_cast<CloseDisplay>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
}

}  // namespace

DisplayCheck::DisplayCheck() {
    const auto open = reinterpret_cast<OpenDisplay>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
    if (open != nullptr && closeFunction() != nullptr) {
        connection_ = open(nullptr);
        if (connection_ != nullptr) {
            available_ = true;
            return;
        }
    }
    // A Wayland session without X11 compatibility: GTK opens it on its own.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    available_ = wayland != nullptr && *wayland != '\0';
}

// GTK says it itself, naming the DISPLAY variable.
bool reportNoDisplay() {
    return false;
}

DisplayCheck::~DisplayCheck() {
    if (connection_ != nullptr) {
        closeFunction()(connection_);
    }
}

}  // namespace app
