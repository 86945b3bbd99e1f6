#pragma once
// The application object where no display can be opened: the same command line and batch
// on the toolkit's base library alone, so neither the toolkit's GUI part nor GTK is
// loaded. Dialog mode is not run here: it is noted (Outcome::NeedsDisplay), and the
// program says what it lacks and prints the usage.

#include <wx/app.h>

#include <string>

#include "app/CommandLineApp.h"

class ConsoleApp : public startup::CommandLineApp<wxAppConsole> {
public:
    // The usage text of the command line, as the help switch prints it; kept from the
    // start-up, made when dialog mode was chosen.
    static const std::string& usage();

protected:
    bool startDialog() override;
};
