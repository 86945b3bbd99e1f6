#pragma once
// The application object where no display can be opened: the same command line and batch
// on the toolkit's base library alone, so neither the toolkit's GUI part nor GTK is
// loaded. Dialog mode is not run here: it is noted (Outcome::NeedsDisplay), and the
// program hands over to the windowed program, whose toolkit reports the missing display.

#include <wx/app.h>

#include "app/CommandLineApp.h"

class ConsoleApp : public startup::CommandLineApp<wxAppConsole> {
protected:
    bool startDialog() override;
};
