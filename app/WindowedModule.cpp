#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/Windowed.h"

namespace app {
namespace {

bool isSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// The folder of the running executable with its trailing slash; empty when the system
// does not say.
std::string programFolder() {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<size_t>(length) >= path.size()) {
        return "";
    }
    path.resize(static_cast<size_t>(length));
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

bool displayMayBeThere() {
    // X11 and Wayland clients find their server through these; without either the
    // toolkit could not open a display, so its libraries need not be loaded to ask.
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

namespace {

// The module belongs to this program: beside it in the build folder, in the private
// library folder of an installed tree. It is loaded by its full path (a bare name would
// go through the library search path, which a sanitizer's runtime changes). Without the
// folder the bare name still finds it through the program's own search path.
std::string modulePath() {
    const std::string folder = programFolder();
    std::string path = folder + TAVELKIN_GUI_MODULE;
    if (!folder.empty() && access(path.c_str(), F_OK) != 0) {
        const std::string installed = folder + TAVELKIN_INSTALLED_GUI_MODULE;
        if (access(installed.c_str(), F_OK) == 0) path = installed;
    }
    return path;
}

}  // namespace

bool windowedPartInstalled(std::string& where) {
    const std::string folder = programFolder();
    if (folder.empty()) return true;  // only the library search can tell
    const std::string path = modulePath();
    if (access(path.c_str(), F_OK) == 0) return true;
    where = folder + TAVELKIN_INSTALLED_GUI_MODULE;
    return false;
}

int runWindowed(int argc, char** argv, WindowedStart start) {
    const std::string path = modulePath();
    // Never unloaded: GTK and the toolkit under the module register handlers that run at
    // process exit, so the module stays until the process ends.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto entry = module != nullptr
                           ? reinterpret_cast<WindowedEntry>(dlsym(module, windowedEntryName))
                           : nullptr;
    if (entry == nullptr) {
        std::fprintf(stderr, "Could not load the window part %s: %s\n", path.c_str(), dlerror());
        return 1;
    }
    return entry(argc, argv, static_cast<int>(start));
}

}  // namespace app
