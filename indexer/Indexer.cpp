#include "indexer/Indexer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "mpeg/MpegStream.h"
#include "mpeg/MpegSyntax.h"
#include "platform/Assert.h"
#include "platform/AtomicFile.h"
#include "platform/FileIdentity.h"

namespace indexer {

namespace {

namespace fs = std::filesystem;

using mpeg::kExtensionStart;
using mpeg::kGopStart;
using mpeg::kPictureStart;
using mpeg::kSequenceEnd;
using mpeg::kSequenceHeader;

using mpeg::kPictureCodingExtension;
using mpeg::kSequenceDisplayExtension;
using mpeg::kSequenceExtension;

constexpr int kCodingI = mpeg::kPictureI;
constexpr int kCodingP = mpeg::kPictureP;
constexpr int kCodingB = mpeg::kPictureB;

// Readers of the format read a data line into a buffer of about 2 KB; past this many
// pictures a line would be cut there.
constexpr size_t kMaxPicturesPerLine = 500;

const char* aspectRatioText(int code, bool mpeg2) {
    static const char* const kMpeg2[] = {"1:1", "4:3", "16:9", "2.21:1"};
    static const char* const kMpeg1[] = {"1:1",      "0.6735",  "16:9,625", "0.7615", "0.8055",
                                         "16:9,525", "0.8935",  "4:3,625",  "0.9815", "1.0255",
                                         "1.0695",   "4:3,525", "1.575",    "1.2015"};
    if (mpeg2) return code >= 1 && code <= 4 ? kMpeg2[code - 1] : nullptr;
    return code >= 1 && code <= 14 ? kMpeg1[code - 1] : nullptr;
}

struct Sequence {
    bool seen = false;
    int width = 0, height = 0;
    int aspectCode = 0;
    int frameRateCode = 0;
    int frameRateExtensionN = 0, frameRateExtensionD = 0;
    bool progressiveSequence = false;
    int matrix = -1;  // from the sequence display extension, -1 when it gives none
};

struct Picture {
    int type = 0;
    mpeg::StartCodeScanner::StartCode start;                          // the picture start code
    std::optional<mpeg::StartCodeScanner::StartCode> sequenceHeader;  // one since the last picture
    bool newGop = false;
    // The picture coding extension that followed (MPEG-2); none for an MPEG-1 picture.
    std::optional<mpeg::PictureCodingExtension> extension;
};

class StreamIndexer {
public:
    StreamIndexer(mpeg::SourceFiles& files, const ProgressFunction& progress)
        : files_(files), progress_(progress) {}

    d2v::Project run();

private:
    void sequenceHeader(const mpeg::StartCodeScanner::StartCode& code);
    void extension();
    void gopHeader();
    void pictureHeader(const mpeg::StartCodeScanner::StartCode& code);
    void commitPicture();
    void startLine(const Picture& picture);
    void finishLine();
    size_t peek(size_t size) {
        TAVELKIN_ASSERT(size <= sizeof header_);
        return scanner_->peek(header_, size);
    }

    mpeg::SourceFiles& files_;
    const ProgressFunction& progress_;
    mpeg::StartCodeScanner* scanner_ = nullptr;
    uint8_t header_[16];  // the longest header read is a sequence extension

    d2v::Project project_;
    Sequence sequence_;
    Sequence first_;  // the sequence in force at the first I picture, for the settings
    bool mpeg2_ = false;
    std::optional<mpeg::StartCodeScanner::StartCode> pendingSequenceHeader_;
    bool pendingNewGop_ = false;
    bool gopClosed_ = false;
    std::optional<Picture> picture_;  // the picture whose extensions are still being read
    mpeg::FramePairing pairing_;

    // The first complete sequence of the stream and the file it came from: every input
    // must go on with the same picture size and frame rate, or the project would describe
    // a stream that its readers decode with the wrong geometry or timing.
    std::optional<Sequence> referenceSequence_;
    int referenceFile_ = 0;
    void checkSameSequence(int file) const;

