#pragma once
// Whether the toolkit will be able to open a display, decided before the application
// object is made.

namespace app {

// True when windows can be shown: a display server answers. Leaves the command line
// alone; the toolkit takes its own options out of it later.
bool openDisplay(int& argc, char**& argv);

}  // namespace app
