#include <dlfcn.h>

#include "app/Display.h"

namespace app {

bool openDisplay(int& argc, char**& argv) {
    // GTK is loaded already as a dependency of the toolkit; asking it by name keeps its
    // headers out of the build. gtk_init_check answers false instead of ending the
    // process when there is no display, and a second call by the toolkit is harmless.
    using InitCheck = int (*)(int*, char***);
    const auto initCheck = reinterpret_cast<InitCheck>(dlsym(RTLD_DEFAULT, "gtk_init_check"));
    return initCheck != nullptr && initCheck(&argc, &argv) != 0;
}

}  // namespace app
