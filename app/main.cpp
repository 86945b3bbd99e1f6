// Chooses the start-up: the windowed program where a display can be opened, otherwise the
// console one, which runs batches the same way and prints its messages.

#include <wx/app.h>

#include "app/ConsoleApp.h"
#include "app/Startup.h"
#include "app/Unexpected.h"
#include "app/Windowed.h"
#include "platform/FileLock.h"
#include "ui/MessageBox.h"

namespace {

int run(int argc, char** argv) {
    startup::rememberArguments(argc, argv);
    // `tavelkin *.d2v | head -1`: the lines nobody reads any more must not end the batch
    // before its jobs are written.
    platform::ignoreBrokenPipe();
    // `ulimit -f`: a write past the limit fails as "File too large" and the writer cleans
    // up, instead of a signal ending the batch with a temporary file left.
    platform::ignoreFileSizeLimit();
    if (app::displayMayBeThere()) {
        const int status = app::runWindowed(argc, argv, app::WindowedStart::IfDisplayOpens);
        if (status != app::noDisplay) {
            return status;
        }
    }

    ui::setMessageOutput(ui::MessageOutput::StandardError);
    wxAppConsole::SetInstance(new ConsoleApp);
    const int status = wxEntry(argc, argv);
    if (startup::outcome() == startup::Outcome::NeedsDisplay) {
        // The dialog needs the toolkit; starting it gives the toolkit's own report of the
        // missing display and a failing exit status.
        startup::setOutcome(startup::Outcome::Undecided);
        const int toolkitStatus = app::runWindowed(argc, argv, app::WindowedStart::Always);
        return toolkitStatus != 0 ? toolkitStatus : 1;
    }
    return startup::exitStatus(status);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (...) {
        // Before the toolkit is up, or after it is gone: only standard error is left.
        startup::reportCurrentException("the program could not start");
        return 1;
    }
}
