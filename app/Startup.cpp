#include "app/Startup.h"

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/msgout.h>
#include <wx/strconv.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "engine/settings/SettingsVocabulary.h"
#include "platform/Paths.h"
#include "tavelkin/Version.h"
#include "ui/BoxNotifier.h"
#include "ui/MessageBox.h"
#include "ui/WxText.h"

namespace startup {
namespace {

Outcome currentOutcome = Outcome::Undecided;
std::vector<std::string> rememberedArguments;
BatchOptions chosenOptions;

// Why standard output failed other than by its reader leaving, empty while it has not.
std::string standardOutputFailure;

// Writes `text` to standard output while it can: once a write fails the lines are
// dropped, and the batch still finishes its jobs. A reader that has left (a closed pipe)
// is no failure; any other (a log file on a full disk) fails the batch at its end.
void printLine(const std::string& text) {
    static bool open = true;
    if (!open) return;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        open = false;
        if (errno != EPIPE) standardOutputFailure = std::strerror(errno);
    }
}

void printError(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// "12 clips: 10 written (3 with warnings), 1 failed, 1 not processed", then the clips
// not processed, one per line.
void printClosingLine(const BatchOutcome& outcome) {
    std::string line =
        std::to_string(outcome.clips) + " clips: " + std::to_string(outcome.written) + " written";
    if (outcome.withWarnings > 0) {
        line += " (" + std::to_string(outcome.withWarnings) + " with warnings)";
    }
    line += ", " + std::to_string(outcome.failed.size()) + " failed, " +
            std::to_string(outcome.notProcessed.size()) + " not processed\n";
    for (const std::string& path : outcome.notProcessed) line += path + ": not processed\n";
    printError(line);
}

const wxCmdLineEntryDesc commandLineTable[] = {
    {wxCMD_LINE_SWITCH, "h", "help", "displays help on the command line parameters",
     wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP},
    {wxCMD_LINE_SWITCH, nullptr, "version", "prints the program's version", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "k", "keep-going",
     "a clip that fails is reported and the batch goes on with the next", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, nullptr, "replace",
     "jobs already in VirtualDub.jobs for a clip's script are replaced by its new ones",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, nullptr, "consensus",
     "a clip whose crop differs from the one the batch's clips share takes that crop",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, nullptr, "lock-timeout",
     "seconds to wait for another program's lock on VirtualDub.jobs before the batch fails",
     wxCMD_LINE_VAL_NUMBER, 0},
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
    // Where the system made the 8-bit arguments from wide ones, a character the code page
    // lacks is a question mark in them already.
    if (const int outside = platform::firstArgumentOutsideCodePage()) return outside;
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
    if (parser.Found("version")) {
        // Like the help, the version needs neither the engine nor the dialog.
        std::fputs("tavelkin " TAVELKIN_VERSION "\n", stdout);
        std::fflush(stdout);
        setOutcome(Outcome::Succeeded);
        return false;
    }
    if (const int position = firstUnconvertibleArgument()) {
        ui::showMessage("Parameter " + std::to_string(position) +
                            " cannot be read as text in the current locale!",
                        "Error!", wxOK | wxICON_ERROR);
        setOutcome(Outcome::Failed);
        return false;
    }
    batchMode = parser.GetParamCount() != 0;
    chosenOptions.keepGoing = parser.Found("k");
    chosenOptions.replaceQueued = parser.Found("replace");
    chosenOptions.consensusCrop = parser.Found("consensus");
    long lockTimeout = 0;
    if (parser.Found("lock-timeout", &lockTimeout)) {
        if (lockTimeout < 0) {
            ui::showMessage("--lock-timeout takes a number of seconds, 0 or more!", "Error!",
                            wxOK | wxICON_ERROR);
            setOutcome(Outcome::Failed);
            return false;
        }
        chosenOptions.lockTimeout = std::chrono::seconds(lockTimeout);
    }
    for (size_t i = 0; i < parser.GetParamCount(); ++i) {
        // The toolkit made the parameters from the process's arguments with the locale's
        // conversion; the same conversion gives back the bytes the user's shell passed,
        // which is the path the file system knows (the file-name conversion would encode a
        // non-ASCII name twice under the C locale).
        const std::string parameter = std::string(parser.GetParam(i).mb_str(wxConvLocal));
        // Where the toolkit had the parameter as wide text (Windows), a character the
        // system's 8-bit code page lacks would come out as a question mark: the path
        // would name another file, or none.
        if (wxString(parameter.data(), wxConvLocal, parameter.size()) != parser.GetParam(i)) {
            ui::showMessage("Parameter " + std::to_string(i + 1) +
                                " cannot be read as text in the current locale!",
                            "Error!", wxOK | wxICON_ERROR);
            setOutcome(Outcome::Failed);
            return false;
        }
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
           (clip.cropChosen ? " (chosen crop)" : "") + (clip.batchCrop ? " (batch crop)" : "") +
           ", " + formatInt(clip.frames) + " frames, " + std::to_string(clip.kilobytes) + " KB" +
           (clip.source.empty() ? "" : ", " + clip.source);
}

void runBatch(const std::vector<std::string>& inputFiles) {
    setOutcome(processBatch(inputFiles, chosenOptions) ? Outcome::Succeeded : Outcome::Failed);
}

bool processBatch(const std::vector<std::string>& inputFiles, const BatchOptions& options) {
    ui::BoxNotifier notifier;
    BatchOutcome outcome;
    outcome.clips = inputFiles.size();
    outcome.notProcessed = inputFiles;
    bool processed = true;
    try {
        JobEngine engine(notifier);
        std::string processingError;
        std::string failedClip;
        {
            std::vector<std::string> files = inputFiles;
            try {
                engine.processFiles(
                    std::move(files), options, outcome,
                    [](const ClipSummary& clip) {
                        std::string warnings;
                        for (const std::string& warning : clip.warnings) {
                            warnings += clip.path + ": warning: " + warning + "\n";
                        }
                        if (!warnings.empty()) printError(warnings);
                        printLine(clipLine(clip) + "\n");
                    },
                    [](const ClipFailure& failure) {
                        printError(failure.path + ": failed (" + failure.message + ")\n");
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
                printError(failedClip + ": failed\n");
            }
            ui::showError(processingError);
            if (!closingError.empty()) {
                ui::showError(closingError);
            }
        } else {
            engine.close();
        }
    } catch (const std::runtime_error& error) {
        ui::showError(error.what());
        processed = false;
    }
    // What only the whole batch can say comes after the clips' lines, which come as their
    // jobs reach the disk.
    std::string batchWarnings;
    for (const ClipWarning& warning : outcome.batchWarnings) {
        batchWarnings += warning.path + ": warning: " + warning.message + "\n";
    }
    if (!batchWarnings.empty()) printError(batchWarnings);
    // A template VirtualDub would not run as written is said once, whatever became of the
    // clips.
    std::string templateWarnings;
    for (const std::string& warning : outcome.templateWarnings) {
        templateWarnings += "warning: " + warning + "\n";
    }
    if (!templateWarnings.empty()) printError(templateWarnings);
    if (outcome.clips > 1) printClosingLine(outcome);
    if (!standardOutputFailure.empty()) {
        printError("cannot write the standard output: " + standardOutputFailure + "\n");
        processed = false;
    }
    return processed && outcome.succeeded();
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
