#pragma once
// The command-line logic and the batch run, shared by the program's two start-ups: the
// toolkit's application object where a display is at hand, and a console application
// object where none can be opened (batch mode then runs the same way, printing its
// messages on standard error). Everything here needs the toolkit's base library only.

#include <string>
#include <vector>

#include "engine/JobEngine.h"

class wxAppConsole;
class wxCmdLineParser;

namespace startup {

// Gives the parser the program's table (help switch, -k/--keep-going, --replace, any
// number of file parameters)
// and "-" as the only switch character, so a parameter starting with "/" is a file.
void describeCommandLine(wxCmdLineParser& parser);

// Keeps the process's arguments as the system passed them (call it first in main). The
// toolkit drops, with no more than a warning, every argument it cannot convert to text
// in the current locale (a Latin-1 file name under a UTF-8 locale, say); kept here, they
// can be refused instead of silently skipped.
void rememberArguments(int argc, char** argv);
// The position (1 for the first argument after the program) of the first remembered
// argument that the toolkit's locale conversion cannot take, 0 when there is none.
int firstUnconvertibleArgument();

// Refuses the whole command line when an argument could not be converted (see above):
// shows "Parameter <n> cannot be read as text in the current locale!" / "Error!", notes
// the run as failed and returns false, so nothing is processed and no dialog opens.
// Otherwise sets `batchMode` when there is at least one parameter, then accepts the parameters in
// order into `inputFiles` while each ends in ".d2v" (any letter case). At the first other
// parameter shows "Please add *.d2v files only!" / "Error!", notes the run as failed and
// returns false: nothing is processed then, not even the parameters accepted before it.
// The switches -k/--keep-going and --replace are noted for runBatch.
// Before all that, --version prints "tavelkin <version>" on standard output, notes the
// run as succeeded and returns false.
bool collectInputFiles(const wxCmdLineParser& parser, bool& batchMode,
                       std::vector<std::string>& inputFiles);

// The toolkit's own help (the usage text, written to standard output because it was asked
// for) and command-line error handling of `app`, with the outcome noted for the exit status.
bool showHelp(wxAppConsole& app, wxCmdLineParser& parser);
bool showCommandLineError(wxAppConsole& app, wxCmdLineParser& parser);

// Numbers in config.ini, scripts and fields are written and read with "." as the decimal
// point, whatever the user's locale: puts the numeric part of the locale back to "C",
// after the toolkit's start-up adopted the user's.
void useStandardNumbers();

// Runs the batch: constructs the engine (reads config.ini, loads the frame source
// library), processes a copy of `inputFiles`, printing one line per clip on standard
// output once its script and jobs are on the disk (after its warnings, "<path>: warning:
// <text>", on standard error), and ends the engine (writes config.ini) whether the
// processing succeeded or not. A closed standard output ends the printing, not the
// batch. Each engine error is shown in the error box after the engine has ended; without
// a display "<path>: failed" on standard error comes first when the error concerns one
// clip. With keepGoing a failing clip prints "<path>: failed (<message>)" on standard
// error and the batch goes on. A batch of more than one clip ends with the closing line
// on standard error ("3 clips: 1 written (1 with warnings), 1 failed, 1 not processed")
// and a line "<path>: not processed" for each clip never reached. Returns true when every
// clip was written.
bool processBatch(const std::vector<std::string>& inputFiles,
                  const BatchOptions& options = BatchOptions{});
// processBatch with the options of the command line, its result noted as the run's
// outcome.
void runBatch(const std::vector<std::string>& inputFiles);

// The line printed for a finished clip:
// "<path>: crop <left>,<top>,<width>,<height> -> <width>x<height>, <frames> frames, <kb> KB".
std::string clipLine(const ClipSummary& clip);

// What the run came to, for the process's exit status.
enum class Outcome {
    Undecided,     // dialog mode, or the toolkit ended the start-up itself
    Succeeded,     // help shown, or the batch succeeded
    Failed,        // refused or malformed command line, failed batch, dialog not built
    NeedsDisplay,  // dialog mode was chosen where no display could be opened
};
void setOutcome(Outcome outcome);
Outcome outcome();

// The exit status of a run whose toolkit entry returned `toolkitStatus`: 0 on success,
// 1 on failure, the toolkit's own status otherwise.
int exitStatus(int toolkitStatus);

}  // namespace startup
