#include <dlfcn.h>

#include <cstdlib>

#include "app/Display.h"

namespace app {

bool openDisplay(int&, char**&) {
    // The toolkit must initialise GTK itself (it sets GTK's locale handling up first), so
    // the question is put to the display server directly. Xlib is loaded already as a
    // dependency of the toolkit; asking for it by name keeps its headers out of the build.
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    const auto open = reinterpret_cast<OpenDisplay>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
    const auto close = reinterpret_cast<CloseDisplay>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
    if (open != nullptr && close != nullptr) {
        if (void* display = open(nullptr)) {
            close(display);
            return true;
        }
    }
    // A Wayland session without X11 compatibility: GTK opens it on its own.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland != nullptr && *wayland != '\0';
}

}  // namespace app
