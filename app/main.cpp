// Chooses the start-up: the windowed program where a display can be opened, otherwise the
// console one, which runs batches the same way and prints its messages.

#include <wx/app.h>

#include <cstdio>
#include <string>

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
    // Without the window part (a machine that has only the program's package) batches
    // run all the same, on the console.
    std::string missingPart;
    const bool windowed = app::windowedPartInstalled(missingPart);
    if (windowed && app::displayMayBeThere()) {
        const int status = app::runWindowed(argc, argv, app::WindowedStart::IfDisplayOpens);
        if (status != app::noDisplay) {
            return status;
        }
    }

    ui::setMessageOutput(ui::MessageOutput::StandardError);
    wxAppConsole::SetInstance(new ConsoleApp);
    const int status = wxEntry(argc, argv);
    if (startup::outcome() == startup::Outcome::NeedsDisplay) {
        // The dialog cannot open here: say why, and how to run a batch instead.
        if (!windowed) {
            std::fprintf(stderr,
                         "tavelkin: the dialog is in the package tavelkin-gui, which is not "
                         "installed (%s is missing); give .d2v files to run a batch\n",
                         missingPart.c_str());
        } else {
            std::fprintf(stderr,
                         "tavelkin: the dialog needs a display, and none can be opened here; "
                         "give .d2v files to run a batch\n");
        }
        std::fputs(ConsoleApp::usage().c_str(), stderr);
        return 2;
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
