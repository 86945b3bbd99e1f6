#pragma once
// The MPEG-1/2 video syntax that both the indexer and the frame source read: start codes
// and the header fields that decide what a picture is. One unit, so that the two cannot
// disagree on where a picture starts, what type it has, or whether it is a field.

#include <cstddef>
#include <cstdint>

namespace mpeg {

// Start code values (the byte after 00 00 01).
constexpr uint8_t kPictureStart = 0x00;
constexpr uint8_t kSequenceHeader = 0xB3;
constexpr uint8_t kExtensionStart = 0xB5;
constexpr uint8_t kSequenceEnd = 0xB7;
constexpr uint8_t kGopStart = 0xB8;

// extension_start_code_identifier values.
constexpr int kSequenceExtension = 1;
constexpr int kSequenceDisplayExtension = 2;
constexpr int kPictureCodingExtension = 8;

// picture_structure values.
constexpr int kTopField = 1;
constexpr int kBottomField = 2;
constexpr int kFramePicture = 3;

// picture_coding_type values.
enum PictureType { kPictureI = 1, kPictureP = 2, kPictureB = 3 };

// Offset of the first start code prefix 00 00 01 in [data, data + size) whose code byte
// is also inside the range, or `size` when there is none. Scans 64 bytes at a time where
// the processor allows, 16 otherwise.
size_t findStartCode(const uint8_t* data, size_t size);
// The same search as processors without the wider vectors run it (for the tests).
size_t findStartCodeBaseline(const uint8_t* data, size_t size);

// Fields read from the bytes that follow a start code (`header` points just past the
// code byte, `size` bytes of it are there). Missing bytes read as 0; the read* functions
// fill what the bytes hold and return whether the whole header was there.

// sequence_header(): the 12 low bits of the picture size, the aspect and rate codes.
struct SequenceHeader {
    int width = 0;
    int height = 0;
    int aspectRatioCode = 0;
    int frameRateCode = 0;
};
bool readSequenceHeader(const uint8_t* header, size_t size, SequenceHeader& out);

// sequence_extension() (MPEG-2 only): the two high bits of the picture size and the
// frame rate's extension.
struct SequenceExtension {
    bool progressiveSequence = false;
    int chromaFormat = 0;
    int widthExtension = 0;
    int heightExtension = 0;
    int frameRateExtensionN = 0;
    int frameRateExtensionD = 0;
};
bool readSequenceExtension(const uint8_t* header, size_t size, SequenceExtension& out);

// sequence_display_extension(): the colour description is there only when its flag is
// set; -1 for each of its codes otherwise (and when it is cut off).
struct SequenceDisplayExtension {
    int videoFormat = 0;
    int colourPrimaries = -1;
    int transferCharacteristics = -1;
    int matrixCoefficients = -1;
};
bool readSequenceDisplayExtension(const uint8_t* header, size_t size,
                                  SequenceDisplayExtension& out);

// group_of_pictures_header(): whether the B pictures after its first I picture refer to
// nothing before it (closed) or to a picture that an edit removed (broken link).
struct GopHeader {
    bool closed = false;
    bool brokenLink = false;
};
bool readGopHeader(const uint8_t* header, size_t size, GopHeader& out);

// picture_coding_extension() (MPEG-2 only): the picture's structure and how it is shown.
struct PictureCodingExtension {
    int structure = kFramePicture;
    bool topFieldFirst = false;
    bool repeatFirstField = false;
    bool progressiveFrame = false;
};
bool readPictureCodingExtension(const uint8_t* header, size_t size, PictureCodingExtension& out);

// The frame rate of frame_rate_code with the sequence extension's factor
// (extension n + 1) / (extension d + 1), as a fraction; false for a code without a rate.
bool frameRate(int code, int extensionN, int extensionD, int64_t& numerator, int64_t& denominator);

// How a coded frame is to be shown: what a .d2v flag byte says of it besides its type.
struct FrameDisplay {
    bool progressiveFrame = true;
    bool topFieldFirst = true;
    bool repeatFirstField = false;
};

// Pairs field pictures into coded frames, in coded order: a field picture after a first
// field is the second field of the same frame; a frame picture ends an unpaired field.
class FramePairing {
public:
    // Takes the next picture with its picture coding extension, or null for an MPEG-1
    // picture (a progressive frame shown top field first, once). True, with `display`
    // set, when the picture begins a coded frame: a frame picture as its extension says,
    // or the first field of a pair, shown as an interlaced frame whose first field is the
    // one it is, neither repeated. False for the second field of a pair.
    bool next(const PictureCodingExtension* extension, FrameDisplay& display);
    void reset() { secondFieldExpected_ = false; }

private:
    bool secondFieldExpected_ = false;
};

// picture_coding_type of a picture header (1 = I, 2 = P, 3 = B; others are invalid).
int pictureCodingType(const uint8_t* header, size_t size);

// temporal_reference of a picture header: the picture's place in display order, counted
// from the last GOP header (modulo 1024).
int temporalReference(const uint8_t* header, size_t size);

// extension_start_code_identifier of an extension.
int extensionId(const uint8_t* header, size_t size);

}  // namespace mpeg
