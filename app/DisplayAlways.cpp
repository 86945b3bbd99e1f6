// The start-up of the Windows program. Linked in place of DisplayGtk.cpp.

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

// A desktop session has its display; a session without one (a service, Wine without its
// X server) cannot create a window, and the toolkit would stop at an assertion with no
// word. A hidden window made and destroyed at once tells. The batch runs in the window
// program too, so its console is borrowed here, before the toolkit starts.
DisplayCheck::DisplayCheck() {
    attachParentConsole();
    const HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    available_ = window != nullptr;
    if (window) DestroyWindow(window);
}

bool reportNoDisplay() {
    std::fputs("tavelkin: the dialog needs a display, and none can be opened here\n", stderr);
    std::fflush(stderr);
    return true;
}

DisplayCheck::~DisplayCheck() = default;

}  // namespace app
