#include "XConnection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

namespace {

// Hands the property's data, item count and item size to `use` when it is set.
template <typename Use>
void readProperty(Display* display, Window window, const char* name, Use use) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 256, False,
                           AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
        data) {
        use(data, items, format);
        XFree(data);
    }
}

}  // namespace

XConnection::XConnection() : display_(XOpenDisplay(nullptr)) {}

XConnection::~XConnection() {
    if (display_) XCloseDisplay(display_);
}

unsigned long XConnection::shownWindowOfThisProcess() {
    if (!display_) return 0;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    unsigned long found = 0;
    int matches = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display_, children[i], &attributes) ||
                attributes.map_state != IsViewable) {
                continue;
            }
            unsigned long pid = 0;
            readProperty(display_, children[i], "_NET_WM_PID",
                         [&](unsigned char* data, unsigned long items, int format) {
                             // Format 32 items come as longs in Xlib's buffer.
                             if (items == 1 && format == 32) {
                                 pid = *reinterpret_cast<unsigned long*>(data);
                             }
                         });
            if (pid == static_cast<unsigned long>(getpid())) {
                found = children[i];
                ++matches;
            }
        }
        if (children) XFree(children);
    }
    return matches == 1 ? found : 0;
}

std::string XConnection::title(unsigned long window) {
    std::string text;
    if (!display_) return text;
    readProperty(display_, window, "_NET_WM_NAME",
                 [&](unsigned char* data, unsigned long items, int) {
                     text.assign(reinterpret_cast<const char*>(data), items);
                 });
    return text;
}
