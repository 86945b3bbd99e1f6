#include "app/ConsoleApp.h"

bool ConsoleApp::startDialog() {
    startup::setOutcome(startup::Outcome::NeedsDisplay);
    return false;
}
