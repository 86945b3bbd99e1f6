#include "app/Display.h"

namespace app {

// A desktop session always has its display.
DisplayCheck::DisplayCheck() : available_(true) {}

DisplayCheck::~DisplayCheck() = default;

}  // namespace app
