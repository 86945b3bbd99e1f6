#include "app/Startup.h"

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/msgout.h>
#include <wx/strconv.h>

#include <clocale>
#include <cstdio>
#include <stdexcept>

#include "engine/SettingsVocabulary.h"
#include "ui/BoxNotifier.h"
#include "ui/Compat.h"
#include "ui/MessageBox.h"

namespace startup {
namespace {

Outcome currentOutcome = Outcome::Undecided;
std::vector<std::string> rememberedArguments;

const wxCmdLineEntryDesc commandLineTable[] = {
    {wxCMD_LINE_SWITCH, "h", "help", "displays help on the command line parameters",
     wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP},
    {wxCMD_LINE_PARAM, nullptr, nullptr, "input files (*.d2v)", wxCMD_LINE_VAL_STRING,
     wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE},
    wxCMD_LINE_DESC_END,
};

}  // namespace

void describeCommandLine(wxCmdLineParser& parser) {
    parser.SetDesc(commandLineTable);
    parser.SetSwitchChars("-");
}

bool showHelp(wxAppConsole& app, wxCmdLineParser& parser) {
    wxMessageOutputStderr toStandardOutput(stdout);
    wxMessageOutput* previous = wxMessageOutput::Set(&toStandardOutput);
    const bool result = app.wxAppConsole::OnCmdLineHelp(parser);
    wxMessageOutput::Set(previous);
    setOutcome(Outcome::Succeeded);
    return result;
}

bool showCommandLineError(wxAppConsole& app, wxCmdLineParser& parser) {
    setOutcome(Outcome::Failed);
    return app.wxAppConsole::OnCmdLineError(parser);
}

void useStandardNumbers() {
    std::setlocale(LC_NUMERIC, "C");
}

void rememberArguments(int argc, char** argv) {
    rememberedArguments.assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

int firstUnconvertibleArgument() {
    for (std::size_t i = 0; i < rememberedArguments.size(); ++i) {
        // The same conversion the toolkit applies to the process's arguments.
        if (!wxConvLocal.cMB2WC(rememberedArguments[i].c_str()).data()) {
            return static_cast<int>(i + 1);
        }
    }
    return 0;
}

bool collectInputFiles(const wxCmdLineParser& parser, bool& batchMode,
                       std::vector<std::string>& inputFiles) {
    if (const int position = firstUnconvertibleArgument()) {
        ui::showMessage("Parameter " + std::to_string(position) +
                            " cannot be read as text in the current locale!",
                        "Error!", wxOK | wxICON_ERROR);
        setOutcome(Outcome::Failed);
        return false;
    }
    batchMode = parser.GetParamCount() != 0;
    for (size_t i = 0; i < parser.GetParamCount(); ++i) {
        // The toolkit made the parameters from the process's arguments with the locale's
        // conversion; the same conversion gives back the bytes the user's shell passed,
        // which is the path the file system knows (the file-name conversion would encode a
        // non-ASCII name twice under the C locale).
        const std::string parameter = std::string(parser.GetParam(i).mb_str(wxConvLocal));
        if (!vocabulary::isD2vPath(parameter)) {
            ui::showMessage("Please add *.d2v files only!", "Error!", wxOK | wxICON_ERROR);
            setOutcome(Outcome::Failed);
            return false;
        }
        inputFiles.push_back(parameter);
    }
    return true;
}

std::string clipLine(const ClipSummary& clip) {
    return clip.path + ": crop " + formatInt(clip.crop.left) + "," + formatInt(clip.crop.top) +
           "," + formatInt(clip.crop.width) + "," + formatInt(clip.crop.height) + " -> " +
           formatInt(clip.size.width) + "x" + formatInt(clip.size.height) +
           (clip.cropChosen ? " (chosen crop)" : "") + ", " + formatInt(clip.frames) + " frames, " +
           std::to_string(clip.kilobytes) + " KB";
}

void runBatch(const std::vector<std::string>& inputFiles) {
    setOutcome(processBatch(inputFiles) ? Outcome::Succeeded : Outcome::Failed);
}

bool processBatch(const std::vector<std::string>& inputFiles) {
    ui::BoxNotifier notifier;
    try {
        JobEngine engine(notifier);
        std::string processingError;
        std::string failedClip;
        bool processed = true;
        {
            std::vector<std::string> files = inputFiles;
            try {
                engine.processFiles(std::move(files), [](const ClipSummary& clip) {
                    for (const std::string& warning : clip.warnings) {
                        const std::string text = clip.path + ": warning: " + warning + "\n";
                        std::fwrite(text.data(), 1, text.size(), stderr);
                    }
                    std::fflush(stderr);
                    const std::string line = clipLine(clip) + "\n";
                    std::fwrite(line.data(), 1, line.size(), stdout);
                    std::fflush(stdout);
                });
            } catch (const ClipError& error) {
                processed = false;
                processingError = error.what();
                failedClip = error.clipPath();
            } catch (const std::runtime_error& error) {
                processed = false;
                processingError = error.what();
            }
        }
        if (!processed) {
            // The engine ends before the box so config.ini is written and the library
            // unloaded even when the user leaves the box open; an error while ending is
            // shown after the one that ended the batch.
            std::string closingError;
            try {
                engine.close();
            } catch (const std::runtime_error& error) {
                closingError = error.what();
            }
            if (!failedClip.empty() && ui::messageOutput() == ui::MessageOutput::StandardError) {
                // Without a box, the printed message alone would not say which clip of
                // the batch it is about.
                const std::string line = failedClip + ": failed\n";
                std::fwrite(line.data(), 1, line.size(), stderr);
                std::fflush(stderr);
            }
            ui::showError(processingError);
            if (!closingError.empty()) {
                ui::showError(closingError);
            }
            return false;
        }
        engine.close();
        return true;
    } catch (const std::runtime_error& error) {
        ui::showError(error.what());
        return false;
    }
}

void setOutcome(Outcome outcome) {
    currentOutcome = outcome;
}

Outcome outcome() {
    return currentOutcome;
}

int exitStatus(int toolkitStatus) {
    switch (currentOutcome) {
        case Outcome::Succeeded:
            return 0;
        case Outcome::Failed:
            return 1;
        default:
            return toolkitStatus;
    }
}

}  // namespace startup
