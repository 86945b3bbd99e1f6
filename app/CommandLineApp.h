#pragma once
// The part of the application object that both start-ups share: the command line, the
// two fields it fills and the batch. The toolkit's windowed application object
// (CorvaneApp, on wxApp) and the console one (on wxAppConsole) add only what dialog mode
// does.

#include <wx/app.h>
#include <wx/cmdline.h>

#include <string>
#include <vector>

#include "app/Startup.h"
#include "app/Unexpected.h"

namespace startup {

template <class ToolkitApp>
class CommandLineApp : public ToolkitApp {
public:
    void OnInitCmdLine(wxCmdLineParser& parser) override { describeCommandLine(parser); }
    // Collects the parameters; false (after the refusal box) ends the program.
    bool OnCmdLineParsed(wxCmdLineParser& parser) override {
        return collectInputFiles(parser, batchMode, inputFiles);
    }
    // The toolkit's help and error handling, with the outcome noted for the exit status
    // and the usage text of the help switch written to standard output.
    bool OnCmdLineHelp(wxCmdLineParser& parser) override { return showHelp(*this, parser); }
    bool OnCmdLineError(wxCmdLineParser& parser) override {
        return showCommandLineError(*this, parser);
    }
    // Batch mode: runs the batch and returns false, so no event loop starts. Dialog mode:
    // what startDialog() returns.
    bool OnInit() override {
        try {
            useStandardNumbers();
            if (!ToolkitApp::OnInit()) {
                return false;
            }
            if (batchMode) {
                runBatch(inputFiles);
                return false;
            }
            return startDialog();
        } catch (...) {
            // The engine has ended on the way out (config.ini written, library unloaded).
            setOutcome(Outcome::Failed);
            reportCurrentException(batchMode ? "the batch was stopped"
                                             : "the dialog could not be opened");
            return false;
        }
    }
    // An error thrown out of an event handler of the dialog: shown, and the dialog goes
    // on, since every engine operation leaves the engine usable when it fails.
    bool OnExceptionInMainLoop() override {
        reportCurrentException("the last action was stopped");
        return true;
    }
    // Anything else that escapes the toolkit's start-up or event loop ends the run as
    // failed, with the message.
    void OnUnhandledException() override {
        setOutcome(Outcome::Failed);
        reportCurrentException("the program was stopped");
    }

protected:
    // Dialog mode (no parameter). True when the toolkit is to run its event loop.
    virtual bool startDialog() = 0;

private:
    bool batchMode = false;
    std::vector<std::string> inputFiles;
};

}  // namespace startup
