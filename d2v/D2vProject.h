#pragma once
// The .d2v project file: an index of an MPEG-1/2 stream with one data line per I picture.
// This module is the one data model that both the reader (libdgdecode) and the writer
// (tavelkin-index) use, so what one writes the other reads. A project's data lines come
// in two forms over the same fields: line by line (Project), as the writer builds them,
// and with all flags in one array (PackedProject), as a reader keeps a long project; one
// parser reads both.
//
// Layout of a file (CR LF or LF line ends):
//   DGIndexProjectFileNN        (NN = 10, 11, 13 or 16)
//   <number of source files>
//   <one path per line>         (version 10: "<length> <path>")
//   <empty line>
//   Key=value settings          (by key, in any order when read; in fixed order when written)
//   <empty line>
//   data lines                  info matrix file position [skip] vob cell flag...
//   ... the last one ending in " ff"
//   <empty line>
//   FINISHED  nn.nn% FILM|VIDEO

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mpeg/StreamType.h"

namespace d2v {

// Bits of a data line's `info` field.
constexpr unsigned kInfoLineStart = 0x800;            // always set
constexpr unsigned kInfoClosedGop = 0x400;            // the pictures belong to a closed GOP
constexpr unsigned kInfoProgressiveSequence = 0x200;  // progressive_sequence in force
constexpr unsigned kInfoNewGop = 0x100;               // a GOP header precedes the I picture

// Bits of the per-picture flag byte (one per coded frame, in display order).
constexpr uint8_t kFlagDecodable = 0x80;    // decodable without the previous GOP
constexpr uint8_t kFlagProgressive = 0x40;  // progressive_frame
constexpr uint8_t kFlagTypeMask = 0x30;     // picture coding type
constexpr uint8_t kFlagTypeI = 0x10;
constexpr uint8_t kFlagTypeP = 0x20;
constexpr uint8_t kFlagTypeB = 0x30;
constexpr uint8_t kFlagTopFieldFirst = 0x02;
constexpr uint8_t kFlagRepeatFirstField = 0x01;

// The token that ends the data; never a picture's flag (its reserved bits are set).
constexpr uint8_t kEndOfData = 0xff;

constexpr int kCurrentVersion = 16;

// The text every project file starts with, before its version number.
inline constexpr char kProjectSignature[] = "DGIndexProjectFile";

enum class FieldOperation { HonourPulldown = 0, ForceFilm = 1, IgnorePulldown = 2 };

struct Settings {
    mpeg::StreamType streamType = mpeg::StreamType::Elementary;
    // Only for transport streams: video, audio and (version 16) PCR PID, and the packet
    // size (188, 204 or 192; 0 when the file does not say).
    std::vector<unsigned> transportPids;
    int transportPacketSize = 0;
    int mpegType = 2;        // 1 = MPEG-1, 2 = MPEG-2
    int idctAlgorithm = 6;   // a decoder hint, 0..7
    int yuvRgbScale = 1;     // 1 = expand studio range to full range for RGB, 0 = keep it
    int luminanceGamma = 0;  // Luminance_Filter, each -256..256; 0,0 = off
    int luminanceOffset = 0;
    int clipLeft = 0;  // Clipping: pixels removed from each edge of the output
    int clipRight = 0;
    int clipTop = 0;
    int clipBottom = 0;
    std::string aspectRatio = "4:3";  // display aspect ratio, information only
    int pictureWidth = 0;             // Picture_Size: the sequence header's size
    int pictureHeight = 0;
    FieldOperation fieldOperation = FieldOperation::HonourPulldown;
    int frameRateMilli = 0;  // output frame rate x 1000, truncated
    int frameRateNumerator = 0;
    int frameRateDenominator = 0;
    // Location: the selected range; offsets in 2048-byte sectors.
    int locationStartFile = 0;
    uint64_t locationStartSector = 0;
    int locationEndFile = 0;
    uint64_t locationEndSector = 0;
};

// A data line's fields before its flags: where decoding for the line starts and what
// holds for all its pictures.
struct LineStart {
    uint64_t position = 0;  // byte offset in `file` where reading for this line starts
    unsigned info = kInfoLineStart;
    int matrix = 5;  // matrix_coefficients in force
    int file = 0;    // index into the project's files
    int skip = 0;    // I pictures to pass after `position` (always 0 before version 16)
    int vob = 0;
    int cell = 0;
};

struct DataLine : LineStart {
    std::vector<uint8_t> flags;  // one per picture, display order
};

// The data lines of a project as a reader keeps them: the flags of all lines one after
// the other in one array, so that a long project is a few arrays and not an allocation a
// line.
struct LineTable {
    std::vector<LineStart> lines;
    std::vector<uint32_t> firstFlags;  // for each line, the index in `flags` of its first flag
    std::vector<uint8_t> flags;        // one per picture, display order, over all lines

