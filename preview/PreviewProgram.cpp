#include "preview/PreviewProgram.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "cmdline/Arguments.h"
#include "d2v/D2vProject.h"
#include "engine/ClipAnalysis.h"
#include "engine/core/ClipNames.h"
#include "engine/core/FailureCauses.h"
#include "engine/settings/ClipChoices.h"
#include "engine/settings/SettingsChecks.h"
#include "platform/AtomicFile.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"
#include "preview/ContactSheet.h"
#include "tavelkin/Version.h"

namespace preview {
namespace {

const char usage[] =
    "usage: tavelkin-preview [-o OUT.png] CLIP.d2v\n"
    "       tavelkin-preview [-o OUT.png] [CHOICES] CLIP.d2v\n"
    "Writes a PNG contact sheet of the clip's 15 sampled frames with the black bars found in\n"
    "each shaded, the crop drawn as a rectangle, and the clip's figures and warnings. Without\n"
    "-o the picture is <clip>.preview.png beside the clip. Settings come from config.ini in\n"
    "the working directory, as for the batch.\n"
    "CHOICES are kept for this clip alone in <clip>.tavelkin.ini beside it, where the batch\n"
    "and the dialog find them too; the picture then shows the clip with them:\n"
    "  --crop L,T,W,H  the picture area in source pixels (even figures, inside the frame)\n"
    "  --accept        keep the suggested crop (nothing is chosen when there is none)\n"
    "  --aspect A      the display aspect: 16:9, 4:3, 1:1, W:H, a number, or auto (the\n"
    "                  clip's own Aspect_Ratio flag)\n"
    "  --width N       the output width in pixels, or original\n"
    "  --field-handling H  what the script does with the fields: as-coded, auto (after\n"
    "                  the source type found), film, video-tff, video-bff or progressive\n"
    "  --reset         forget the clip's choices (before any others given)\n";

// False when the text could not be written, with errno saying why.
bool print(std::FILE* stream, const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && written;
}

class PrintingNotifier : public Notifier {
public:
    explicit PrintingNotifier(std::FILE* err) : err_(err) {}
    void information(const std::string& message, const std::string& caption) override {
        print(err_, caption + ": " + message + "\n");
    }

private:
    std::FILE* err_;
};

// The preview only reads the settings: the engine ends without writing config.ini.
struct ReadOnlyEngine {
    explicit ReadOnlyEngine(std::unique_ptr<JobEngine> e) : engine(std::move(e)) {}
    ~ReadOnlyEngine() { engine->closeWithoutSaving(); }
    ReadOnlyEngine(const ReadOnlyEngine&) = delete;
    ReadOnlyEngine& operator=(const ReadOnlyEngine&) = delete;
    std::unique_ptr<JobEngine> engine;
};

// The source files the clip's .d2v lists, as the frame source finds them; none when the
// file cannot be read as a project (opening the clip then reports why).
std::vector<std::string> sourceFilesOf(const std::string& clip) {
    std::string text;
    std::string error;
    if (platform::readWholeFile(clip, text, error) != platform::ReadOutcome::Read) return {};
    std::vector<std::string> sources;
    try {
        for (const std::string& written : d2v::parseProject(text).files) {
            sources.push_back(d2v::resolveSourcePath(written, clip));
        }
    } catch (const std::exception&) {
        return {};
    }
    return sources;
}

bool holdsPngSignature(const std::string& path) {
    static const char signature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    std::ifstream in(path, std::ios::binary);
    char head[8];
    return in.read(head, sizeof head) && std::equal(head, head + 8, signature);
}

// Why the picture must not be written to `output`, or an empty string. The picture never
// takes the place of what it is made from, whatever name leads there, nor of a file that
// holds anything but an earlier picture.
std::string outputRefusal(const std::string& output, const std::string& clip) {
    if (platform::sameFile(output, clip))
        return "the picture " + output + " would replace the clip";
    for (const std::string& source : sourceFilesOf(clip)) {
        if (platform::sameFile(output, source)) {
            return "the picture " + output + " would replace the clip's source file " + source;
        }
    }
    if (platform::isRegularFile(output) && !holdsPngSignature(output)) {
        return "the picture " + output + " would replace a file that is not a PNG picture";
    }
    return {};
}

// The choices given on the command line, each checked as it is read.
struct ChoiceOptions {
    std::optional<CropRect> crop;
    std::optional<AspectChoice> aspect;
    std::optional<int32_t> width;
    std::optional<FieldHandling> fieldHandling;
    bool accept = false;
    bool reset = false;

    bool any() const { return crop || aspect || width || fieldHandling || accept || reset; }
};

// The file's lines on one line, for saying what the clip's choices now are.
std::string describe(const ClipChoices& choices) {
    if (choices.empty()) return "no choices (config.ini decides)";
    std::string text = clipchoices::format(choices);
    std::string line;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        if (!line.empty()) line += "; ";
        line += text.substr(start, end - start);
        start = end + 2;
    }
    return line;
}

}  // namespace

