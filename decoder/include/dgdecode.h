/*
 * The C interface of the MPEG-2 frame source library (libdgdecode.so, DGDecode.dll).
 *
 * The library holds at most one open clip. Every entry point catches all errors and
 * answers with its failure value; nothing is thrown across this boundary and the
 * library writes nothing to the terminal.
 *
 * Threads: the library starts none; all work runs on the calling thread. The entry
 * points may be called from any thread, but one call at a time: they share the open
 * clip and its buffers.
 */
#ifndef TAVELKIN_DGDECODE_H
#define TAVELKIN_DGDECODE_H

#include <stdint.h>

#if defined(_WIN32)
#define DGDECODE_API __declspec(dllexport)
#else
#define DGDECODE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Figures of an opened clip, five consecutive int32 values. */
typedef struct ClipRecord {
    int32_t width;              /* frame width in pixels, after the project's clipping */
    int32_t height;             /* frame height in pixels, after the project's clipping */
    int32_t frameRateNumerator; /* output frame rate as a fraction */
    int32_t frameRateDenominator;
    int32_t lastFrame; /* number of the last frame: the frame count minus one */
} ClipRecord;

/* Opens a .d2v project file (closing any clip still open). Returns a record owned by
 * the library, valid until the next open or close, or null when the project or its
 * stream cannot be used. */
DGDECODE_API const ClipRecord* openMPEG2Source(const char* path);

/* Display frame `frame` of the open clip as packed 24-bit RGB: width x height pixels,
 * rows top first, width * 3 bytes per row, no padding. A frame number outside the clip
 * is clamped to it. The buffer belongs to the library and stays valid until the next
 * call. Null when no clip is open or the frame cannot be decoded. */
DGDECODE_API const unsigned char* getRGBFrame(int32_t frame);

/* Display frame `frame` as planar YUV 4:2:0: the Y plane (width x height bytes), then
 * U and V ((width + 1) / 2 x (height + 1) / 2 bytes each). Same ownership and failure
 * rules as getRGBFrame. */
DGDECODE_API const unsigned char* getFrame(int32_t frame);

/* Releases the open clip, if any. */
DGDECODE_API void closeVideo(void);

typedef const ClipRecord* (*OpenMPEG2SourceFunction)(const char* path);
typedef const unsigned char* (*GetRGBFrameFunction)(int32_t frame);
typedef const unsigned char* (*GetFrameFunction)(int32_t frame);
typedef void (*CloseVideoFunction)(void);

#ifdef __cplusplus
}
#endif

#endif /* TAVELKIN_DGDECODE_H */
