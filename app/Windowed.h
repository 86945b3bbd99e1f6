#pragma once
// The windowed program: the toolkit's GUI part with CorvaneApp, the dialog and the
// message boxes. Where the program is built as one executable it is linked in; elsewhere
// it is a module beside the program, loaded only when a display may be there, so a batch
// without one never pays for loading and initialising the GUI libraries.

#include <string>

namespace app {

enum class WindowedStart {
    IfDisplayOpens,  // start only when a display can be opened; otherwise do nothing
    Always,          // start anyway: without a display the toolkit reports why it cannot
};

// Returned by runWindowed when it started nothing because no display could be opened.
constexpr int noDisplay = -1;

// True when a display may be there to be opened. Cheap: loads and opens nothing.
bool displayMayBeThere();

// Whether the windowed program is there to be loaded (a separate package may leave it
// out); where it is not, `where` says where it was looked for.
bool windowedPartInstalled(std::string& where);

// Runs the whole program with the toolkit's application object (CorvaneApp, message
// boxes, the dialog) on the process's command line. Returns the process exit status, or
// noDisplay (IfDisplayOpens only). When the windowed program cannot be loaded it says so
// on standard error and returns 1.
int runWindowed(int argc, char** argv, WindowedStart start);

// The windowed program's own entry, behind runWindowed.
int windowedMain(int argc, char** argv, WindowedStart start);

// Where the windowed program is a module, the program looks this entry up in it by name:
// windowedMain with the start as an int.
extern "C" typedef int (*WindowedEntry)(int argc, char** argv, int start);
inline constexpr const char* windowedEntryName = "tavelkinWindowedMain";

}  // namespace app
