// The window system is not X here (Windows): every query answers "nothing", and the
// tests that read the window system are skipped.

#include "XConnection.h"

XConnection::XConnection() : display_(nullptr) {}

XConnection::~XConnection() = default;

bool XConnection::windowSystemIsX() {
    return false;
}

unsigned long XConnection::shownWindowOfThisProcess() {
    return 0;
}

XConnection::Rect XConnection::placeOf(unsigned long) {
    return {};
}

XConnection::Rect XConnection::screen() {
    return {};
}

std::string XConnection::title(unsigned long) {
    return "";
}

std::string XConnection::dropUris(unsigned long, const std::string&) {
    return "no X display";
}

bool XConnection::click(int, int) {
    return false;
}