    size_t size() const { return lines.size(); }
    // The flags of line `line` are flags[firstFlag(line), endFlag(line)).
    size_t firstFlag(size_t line) const { return firstFlags[line]; }
    size_t endFlag(size_t line) const {
        return line + 1 < firstFlags.size() ? firstFlags[line + 1] : flags.size();
    }
};

// The settings a file may leave out (a reader then keeps the default of Settings), one bit
// each; Stream_Type, Picture_Size and Frame_Rate are required.
enum OptionalKey : uint32_t {
    kKeyTransportPid = 1u << 0,         // MPEG2_Transport_PID
    kKeyTransportPacketSize = 1u << 1,  // Transport_Packet_Size
    kKeyMpegType = 1u << 2,             // MPEG_Type
    kKeyIdctAlgorithm = 1u << 3,        // iDCT_Algorithm
    kKeyYuvRgbScale = 1u << 4,          // YUVRGB_Scale
    kKeyLuminanceFilter = 1u << 5,      // Luminance_Filter
    kKeyClipping = 1u << 6,             // Clipping
    kKeyAspectRatio = 1u << 7,          // Aspect_Ratio
    kKeyFieldOperation = 1u << 8,       // Field_Operation
    kKeyLocation = 1u << 9,             // Location
};

// What comes before the data lines.
struct ProjectHeader {
    int version = kCurrentVersion;   // as read; the writer always writes the current version
    std::vector<std::string> files;  // source paths exactly as written in the file
    Settings settings;
    // The optional keys the reader found (OptionalKey bits): a setting whose bit is clear
    // holds its default, not a value of the file. The writer writes every key regardless.
    uint32_t optionalKeysRead = 0;
    // The data ends without its "ff" and the FINISHED line: the file may have been cut
    // short, its last pictures missing. Only ever set for a version before the current
    // one (a current one is refused) or for a text read as the start of a project.
    bool endMissing = false;

    bool read(OptionalKey key) const { return (optionalKeysRead & key) != 0; }
};

// A project line by line, as the indexer builds it and the writer formats it.
struct Project : ProjectHeader {
    std::vector<DataLine> lines;
};

// A project as a reader keeps it.
struct PackedProject : ProjectHeader {
    LineTable lines;
};

// A .d2v text that cannot be read. what() names the line and what is wrong with it.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How much of a project a text holds.
enum class Extent {
    Whole,  // the whole file: a current-version one must end as written
    Start,  // its start only (the header and some data lines), cut anywhere after a line
};

// Reads a project from the text of a .d2v file. Accepts versions 10, 11, 13 and 16, LF
// and CR LF, hex digits in either case, settings by key (unknown keys are ignored,
// missing optional ones keep their defaults). Data ends at the "ff" token, an empty line
// or the end of the text. A whole file of the current version must end with "ff" and the
// FINISHED line (hasTrailer), or it is refused as cut short; an older one is read with
// endMissing set. Throws FormatError for anything else.
// `storage`: a table whose arrays the result takes over, contents dropped, so that reading
// one project after another reuses the memory of the last.
PackedProject readProject(std::string_view text, LineTable storage = {},
                          Extent extent = Extent::Whole);
// The same, line by line.
Project parseProject(std::string_view text, Extent extent = Extent::Whole);

// Whether `text` (a whole file, or its last few kilobytes) ends as a project file does:
// its last line that is not blank starts with "FINISHED", and the one before that ends
// with the "ff" token.
bool hasTrailer(std::string_view text);

// `lines` in a LineTable. Throws FormatError when they hold more flags than its indexes
// can number.
LineTable packLines(const std::vector<DataLine>& lines);

// Formats `project` as a version-16 file with CR LF line ends: the settings in their
// fixed order (the PID and packet-size lines only for transport streams), data tokens
// separated by single spaces, " ff" after the last flag, an empty line and the FINISHED
// trailer. Throws std::invalid_argument when the project has no data line, a data line
// without flags, or is a transport stream without three PIDs and a valid packet size:
// things the current version cannot express.
std::string formatProject(const Project& project);

// Counts the film share picture by picture, in display order: a pair of consecutive
// pictures is film when its top-field-first and repeat flags, read as a number from 0 to
// 3, step on by one; in a progressive sequence a step between 3 and 1 also counts.
class FilmShare {
public:
    void add(uint8_t flag, bool progressiveSequence) {
        const int value = flag & (kFlagTopFieldFirst | kFlagRepeatFirstField);
        if (previous_ >= 0) {
            ++pairs_;
            if (value == (previous_ + 1) % 4 ||
                (progressiveSequence &&
                 ((previous_ == 3 && value == 1) || (previous_ == 1 && value == 3))))
                ++film_;
        }
        previous_ = value;
    }
    // In percent; 0 for fewer than two pictures.
    double percent() const {
        return pairs_ == 0 ? 0.0 : 100.0 * static_cast<double>(film_) / static_cast<double>(pairs_);
    }

private:
    int64_t pairs_ = 0;
    int64_t film_ = 0;
    int previous_ = -1;
};

// The share of film (3:2 cadence) among consecutive picture pairs in display order, in
// percent, as the FINISHED trailer reports it.
double filmPercentage(const Project& project);

// The trailer line without line end, e.g. "FINISHED  100.00% VIDEO".
std::string finishedLine(const Project& project);

// The exact frame rate for an output rate x 1000 (29970 -> 30000/1001, 25000 -> 25/1),
// for files that give only that figure.
void frameRateFraction(int frameRateMilli, int& numerator, int& denominator);

// The path of source file `written` (as it stands in the file list) for a project file at
// `projectPath`: absolute paths are kept, relative ones are resolved against the
// project's folder, "\" counts as a separator. Throws FormatError for a Windows drive or
// network path where the platform cannot open one.
std::string resolveSourcePath(const std::string& written, const std::string& projectPath);

}  // namespace d2v
