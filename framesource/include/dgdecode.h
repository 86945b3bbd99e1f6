/*
 * The C interface of the MPEG-2 frame source library (libdgdecode.so, DGDecode.dll).
 *
 * The library holds at most one open clip. Every entry point catches all errors and
 * answers with its failure value; nothing is thrown across this boundary and the
 * library writes nothing to the terminal.
 *
 * Threads: the entry points may be called from any thread, but one call at a time: they
 * share the open clip and its buffers. getRGBFrames decodes on the calling thread and on
 * at most one more thread (none on a machine that runs one thread at a time), which it
 * starts and joins before it returns; no thread of the library outlives a call, and the
 * other entry points run on the calling thread alone.
 */
#ifndef TAVELKIN_DGDECODE_H
#define TAVELKIN_DGDECODE_H

#include <stdint.h>

#if defined(_WIN32)
#define DGDECODE_API __declspec(dllexport)
#else
#define DGDECODE_API __attribute__((visibility("default")))
#endif

/* In C++ the entry points are declared noexcept, and so must their definitions be: an
 * exception that escapes one ends the process there instead of crossing into a caller
 * that cannot catch it. */
#ifdef __cplusplus
#define DGDECODE_NOEXCEPT noexcept
#else
#define DGDECODE_NOEXCEPT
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
DGDECODE_API const ClipRecord* openMPEG2Source(const char* path) DGDECODE_NOEXCEPT;

/* Display frame `frame` of the open clip as packed 24-bit RGB: width x height pixels,
 * rows top first, width * 3 bytes per row, no padding. A frame number outside the clip
 * is clamped to it. The buffer belongs to the library and stays valid until the next
 * call. Null when no clip is open or the frame cannot be decoded. */
DGDECODE_API const unsigned char* getRGBFrame(int32_t frame) DGDECODE_NOEXCEPT;

/* Display frame `frame` as planar YUV 4:2:0: the Y plane (width x height bytes), then
 * U and V ((width + 1) / 2 x (height + 1) / 2 bytes each). Same ownership and failure
 * rules as getRGBFrame. */
DGDECODE_API const unsigned char* getFrame(int32_t frame) DGDECODE_NOEXCEPT;

/* Several display frames of the open clip at once, decoded side by side: frame
 * frames[i] (clamped to the clip like getRGBFrame's) is written to pictures[i], a buffer
 * of the caller's with room for exactly width * height * 3 bytes, as getRGBFrame would
 * give it. The buffers must not overlap; the library keeps no pointer to the arrays
 * after the call. Frames near each other in the stream are best given in display order,
 * so that one decoder serves them in turn.
 * Returns how many frames, from the first on, were written: count when all of them were;
 * else the index of the first frame that cannot be decoded, and the buffers from that
 * one on hold unspecified bytes. 0 when no clip is open, count is not positive, or an
 * array or buffer pointer is null. Optional: a library without it serves the same frames
 * through getRGBFrame. */
DGDECODE_API int32_t getRGBFrames(const int32_t* frames, int32_t count,
                                  unsigned char* const* pictures) DGDECODE_NOEXCEPT;

/* Releases the open clip, if any. */
DGDECODE_API void closeVideo(void) DGDECODE_NOEXCEPT;

/* Why the last call of openMPEG2Source answered null, or why the last call of getRGBFrame,
 * getFrame or getRGBFrames failed to deliver a frame: for instance a source file that is
 * missing or cannot be read (named), a Picture_Size that disagrees with the stream's, or
 * the project file's damaged line (its number and what is wrong). Texts that start with
 * "Out of memory" or "Too many open files" mean the process ran out of memory or file
 * handles: the project and its stream are not to blame.
 * Copies at most size - 1 bytes of the text and a terminating NUL into buffer (nothing
 * when buffer is null or size is not positive) and returns the length of the whole text,
 * 0 when the last of those calls succeeded or none was made. Optional: a library without
 * it leaves its callers without the reason. */
DGDECODE_API int32_t getLastErrorText(char* buffer, int32_t size) DGDECODE_NOEXCEPT;

typedef const ClipRecord* (*OpenMPEG2SourceFunction)(const char* path);
typedef const unsigned char* (*GetRGBFrameFunction)(int32_t frame);
typedef const unsigned char* (*GetFrameFunction)(int32_t frame);
typedef int32_t (*GetRGBFramesFunction)(const int32_t* frames, int32_t count,
                                        unsigned char* const* pictures);
typedef void (*CloseVideoFunction)(void);
typedef int32_t (*GetLastErrorTextFunction)(char* buffer, int32_t size);

/* The entry points of one loaded library, as a caller that binds them by name holds them.
 * Filled by dgdecodeFillApi, which alone decides which of them a caller can do without. */
typedef struct DgDecodeApi {
    OpenMPEG2SourceFunction openMPEG2Source;
    CloseVideoFunction closeVideo;
    GetRGBFrameFunction getRGBFrame;
    /* Optional: the program never calls it. */
    GetFrameFunction getFrame;
    /* Optional: without it the same frames come one call at a time through getRGBFrame. */
    GetRGBFramesFunction getRGBFrames;
    /* Optional: without it a failure comes without its reason. */
    GetLastErrorTextFunction getLastErrorText;
} DgDecodeApi;

/* Finds an exported symbol of a loaded library by name, null when it is not there. */
typedef void* (*DgDecodeSymbolLookup)(void* library, const char* name);

/* Looks the entry points up through `lookup` into `api`. Returns 1 when the required ones
 * (openMPEG2Source, closeVideo, getRGBFrame) are all there, the optional ones then being
 * set or null; else 0, with every entry of `api` null. */
static inline int dgdecodeFillApi(DgDecodeApi* api, DgDecodeSymbolLookup lookup, void* library) {
    api->openMPEG2Source = (OpenMPEG2SourceFunction)lookup(library, "openMPEG2Source");
    api->closeVideo = (CloseVideoFunction)lookup(library, "closeVideo");
    api->getRGBFrame = (GetRGBFrameFunction)lookup(library, "getRGBFrame");
    api->getFrame = (GetFrameFunction)lookup(library, "getFrame");
    api->getRGBFrames = (GetRGBFramesFunction)lookup(library, "getRGBFrames");
    api->getLastErrorText = (GetLastErrorTextFunction)lookup(library, "getLastErrorText");
    if (api->openMPEG2Source && api->closeVideo && api->getRGBFrame) return 1;
    api->openMPEG2Source = 0;
    api->closeVideo = 0;
    api->getRGBFrame = 0;
    api->getFrame = 0;
    api->getRGBFrames = 0;
    api->getLastErrorText = 0;
    return 0;
}

#ifdef __cplusplus
}

/* The same for any C++ library object with `void* symbol(const char* name) const`. */
template <class Library>
inline bool dgdecodeFillApi(DgDecodeApi& api, const Library& library) {
    return dgdecodeFillApi(
               &api,
               [](void* loaded, const char* name) {
                   return static_cast<const Library*>(loaded)->symbol(name);
               },
               const_cast<Library*>(&library)) != 0;
}
#endif

#endif /* TAVELKIN_DGDECODE_H */
