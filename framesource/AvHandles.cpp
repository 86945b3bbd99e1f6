/*
 * Frees the decoder library's objects out of line, so the handles' header needs only forward
 * declarations.
 */
#include "framesource/AvHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace framesource {

void CodecContextDeleter::operator()(AVCodecContext* context) const {
    // The call nulls the pointer it is given, which here is only this parameter's copy.
    avcodec_free_context(&context);
}
void FrameDeleter::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}
void PacketDeleter::operator()(AVPacket* packet) const {
    av_packet_free(&packet);
}
void SwsDeleter::operator()(SwsContext* context) const {
    sws_freeContext(context);
}

}  // namespace framesource
