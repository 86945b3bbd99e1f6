/*
 * Turns dialog mode without a display into a noted outcome and a usage text that outlives the
 * application object.
 */
#include "app/ConsoleApp.h"

#include <wx/cmdline.h>

namespace {
std::string usageText;
}

const std::string& ConsoleApp::usage() {
    return usageText;
}

bool ConsoleApp::startDialog() {
    startup::setOutcome(startup::Outcome::NeedsDisplay);
    wxCmdLineParser parser;
    startup::describeCommandLine(parser);
    parser.SetLogo(wxString());
    usageText = parser.GetUsageString().utf8_str().data();
    return false;
}
