#pragma once
// The application object: reads the command line and runs the batch (at least one
// .d2v path) or shows the dialog (none).

#include <wx/app.h>
#include <wx/cmdline.h>

#include <string>
#include <vector>

class CorvaneApp : public wxApp {
public:
    ~CorvaneApp() override;

    void OnInitCmdLine(wxCmdLineParser& parser) override;
    // Collects the parameters; false (after the refusal box) ends the program.
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    // The toolkit's help and error handling, with the outcome noted for the exit status
    // and the usage text of the help switch written to standard output.
    bool OnCmdLineHelp(wxCmdLineParser& parser) override;
    bool OnCmdLineError(wxCmdLineParser& parser) override;
    // Batch mode: runs the batch and returns false, so no event loop starts.
    // Dialog mode: shows MainDialog and returns true; false when it cannot be built.
    bool OnInit() override;

private:
    bool batchMode = false;
    std::vector<std::string> inputFiles;
};

// The same command line and batch where no display can be opened. Dialog mode is not
// run here: it is noted, and the program hands over to the toolkit, which reports that
// it has no display.
class ConsoleApp : public wxAppConsole {
public:
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    bool OnCmdLineHelp(wxCmdLineParser& parser) override;
    bool OnCmdLineError(wxCmdLineParser& parser) override;
    bool OnInit() override;

private:
    bool batchMode = false;
    std::vector<std::string> inputFiles;
};

wxDECLARE_APP(CorvaneApp);
