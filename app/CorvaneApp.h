#pragma once
// The application object of the windowed program: reads the command line and runs the
// batch (at least one .d2v path) or shows the dialog (none).

#include <wx/app.h>

#include "app/CommandLineApp.h"

class CorvaneApp : public startup::CommandLineApp<wxApp> {
public:
    ~CorvaneApp() override;

protected:
    // Shows MainDialog and returns true; false (after the error box) when it cannot be
    // built.
    bool startDialog() override;
};

wxDECLARE_APP(CorvaneApp);
