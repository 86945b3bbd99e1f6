// Chooses the start-up: the toolkit's application object where a display can be opened,
// otherwise the console one, which runs batches the same way and prints its messages.

#include <wx/app.h>

#include "app/CorvaneApp.h"
#include "app/Display.h"
#include "app/Startup.h"
#include "ui/MessageBox.h"

int main(int argc, char** argv) {
    if (app::openDisplay(argc, argv)) {
        const int status = wxEntry(argc, argv);
        return startup::exitStatus(status);
    }

    ui::setMessageOutput(ui::MessageOutput::StandardError);
    wxApp::SetInstance(new ConsoleApp);
    const int status = wxEntry(argc, argv);
    if (startup::outcome() == startup::Outcome::NeedsDisplay) {
        // The dialog needs the toolkit; starting it gives the toolkit's own report of the
        // missing display and a failing exit status.
        startup::setOutcome(startup::Outcome::Undecided);
        const int toolkitStatus = wxEntry(argc, argv);
        return toolkitStatus != 0 ? toolkitStatus : 1;
    }
    return startup::exitStatus(status);
}
