// The start-up of the Windows program. Linked in place of DisplayGtk.cpp where a desktop
// session always has its display.

#include <windows.h>

#include <cstdio>

#include "app/Display.h"

namespace app {

namespace {

// A window program (GUI subsystem) started from cmd.exe gets no console, so the clip
// lines and the -h text would be lost. Borrowing the parent's console, when there is one,
// lets them reach the terminal that started the program. Streams that the caller
// redirected already lead somewhere and are kept.
void attachParentConsole() {
    const auto unconnected = [](DWORD which) {
        const HANDLE handle = GetStdHandle(which);
        return handle == nullptr || handle == INVALID_HANDLE_VALUE;
    };
    const bool out = unconnected(STD_OUTPUT_HANDLE);
    const bool err = unconnected(STD_ERROR_HANDLE);
    if (!out && !err) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (out) std::freopen("CONOUT$", "w", stdout);
    if (err) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

// A desktop session always has its display. The batch runs in the window program too,
// so its console is borrowed here, before the toolkit starts.
DisplayCheck::DisplayCheck() : available_(true) {
    attachParentConsole();
}

DisplayCheck::~DisplayCheck() = default;

}  // namespace app
