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
// code byte, `size` bytes of it are there). Missing bytes read as 0.

// picture_coding_type of a picture header (1 = I, 2 = P, 3 = B; others are invalid).
int pictureCodingType(const uint8_t* header, size_t size);

// temporal_reference of a picture header: the picture's place in display order, counted
// from the last GOP header (modulo 1024).
int temporalReference(const uint8_t* header, size_t size);

// extension_start_code_identifier of an extension.
int extensionId(const uint8_t* header, size_t size);

// picture_structure of a picture coding extension.
int pictureStructure(const uint8_t* header, size_t size);

}  // namespace mpeg
