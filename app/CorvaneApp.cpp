#include "app/CorvaneApp.h"

#include <wx/msgout.h>

#include <clocale>
#include <cstdio>
#include <stdexcept>

#include "app/Startup.h"
#include "ui/MainDialog.h"
#include "ui/MessageBox.h"
#include "ui/ProgramResources.h"

namespace {

// Numbers in config.ini, scripts and fields are written and read with "." as the decimal
// point, whatever the user's locale; the toolkit's start-up adopts the locale, so its
// numeric part is put back.
void useStandardNumbers() {
    std::setlocale(LC_NUMERIC, "C");
}

bool showHelp(wxAppConsole& app, wxCmdLineParser& parser) {
    // The usage text asked for is the program's output, not a complaint.
    wxMessageOutputStderr toStandardOutput(stdout);
    wxMessageOutput* previous = wxMessageOutput::Set(&toStandardOutput);
    const bool result = app.wxAppConsole::OnCmdLineHelp(parser);
    wxMessageOutput::Set(previous);
    startup::setOutcome(startup::Outcome::Succeeded);
    return result;
}

bool showCommandLineError(wxAppConsole& app, wxCmdLineParser& parser) {
    startup::setOutcome(startup::Outcome::Failed);
    return app.wxAppConsole::OnCmdLineError(parser);
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(CorvaneApp);

CorvaneApp::~CorvaneApp() = default;

void CorvaneApp::OnInitCmdLine(wxCmdLineParser& parser) {
    startup::describeCommandLine(parser);
}

bool CorvaneApp::OnCmdLineParsed(wxCmdLineParser& parser) {
    return startup::collectInputFiles(parser, batchMode, inputFiles);
}

bool CorvaneApp::OnCmdLineHelp(wxCmdLineParser& parser) {
    return showHelp(*this, parser);
}

bool CorvaneApp::OnCmdLineError(wxCmdLineParser& parser) {
    return showCommandLineError(*this, parser);
}

bool CorvaneApp::OnInit() {
    useStandardNumbers();
    if (!wxApp::OnInit()) {
        return false;
    }
    if (batchMode) {
        startup::runBatch(inputFiles);
        return false;
    }

    MainDialog* dialog = nullptr;
    try {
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

void ConsoleApp::OnInitCmdLine(wxCmdLineParser& parser) {
    startup::describeCommandLine(parser);
}

bool ConsoleApp::OnCmdLineParsed(wxCmdLineParser& parser) {
    return startup::collectInputFiles(parser, batchMode, inputFiles);
}

bool ConsoleApp::OnCmdLineHelp(wxCmdLineParser& parser) {
    return showHelp(*this, parser);
}

bool ConsoleApp::OnCmdLineError(wxCmdLineParser& parser) {
    return showCommandLineError(*this, parser);
}

bool ConsoleApp::OnInit() {
    useStandardNumbers();
    if (!wxAppConsole::OnInit()) {
        return false;
    }
    if (!batchMode) {
        startup::setOutcome(startup::Outcome::NeedsDisplay);
        return false;
    }
    startup::runBatch(inputFiles);
    return false;
}