    // Which inputs gave at least one picture: an input of another kind (or no stream at
    // all) gives none, and would otherwise vanish silently from the project.
    std::vector<bool> picturesIn_;

    bool lineOpen_ = false;
    d2v::DataLine line_;
    std::vector<uint8_t> codedFlags_;  // the open line's pictures in coded order
    bool lineSawP_ = false;
    uint64_t linePosition_ = 0;  // joined offset, for messages
};

void StreamIndexer::sequenceHeader(const mpeg::StartCodeScanner::StartCode& code) {
    commitPicture();
    mpeg::SequenceHeader header;
    if (!mpeg::readSequenceHeader(header_, peek(8), header)) return;  // cut off at the end
    Sequence s = sequence_;
    s.width = header.width;
    s.height = header.height;
    s.aspectCode = header.aspectRatioCode;
    s.frameRateCode = header.frameRateCode;
    // A sequence header without its extension is MPEG-1; the extension, when it follows,
    // sets these again.
    s.frameRateExtensionN = s.frameRateExtensionD = 0;
    s.progressiveSequence = false;
    s.seen = true;
    sequence_ = s;
    // The first one since the previous picture: reading from there passes all of them.
    if (!pendingSequenceHeader_) pendingSequenceHeader_ = code;
}

void StreamIndexer::extension() {
    const size_t got = peek(10);
    const int id = mpeg::extensionId(header_, got);
    if (id == kSequenceExtension) {
        mpeg::SequenceExtension e;
        if (!mpeg::readSequenceExtension(header_, got, e) || !sequence_.seen) return;
        mpeg2_ = true;
        sequence_.progressiveSequence = e.progressiveSequence;
        sequence_.width = (sequence_.width & 0xFFF) | e.widthExtension << 12;
        sequence_.height = (sequence_.height & 0xFFF) | e.heightExtension << 12;
        sequence_.frameRateExtensionN = e.frameRateExtensionN;
        sequence_.frameRateExtensionD = e.frameRateExtensionD;
    } else if (id == kSequenceDisplayExtension && got >= 1) {
        // Only the colour description matters here; the display size may be cut off.
        mpeg::SequenceDisplayExtension e;
        mpeg::readSequenceDisplayExtension(header_, got, e);
        if (e.matrixCoefficients >= 0) sequence_.matrix = e.matrixCoefficients;
    } else if (id == kPictureCodingExtension && picture_) {
        mpeg::PictureCodingExtension e;
        if (mpeg::readPictureCodingExtension(header_, got, e)) picture_->extension = e;
    }
}

void StreamIndexer::gopHeader() {
    commitPicture();
    mpeg::GopHeader gop;
    if (!mpeg::readGopHeader(header_, peek(4), gop)) return;
    pendingNewGop_ = true;
    gopClosed_ = gop.closed;
}

void StreamIndexer::pictureHeader(const mpeg::StartCodeScanner::StartCode& code) {
    commitPicture();
    const size_t got = peek(2);
    Picture p;
    p.type = mpeg::pictureCodingType(header_, got);
    if (got < 2 || !sequence_.seen) return;
    p.start = code;
    if (code.position.file >= 0 && code.position.file < files_.count())
        picturesIn_[static_cast<size_t>(code.position.file)] = true;
    p.sequenceHeader = pendingSequenceHeader_;
    // By the first picture after a sequence header its extension has been read too.
    if (p.sequenceHeader) {
        const int file = p.sequenceHeader->position.file;
        if (!referenceSequence_) {
            referenceSequence_ = sequence_;
            referenceFile_ = file;
        } else if (file != referenceFile_) {
            checkSameSequence(file);
        }
    }
    p.newGop = pendingNewGop_;
    pendingSequenceHeader_.reset();
    pendingNewGop_ = false;
    picture_ = p;
}

// "720x576 at 25 fps", for messages.
std::string describe(const Sequence& s) {
    int64_t numerator = 0, denominator = 1;
    std::string rate = "an invalid frame rate";
    if (mpeg::frameRate(s.frameRateCode, s.frameRateExtensionN, s.frameRateExtensionD, numerator,
                        denominator)) {
        char text[32];
        std::snprintf(text, sizeof text, "%g fps",
                      static_cast<double>(numerator) / static_cast<double>(denominator));
        rate = text;
    }
    return std::to_string(s.width) + "x" + std::to_string(s.height) + " at " + rate;
}

void StreamIndexer::checkSameSequence(int file) const {
    const Sequence& first = *referenceSequence_;
    const Sequence& now = sequence_;
    if (first.width == now.width && first.height == now.height &&
        first.frameRateCode == now.frameRateCode &&
        first.frameRateExtensionN == now.frameRateExtensionN &&
        first.frameRateExtensionD == now.frameRateExtensionD)
        return;
    throw IndexError(files_.path(referenceFile_) + " (" + describe(first) + ") and " +
                     files_.path(file) + " (" + describe(now) +
                     ") differ in picture size or frame rate; one .d2v cannot describe both");
}

void StreamIndexer::commitPicture() {
    if (!picture_) return;
    Picture p = *picture_;
    picture_.reset();
    // A pair of fields is one coded frame, listed once.
    mpeg::FrameDisplay display;
    if (!pairing_.next(p.extension ? &*p.extension : nullptr, display)) return;
    if (p.type != kCodingI && p.type != kCodingP && p.type != kCodingB) return;  // D or invalid

    if (p.type == kCodingI) startLine(p);
    if (!lineOpen_) return;  // pictures before the first I picture are not listed
    if (p.type == kCodingP) lineSawP_ = true;
    // A B picture needs the previous GOP unless its GOP is closed or a P picture of this
    // line lies between it and the previous GOP.
    const bool decodable =
        p.type != kCodingB || lineSawP_ || (line_.info & d2v::kInfoClosedGop) != 0;
    uint8_t flag = static_cast<uint8_t>(p.type << 4);
    if (decodable) flag |= d2v::kFlagDecodable;
    if (display.progressiveFrame) flag |= d2v::kFlagProgressive;
    if (display.topFieldFirst) flag |= d2v::kFlagTopFieldFirst;
    if (display.repeatFirstField) flag |= d2v::kFlagRepeatFirstField;
    if (codedFlags_.size() >= kMaxPicturesPerLine) {
        const mpeg::StreamPosition at = files_.locate(linePosition_);
        throw IndexError(files_.path(at.file) + ": more than " +
                         std::to_string(kMaxPicturesPerLine) +
                         " pictures follow the I picture at offset " + std::to_string(at.offset) +
                         "; a .d2v data line cannot hold them");
    }
    codedFlags_.push_back(flag);
}

void StreamIndexer::startLine(const Picture& picture) {
    finishLine();
    if (project_.lines.empty()) first_ = sequence_;
    const mpeg::StartCodeScanner::StartCode& from =
        picture.sequenceHeader ? *picture.sequenceHeader : picture.start;
    d2v::DataLine line;
    line.info = d2v::kInfoLineStart;
    if (picture.newGop) line.info |= d2v::kInfoNewGop;
    // Only an I picture that opens a closed GOP starts a closed line: the B pictures after
    // a further I picture inside the GOP may still refer to the picture before it.
    if (picture.newGop && gopClosed_) line.info |= d2v::kInfoClosedGop;
    if (sequence_.progressiveSequence) line.info |= d2v::kInfoProgressiveSequence;
    const int matrix = sequence_.matrix;
    if (matrix == 1 || (matrix >= 4 && matrix <= 7))
        line.matrix = matrix;
    else
        line.matrix = sequence_.width > 720 || sequence_.height > 576 ? 1 : 5;
    line.file = from.position.file;
    line.position = from.position.offset;
    // Readers that seek to a position shared by earlier lines pass over their I pictures.
    line.skip = 0;
    for (auto it = project_.lines.rbegin(); it != project_.lines.rend(); ++it) {
        if (it->file != line.file || it->position != line.position) break;
        ++line.skip;
    }
    line.vob = from.vobId;
    line.cell = from.cellId;
    line_ = line;
    lineOpen_ = true;
    lineSawP_ = false;
    linePosition_ = files_.globalOffset(from.position);
    codedFlags_.clear();
}

void StreamIndexer::finishLine() {
    if (!lineOpen_) return;
    // Display order: a B picture is shown where it is coded; an I or P picture is shown
    // just before the next I or P picture, or at the end of the line.
    std::vector<uint8_t> display;
    display.reserve(codedFlags_.size());
    std::optional<uint8_t> reference;
    for (uint8_t flag : codedFlags_) {
        if ((flag & d2v::kFlagTypeMask) == d2v::kFlagTypeB) {
            display.push_back(flag);
            continue;
        }
        if (reference) display.push_back(*reference);
        reference = flag;
    }
    if (reference) display.push_back(*reference);
    line_.flags = std::move(display);
    project_.lines.push_back(std::move(line_));
    line_ = d2v::DataLine();
    lineOpen_ = false;
}

d2v::Project StreamIndexer::run() {
    const mpeg::DetectedType type = mpeg::detectStreamType(files_);
    mpeg::VideoDemuxer demuxer(files_, type);
    mpeg::StartCodeScanner scanner(demuxer);
    scanner_ = &scanner;
    picturesIn_.assign(static_cast<size_t>(files_.count()), false);

    mpeg::StartCodeScanner::StartCode code;
    unsigned count = 0;
    while (scanner.next(code)) {
        if (progress_ && ++count % 4096 == 0) progress_(demuxer.readOffset(), files_.totalSize());
        switch (code.code) {
            case kSequenceHeader:
                sequenceHeader(code);
                break;
            case kExtensionStart:
                extension();
                break;
            case kGopStart:
                gopHeader();
                break;
            case kPictureStart:
                pictureHeader(code);
                break;
            case kSequenceEnd:
                commitPicture();
                break;
            default:
                break;  // slices and user data
        }
    }
    commitPicture();
    finishLine();
    scanner_ = nullptr;
    if (progress_) progress_(files_.totalSize(), files_.totalSize());

    const std::string& name = files_.path(0);
    if (!sequence_.seen) throw IndexError(name + ": no MPEG video sequence header found");
    if (project_.lines.empty()) throw IndexError(name + ": no I picture found");
    for (int file = 1; file < files_.count(); ++file) {
        if (!picturesIn_[static_cast<size_t>(file)])
            throw IndexError(files_.path(file) +
                             ": no picture of the stream found in it (another kind of file, or "
                             "not a part of " +
                             name + ")");
    }

    d2v::Settings& s = project_.settings;
    s.streamType = type.type;
    if (type.type == mpeg::StreamType::Transport) {
        auto pid = [](int value) { return static_cast<unsigned>(value < 0 ? 0 : value); };
        s.transportPids = {pid(demuxer.videoPid()), pid(demuxer.audioPid()),
                           pid(demuxer.pcrPid() < 0 ? demuxer.videoPid() : demuxer.pcrPid())};
        s.transportPacketSize = type.packetSize;
    }
    s.mpegType = mpeg2_ ? 2 : 1;
    const char* aspect = aspectRatioText(first_.aspectCode, mpeg2_);
    if (!aspect)
        throw IndexError(name + ": invalid aspect ratio code " + std::to_string(first_.aspectCode) +
                         " in the sequence header");
    s.aspectRatio = aspect;
    s.pictureWidth = first_.width;
    s.pictureHeight = first_.height;
    if (s.pictureWidth <= 0 || s.pictureHeight <= 0)
        throw IndexError(name + ": invalid picture size " + std::to_string(s.pictureWidth) + "x" +
                         std::to_string(s.pictureHeight) + " in the sequence header");
    int64_t numerator = 0, denominator = 1;
    if (!mpeg::frameRate(first_.frameRateCode, first_.frameRateExtensionN,
                         first_.frameRateExtensionD, numerator, denominator))
        throw IndexError(name + ": invalid frame rate code " +
                         std::to_string(first_.frameRateCode) + " in the sequence header");
    s.frameRateNumerator = static_cast<int>(numerator);
    s.frameRateDenominator = static_cast<int>(denominator);
    s.frameRateMilli = static_cast<int>(numerator * 1000 / denominator);
    s.fieldOperation = d2v::FieldOperation::HonourPulldown;
    s.locationStartFile = 0;
    s.locationStartSector = 0;
    s.locationEndFile = files_.count() - 1;
    s.locationEndSector = files_.size(files_.count() - 1) / 2048;
    return std::move(project_);
}

bool holdsLineBreak(const std::string& path) {
    return path.find_first_of("\r\n") != std::string::npos;
}

// A project is only worth writing if its readers find the inputs through it: the file
// list's entry must lead, read as the frame source reads it, from the project's place to
// the very file that was indexed. A "\" in a name (a separator to the readers), a name
// that starts like a drive ("C:"), or a relative path through links would not.
void checkWrittenPath(const std::string& input, const std::string& written,
                      const std::string& output) {
    std::error_code missing;
    if (!fs::exists(input, missing)) return;  // reading it reports that
    std::string resolved;
    try {
        resolved = d2v::resolveSourcePath(written, output);
    } catch (const d2v::FormatError& error) {
        throw IndexError(input + ": the .d2v file list cannot name this file (" + error.what() +
                         ")");
    }
    if (!platform::sameFile(resolved, input)) {
        throw IndexError(input + ": the .d2v file list cannot name this file: \"" + written +
                         "\" would be read as " + resolved);
    }
}

// Only a project file is replaced by a project: the output name may be a video given by
// mistake (`-o VTS_01_1.VOB VTS_01_2.VOB`), any other file of the user's, or a link that
// leads to one.
std::string outputRefusal(const std::string& output) {
    std::error_code error;
    const fs::file_status own = fs::symlink_status(output, error);
    if (own.type() == fs::file_type::not_found) return {};
    const std::string refusal = platform::refusalAsInput(output);
    if (!refusal.empty()) return refusal;
    std::ifstream in(output, std::ios::binary);
    char head[sizeof d2v::kProjectSignature - 1] = {};
    const bool isProject =
        in.read(head, sizeof head) && std::equal(head, head + sizeof head, d2v::kProjectSignature);
    if (isProject) return {};
    return output + ": not replaced: it is not a .d2v project file";
}

}  // namespace

d2v::Project indexStream(const std::vector<std::string>& inputs,
                         const std::vector<std::string>& writtenPaths,
                         const ProgressFunction& progress) {
    TAVELKIN_ASSERT(inputs.size() == writtenPaths.size());
    mpeg::SourceFiles files(inputs);
    d2v::Project project = indexSourceFiles(files, progress);
    project.files = writtenPaths;
    return project;
}

std::string refusedOutput(const std::string& output) {
    return outputRefusal(output);
}

d2v::Project indexSourceFiles(mpeg::SourceFiles& files, const ProgressFunction& progress) {
    StreamIndexer indexer(files, progress);
    return indexer.run();
}

std::string defaultOutputPath(const std::string& firstInput) {
    return fs::path(firstInput).replace_extension(".d2v").string();
}

std::string writtenPath(const std::string& input, const std::string& output, bool relative) {
    const fs::path absolute = fs::absolute(input).lexically_normal();
    // Readers resolve "folder/.." through the links the folder's path goes through; a
    // path shortened or taken between the names as given would lead elsewhere when a link
    // is among them. The names as given are kept where they lead to the input.
    std::error_code error;
    if (!relative) {
        if (!fs::exists(input, error) || platform::sameFile(absolute.string(), input))
            return absolute.string();
        const fs::path real = fs::canonical(input, error);
        return error ? absolute.string() : real.string();
    }
    // A path that cannot be resolved is refused, not written absolute: the user asked for
    // a project that can move with its folder.
    const fs::path realInput = fs::weakly_canonical(fs::absolute(input), error);
    if (error) throw IndexError(input + ": cannot resolve its path: " + error.message());
    const fs::path folder = fs::weakly_canonical(fs::absolute(output), error).parent_path();
    if (error) throw IndexError(output + ": cannot resolve its folder: " + error.message());
    const fs::path path = realInput.lexically_relative(folder);
    return path.empty() ? absolute.string() : path.string();
}

std::string writeIndex(const Options& options) {
    d2v::Project written;
    return writeIndexGivingProject(options, written);
}

bool parseFieldOperation(const std::string& name, FieldOperationChoice& choice) {
    static const struct {
        const char* name;
        FieldOperationChoice choice;
    } names[] = {{"honour", FieldOperationChoice::Honour},
                 {"film", FieldOperationChoice::Film},
                 {"ignore", FieldOperationChoice::Ignore},
                 {"auto", FieldOperationChoice::Auto}};
    for (const auto& entry : names) {
        if (name == entry.name) {
            choice = entry.choice;
            return true;
        }
    }
    return false;
}

void applyFieldOperation(d2v::Project& project, FieldOperationChoice choice) {
    d2v::Settings& s = project.settings;
    bool film = choice == FieldOperationChoice::Film;
    if (choice == FieldOperationChoice::Auto) film = d2v::filmPercentage(project) >= 95.0;
    if (choice == FieldOperationChoice::Ignore) {
        s.fieldOperation = d2v::FieldOperation::IgnorePulldown;
        return;
    }
    if (!film) {
        s.fieldOperation = d2v::FieldOperation::HonourPulldown;
        return;
    }
    s.fieldOperation = d2v::FieldOperation::ForceFilm;
    // Four pictures of every five frames: 0.8 times the stream's rate.
    const int64_t numerator = static_cast<int64_t>(s.frameRateNumerator) * 4;
    const int64_t denominator = static_cast<int64_t>(s.frameRateDenominator) * 5;
    if (denominator <= 0) return;
    s.frameRateMilli = static_cast<int>(numerator * 1000 / denominator);
    if (s.frameRateMilli == 23976) {
        s.frameRateNumerator = 24000;
        s.frameRateDenominator = 1001;
    } else {
        s.frameRateNumerator = s.frameRateMilli;
        s.frameRateDenominator = 1000;
    }
}

std::string writeIndexGivingProject(const Options& options, d2v::Project& project) {
    if (options.inputs.empty()) throw IndexError("no input file given");
    const std::string output =
        options.output.empty() ? defaultOutputPath(options.inputs.front()) : options.output;
    if (holdsLineBreak(output)) throw IndexError("the output path holds a line break");
    std::vector<std::string> written;
    for (const std::string& input : options.inputs) {
        if (input.empty()) throw IndexError("an input file name is empty");
        // One path per line: a line break in a name would make the file list unreadable.
        if (holdsLineBreak(input))
            throw IndexError("input path holds a line break, which a .d2v file list cannot hold");
        std::error_code error;
        if (fs::equivalent(input, output, error))
            throw IndexError(output + ": the output file is one of the inputs");
        written.push_back(writtenPath(input, output, options.relativePaths));
        checkWrittenPath(input, written.back(), output);
    }
    const std::string refusal = outputRefusal(output);
    if (!refusal.empty()) throw IndexError(refusal);
    if (options.warn) {
        for (size_t i = 0; i < options.inputs.size(); ++i) {
            for (size_t j = 0; j < i; ++j) {
                if (!platform::sameFile(options.inputs[i], options.inputs[j])) continue;
                options.warn(options.inputs[i] + ": the same file as " + options.inputs[j] +
                             ", given twice; its pictures are listed twice");
                break;
            }
        }
    }
    project = indexStream(options.inputs, written, options.progress);
    applyFieldOperation(project, options.fieldOperation);
    std::string error;
    if (!platform::replaceFileAtomically(output, d2v::formatProject(project), &error))
        throw IndexError(output + ": cannot write the file: " + error);
    return output;
}

}  // namespace indexer
