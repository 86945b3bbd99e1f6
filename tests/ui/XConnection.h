#pragma once
// A connection of its own to the X display, to read what reaches the window system (from
// another thread while the toolkit's thread is busy, if need be). Kept apart from the
// tests because Xlib's macros (None, Success, Status) collide with GoogleTest's names.

#include <string>

struct _XDisplay;

class XConnection {
public:
    // Opens the display named by DISPLAY; every query answers "nothing" when that fails.
    XConnection();
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // False where the window system is not X (the Windows build, whose implementation
    // answers "nothing" to every query): the tests that read it are skipped there.
    static bool windowSystemIsX();

    // The one shown top-level window of this process; 0 when there is none or several.
    unsigned long shownWindowOfThisProcess();

    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };
    // The window's place on the screen, and the screen's size (x and y 0).
    Rect placeOf(unsigned long window);
    Rect screen();

    // The window's title as a window manager reads it (_NET_WM_NAME); "" when unset.
    std::string title(unsigned long window);

    // Drops `uriList` (text/uri-list: "file://..." lines, each ended by CR LF) on the
    // centre of the top-level `window`, as a file manager does: the drag-and-drop
    // protocol's enter, position and drop messages, the data on request. Returns "" once
    // the target has finished the drop, otherwise what went wrong. Gives up after five
    // seconds; the window's toolkit must be running its events meanwhile (on another
    // thread than this one).
    std::string dropUris(unsigned long window, const std::string& uriList);

    // A click of the first mouse button at (x, y) on the screen, made by the X server as
    // if the user had clicked there (the test extension); false when it cannot be made.
    bool click(int x, int y);

private:
    _XDisplay* display_;
};
