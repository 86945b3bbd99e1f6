#include "app/Display.h"

namespace app {

// A desktop session always has its display.
bool openDisplay(int&, char**&) {
    return true;
}

}  // namespace app
