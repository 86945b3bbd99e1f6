#pragma once
// Whether the toolkit will be able to open a display, decided before the toolkit starts.

namespace app {

// Asks the display server whether windows can be shown, and keeps the connection that
// asked open until it goes: a server that resets when its last client leaves (a virtual
// one such as Xvfb) would otherwise be restarting just as the toolkit connects. Leaves
// the command line alone; the toolkit takes its own options out of it later.
class DisplayCheck {
public:
    DisplayCheck();
    ~DisplayCheck();
    DisplayCheck(const DisplayCheck&) = delete;
    DisplayCheck& operator=(const DisplayCheck&) = delete;

    // True when a display server answers.
    bool available() const { return available_; }

private:
    bool available_ = false;
    void* connection_ = nullptr;
};

// Says on standard error that the dialog cannot be shown for want of a display, where the
// toolkit would not say so itself; false (and nothing said) where it does.
bool reportNoDisplay();

}  // namespace app