int runPreview(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
               const std::string& libraryFileName) {
    std::optional<std::string> given;
    std::string output;
    ChoiceOptions choosing;
    try {
        cmdline::Arguments arguments(args);
        while (arguments.next()) {
            const std::string& arg = arguments.current();
            if (!arguments.isOption()) {
                if (given) throw cmdline::UsageError("one clip at a time (" + arg + ")");
                given = arg;
            } else if (arg == "-h" || arg == "--help") {
                print(out, usage);
                return 0;
            } else if (arg == "--version") {
                print(out, "tavelkin-preview " TAVELKIN_VERSION "\n");
                return 0;
            } else if (arg == "--crop" || arg == "--aspect" || arg == "--width") {
                const std::string value = arguments.value("a value");
                // A value that is no crop, aspect or width is a refused choice, not a
                // wrong command line: its message names the key, as the file's would.
                try {
                    if (arg == "--crop") choosing.crop = clipchoices::parseCrop(value);
                    if (arg == "--aspect") choosing.aspect = clipchoices::parseAspect(value);
                    if (arg == "--width") choosing.width = clipchoices::parseWidth(value);
                } catch (const std::runtime_error& error) {
                    print(err, std::string("tavelkin-preview: ") + error.what() + "\n");
                    return 1;
                }
            } else if (arg == "--field-handling") {
                const std::string value = arguments.value("a value");
                choosing.fieldHandling = fieldsettings::parseFieldHandling(value, true);
                if (!choosing.fieldHandling) {
                    print(err, std::string("tavelkin-preview: ") + fieldsettings::fieldHandlingKey +
                                   " = " + value + ": not " +
                                   fieldsettings::fieldHandlingChoices(true) + "\n");
                    return 1;
                }
            } else if (arg == "--accept") {
                choosing.accept = true;
            } else if (arg == "--reset") {
                choosing.reset = true;
            } else if (arg == "-o") {
                output = arguments.value("a file name");
            } else {
                throw arguments.unknownOption();
            }
        }
        if (!given) throw cmdline::UsageError("no clip given");
        if (choosing.accept && choosing.crop) {
            throw cmdline::UsageError("--accept and --crop both choose the crop: give one");
        }
    } catch (const cmdline::UsageError& error) {
        return cmdline::reportUsageError(err, "tavelkin-preview", error.what(), usage);
    }
    const std::string clip = *given;
    if (output.empty()) output = clipnames::clipBaseName(clip) + ".preview.png";
    const std::string refusal = outputRefusal(output, clip);
    if (!refusal.empty()) {
        print(err, "tavelkin-preview: " + refusal + "\n");
        return 1;
    }

    try {
        PrintingNotifier notifier(err);
        ReadOnlyEngine engine(std::make_unique<JobEngine>(
            notifier, libraryFileName.empty() ? platform::decoderLibraryName() : libraryFileName));
        ClipAnalysis analysis;
        ClipChoices choices;
        // A broken choices file is refused by its own name; --reset forgets it unread.
        if (!choosing.reset) choices = clipchoices::read(clip).value_or(ClipChoices{});
        // A clip without a picture between its bars by the rules still gets its picture,
        // with the suggested crop where the samples show one; the run fails all the same,
        // as the batch refuses the clip.
        std::string failure;
        try {
            if (choosing.crop) choices.crop = choosing.crop;
            if (choosing.aspect) choices.aspect = choosing.aspect;
            if (choosing.width) choices.aviWidth = choosing.width;
            if (choosing.fieldHandling) choices.fieldHandling = choosing.fieldHandling;
            const JobSettings settings = engine.engine->getSettings();
            checkSettings(settings);
            checkSettings(clipchoices::settingsFor(settings, choices));
            // The geometry comes after the suggestion is known, so that --accept also
            // helps a clip whose bars leave no picture.
            // The source type only where the field handling needs it: the sheet shows it then.
            analysis = sampleClip(*engine.engine, clip, true,
                                  clipchoices::settingsFor(settings, choices).fieldHandling !=
                                      FieldHandling::AsCoded);
            if (choosing.accept) {
                if (analysis.suggestion) {
                    choices.crop = analysis.suggestion->crop;
                } else {
                    print(err, clip + ": there is no suggested crop to accept\n");
                }
            }
            applyChoices(analysis, settings, choices, clip);
            // The batch would refuse this output; a picture of it would only mislead.
            settingschecks::checkOutputSize(analysis.size, settings.aviQuality,
                                            clipnames::lastFrameNumber(analysis.frames),
                                            analysis.choices.crop);
        } catch (const NoPictureError& error) {
            analysis = error.partial();
            failure = clip + ": " + error.what();
        } catch (const std::runtime_error& error) {
            // Messages that name the clip already are not given its name twice.
            const std::string message = error.what();
            throw std::runtime_error(
                message.compare(0, clip.size(), clip) == 0 ? message : clip + ": " + message);
        }
        if (choosing.any() && failure.empty()) {
            // Written only once the clip has been seen with them: a crop outside its
            // frame, "auto" without a flag or choices that leave no picture write nothing.
            clipchoices::write(clip, choices);
            print(out, clipchoices::choicesPath(clip) + ": " + describe(choices) + "\n");
        }
        for (const std::string& warning : analysis.warnings) {
            print(err, clip + ": warning: " + warning + "\n");
        }
        const std::string png = encodePng(renderContactSheet(analysis, clip));
        std::string reason;
        if (!platform::replaceFileAtomically(output, png, &reason)) {
            throw std::runtime_error("Could not write " + output + ": " + reason);
        }
        if (!failure.empty()) throw std::runtime_error(failure);
        // The picture is written; a reader that has left (a closed pipe) misses only its
        // name, but a name lost on a full disk is a failure the caller must see.
        if (!print(out, output + "\n") && errno != EPIPE) {
            print(err, std::string("tavelkin-preview: cannot write the standard output: ") +
                           std::strerror(errno) + "\n");
            return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        print(err,
              "tavelkin-preview: " + causes::outOfMemoryWhile("while handling " + clip) + "\n");
        return 1;
    } catch (const std::exception& error) {
        print(err, std::string("tavelkin-preview: ") + error.what() + "\n");
        return 1;
    }
}

}  // namespace preview
