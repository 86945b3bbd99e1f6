#include <wx/app.h>

#include "app/CorvaneApp.h"
#include "app/Display.h"
#include "app/Startup.h"
#include "app/Windowed.h"
#include "ui/ToolkitBoxes.h"

namespace app {

int windowedMain(int argc, char** argv, WindowedStart start) {
    const DisplayCheck display;
    if (start == WindowedStart::IfDisplayOpens && !display.available()) {
        return noDisplay;
    }
    if (!display.available() && reportNoDisplay()) return 1;
    // The module has start-up state of its own (on Linux it links its own copy of the
    // start-up code), so the arguments are remembered here as well.
    startup::rememberArguments(argc, argv);
    ui::useToolkitBoxes();
    const int status = wxEntry(argc, argv);
    return startup::exitStatus(status);
}

}  // namespace app
