/*
 * Looks at and drives windows through a separate Xlib connection, the way another X client would.
 * A caller gets a window id from shownWindowOfThisProcess and passes it to placeOf, title or
 * dropUris, while click works on screen coordinates alone. The methods share just display_, which
 * stays null when no display could be opened; those that need it then return early with an empty,
 * false or error result. Properties are read through readProperty, and dropUris plays the source
 * side of an XDND drag with its own small event loop.
 */
#include "XConnection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Hands the property's data, item count and item size to `use` when it is set.
template <typename Use>
void readProperty(Display* display, Window window, const char* name, Use use) {
    // The length of 256 counts 32-bit units, so at most 1024 bytes of a property arrive and a
    // longer one is cut. A property that is not set leaves data null and `use` is not called. One
    // that is set but empty still calls it with zero items, so callers check the count. The buffer
    // is freed right after `use`, which must copy what it wants to keep.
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

// Constant, so it holds even when no display could be opened.
bool XConnection::windowSystemIsX() {
    return true;
}

XConnection::~XConnection() {
    // XCloseDisplay must not be given a null display, which is what a failed XOpenDisplay leaves
    // here.
    if (display_) XCloseDisplay(display_);
}

// Walks the direct children of the root window and compares each one's _NET_WM_PID with this
// process. A window nested inside another client's frame is therefore not found.
unsigned long XConnection::shownWindowOfThisProcess() {
    if (!display_) return 0;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    unsigned long found = 0;
    int matches = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            // A window at x = -100 with width 100 ends at 0 and is skipped; at x = -99 one column
            // is still visible and it counts.
            XWindowAttributes attributes;
            // The toolkit keeps helper windows of its own mapped off the screen (for
            // drag and drop, for example); they are not what the user sees.
            if (!XGetWindowAttributes(display_, children[i], &attributes) ||
                attributes.map_state != IsViewable || attributes.x + attributes.width <= 0 ||
                attributes.y + attributes.height <= 0) {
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
    // Two or more matches give 0 just as none does, so a caller never gets an arbitrary one of
    // several windows.
    return matches == 1 ? found : 0;
}

XConnection::Rect XConnection::placeOf(unsigned long window) {
    Rect place;
    XWindowAttributes attributes;
    if (!display_ || !XGetWindowAttributes(display_, window, &attributes)) return place;
    // The x and y in the attributes are relative to the parent window, so the window's own origin
    // is translated to root coordinates instead.
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &place.x, &place.y,
                          &child);
    place.width = attributes.width;
    place.height = attributes.height;
    return place;
}

XConnection::Rect XConnection::screen() {
    Rect whole;
    if (!display_) return whole;
    whole.width = DisplayWidth(display_, DefaultScreen(display_));
    whole.height = DisplayHeight(display_, DefaultScreen(display_));
    return whole;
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

// Drops uriList on the middle of the window and returns an empty string on success, otherwise the
// reason it failed. It blocks for up to about five seconds, so the target's event loop has to run
// in another thread or process meanwhile.
std::string XConnection::dropUris(unsigned long window, const std::string& uriList) {
    if (!display_) return "no display";
    Display* const display = display_;
    const auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
    const Atom uriType = atom("text/uri-list");
    const Atom selection = atom("XdndSelection");

    // Stays 0 when the window has no XdndAware property, which the check below turns into an
    // error. Versions above 5 are lowered to 5, the highest spoken here.
    long version = 0;
    readProperty(display, window, "XdndAware", [&](unsigned char* data, unsigned long items, int) {
        if (items >= 1) version = *reinterpret_cast<long*>(data);
    });
    if (version < 3) return "the window takes no drops (XdndAware " + std::to_string(version) + ")";
    if (version > 5) version = 5;

    const Window root = DefaultRootWindow(display);
    // Never mapped: it exists to own the selection and to be the address the target replies to.
    // Ownership is taken before the first message, since the target may ask for the data as soon
    // as it hears of the drag.
    const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, selection, source, CurrentTime);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    // The middle of the window in root coordinates: a 400 by 300 window at 100, 50 gives 300, 200.
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, root, attributes.width / 2, attributes.height / 2, &x,
                          &y, &child);

    const auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
        XEvent event;
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = window;
        event.xclient.message_type = atom(type);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(source);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    };
    // The version sits in the top byte, so 5 becomes 0x05000000. The lowest bit stays 0, which
    // says that the offered types all fit in this message.
    send("XdndEnter", version << 24, static_cast<long>(uriType), 0, 0);
    // Packs x into the upper and y into the lower 16 bits: 300, 200 becomes 19661000.
    send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, CurrentTime,
         static_cast<long>(atom("XdndActionCopy")));

    std::string outcome = "no answer from the window within five seconds";
    bool dropped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // XNextEvent would block without limit on an empty queue, so polling keeps the deadline in
        // force.
        if (!XPending(display)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionRequest) {
            // The target asks for the data of the drop.
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent reply;
            std::memset(&reply, 0, sizeof reply);
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            // None tells the requestor that the conversion was refused, and it stays so for any
            // target but text/uri-list.
            reply.xselection.property = None;
            if (request.target == uriType) {
                // Older clients may leave the property None; by convention the target atom then
                // names it.
                const Atom property = request.property != None ? request.property : request.target;
                XChangeProperty(display, request.requestor, property, uriType, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(uriList.data()),
                                static_cast<int>(uriList.size()));
                reply.xselection.property = property;
            }
            XSendEvent(display, request.requestor, False, NoEventMask, &reply);
            XFlush(display);
        } else if (event.type == ClientMessage) {
            const XClientMessageEvent& message = event.xclient;
            // Once the drop is sent, further status messages are ignored, so it is not sent twice.
            // Bit 0 of l[1] says whether the target would accept.
            if (message.message_type == atom("XdndStatus") && !dropped) {
                if ((message.data.l[1] & 1) == 0) {
                    // As the pointer of a real drag, move on the spot until the window
                    // accepts (a toolkit may still be placing its widgets) or time is up.
                    outcome = "the window refused the drop";
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, CurrentTime,
                         static_cast<long>(atom("XdndActionCopy")));
                    continue;
                }
                send("XdndDrop", 0, CurrentTime, 0, 0);
                dropped = true;
            } else if (message.message_type == atom("XdndFinished")) {
                outcome.clear();
                break;
            }
        }
    }
    if (!outcome.empty()) send("XdndLeave", 0, 0, 0, 0);
    // Destroying the owner window also gives up the XdndSelection ownership.
    XDestroyWindow(display, source);
    XFlush(display);
    return outcome;
}

bool XConnection::click(int x, int y) {
    if (!display_) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) return false;
    // Screen -1 means the one the pointer is on, and CurrentTime is 0, here a delay of none. The
    // motion comes first so that the press lands at x, y.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    // Waits until the server has processed the fake events, not until the window under the pointer
    // has reacted to them.
    XSync(display_, False);
    return true;
}
