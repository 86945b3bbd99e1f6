/*
 * Builds and shows the dialog, or reports why it could not be built and notes the run as failed.
 */
#include "app/CorvaneApp.h"

#include <stdexcept>

#include "app/Startup.h"
#include "ui/MainDialog.h"
#include "ui/MessageBox.h"
#include "ui/ProgramResources.h"

wxIMPLEMENT_APP_NO_MAIN(CorvaneApp);

CorvaneApp::~CorvaneApp() = default;

bool CorvaneApp::startDialog() {
    MainDialog* dialog = nullptr;
    try {
        // Anything but a runtime_error goes on to the catch-all in OnInit.
        dialog = new MainDialog(nullptr);
    } catch (const std::runtime_error& error) {
        ui::showError(error.what());
        startup::setOutcome(startup::Outcome::Failed);
        return false;
    }
    dialog->SetIcon(ui::programIcon());
    dialog->Show(true);
    return true;
}
