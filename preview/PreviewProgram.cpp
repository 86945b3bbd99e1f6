#include "preview/PreviewProgram.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>

#include "decoder/D2vProject.h"
#include "engine/ClipAnalysis.h"
#include "engine/ClipNames.h"
#include "engine/FailureCauses.h"
#include "engine/SettingsChecks.h"
#include "platform/AtomicFile.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"
#include "preview/ContactSheet.h"

namespace preview {
namespace {

const char usage[] =
    "usage: tavelkin-preview [-o OUT.png] CLIP.d2v\n"
    "Writes a PNG contact sheet of the clip's 15 sampled frames with the black bars found in\n"
    "each shaded, the crop drawn as a rectangle, and the clip's figures and warnings. Without\n"
    "-o the picture is <clip>.preview.png beside the clip. Settings come from config.ini in\n"
    "the working directory, as for the batch.\n";

void print(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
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

}  // namespace

int runPreview(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
               const std::string& libraryFileName) {
    std::string clip;
    std::string output;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            print(out, usage);
            return 0;
        }
        if (arg == "-o") {
            if (i + 1 >= args.size()) {
                print(err, std::string("tavelkin-preview: -o needs a file name\n") + usage);
                return 1;
            }
            output = args[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            print(err, "tavelkin-preview: unknown option " + arg + "\n" + usage);
            return 1;
        } else if (clip.empty()) {
            clip = arg;
        } else {
            print(err, "tavelkin-preview: one clip at a time (" + arg + ")\n" + usage);
            return 1;
        }
    }
    if (clip.empty()) {
        print(err, std::string("tavelkin-preview: no clip given\n") + usage);
        return 1;
    }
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
        // A clip without a picture between its bars by the rules still gets its picture,
        // with the suggested crop where the samples show one; the run fails all the same,
        // as the batch refuses the clip.
        std::string failure;
        try {
            analysis = analyseClip(*engine.engine, clip, true);
            // The batch would refuse this output; a picture of it would only mislead.
            settingschecks::checkOutputSize(analysis.size, engine.engine->getSettings().aviQuality,
                                            engine.engine->getClipLastFrame());
        } catch (const NoPictureError& error) {
            analysis = error.partial();
            failure = clip + ": " + error.what();
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(clip + ": " + error.what());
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
        print(out, output + "\n");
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
