#pragma once
// Whether the toolkit can open a display, decided before the application object is made.

namespace app {

// Initialises the toolkit's display connection if it can; takes the toolkit's own
// options out of the command line as the toolkit would. True when windows can be shown.
bool openDisplay(int& argc, char**& argv);

}  // namespace app
