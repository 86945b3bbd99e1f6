#pragma once
// Memory for the decoder's pictures that is not cleared before it is handed out.
//
// FFmpeg's own allocator clears every new picture buffer, a pass over memory that the
// decoder then writes whole anyway: every macroblock of a picture is decoded or, in a
// damaged one, concealed. In a run on one clip nearly all picture buffers are new, so the
// clearing costs a pass over each of them on top of faulting them in. The buffers come
// from pools shared by all decoders of the process (one per picture size in use), so a
// buffer one decoder lets go of serves the next picture of any of them.

struct AVCodecContext;

namespace framesource {

// Makes `codec` take its pictures from the shared pools. Call before avcodec_open2.
void usePicturePool(AVCodecContext* codec);

}  // namespace framesource
