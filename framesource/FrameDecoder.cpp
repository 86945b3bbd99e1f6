#include "framesource/FrameDecoder.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "framesource/PicturePool.h"
#include "framesource/Spares.h"
#include "platform/Assert.h"

namespace framesource {

namespace {

// Pictures passed over after a seek before the line's I picture must have turned up.
constexpr int kMaxPicturesBeforeStart = 512;
// Decoded pictures kept for frames asked for next: enough for the two fields of a frame
// and the frames after one just served (the pictures decoded only to reach it are not
// kept). More would only grow the picture pool, whose fresh buffers cost more to fault in
// than the decoding of a picture.
constexpr size_t kCachedPictures = 4;
// A decoder for `codecId`: a kept one when it decodes the same, else a new one.
CodecContextPtr takeDecoder(Spares& spares, AVCodecID codecId, bool lowDelay) {
    if (CodecContextPtr kept = spares.takeDecoder(codecId, lowDelay)) return kept;
    const AVCodec* codec = avcodec_find_decoder(codecId);
    if (!codec) throw std::runtime_error("no MPEG video decoder available");
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) throw std::bad_alloc();
    context->thread_count = 1;  // one decoder, one thread: bounded memory, ordered output
    // Every picture comes out as soon as it is decoded; its display slot is known already.
    if (lowDelay) context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    usePicturePool(context.get(), spares.pictures());
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        throw std::runtime_error("cannot open the MPEG video decoder");
    return context;
}

std::unique_ptr<FrameConverter> takeConverter(Spares& spares, const Rendering& r) {
    if (auto kept = spares.takeConverter(r.pictureWidth, r.window, r.fullRangeRgb)) return kept;
    return std::make_unique<FrameConverter>(r.pictureWidth, r.window, r.fullRangeRgb);
}

}  // namespace

FrameDecoder::FrameDecoder(const d2v::ProjectHeader& project, const d2v::FrameMap& map,
                           std::unique_ptr<VideoSource> source, const Rendering& rendering,
                           Spares& spares)
    : spares_(spares),
      map_(map),
      source_(std::move(source)),
      reader_(*source_),
      converter_(takeConverter(spares, rendering)) {
    fromFlags_ = map_.typed();
    codecId_ = project.settings.mpegType == 1 ? AV_CODEC_ID_MPEG1VIDEO : AV_CODEC_ID_MPEG2VIDEO;
    codec_ = takeDecoder(spares_, static_cast<AVCodecID>(codecId_), fromFlags_);
    packet_.reset(av_packet_alloc());
    received_.reset(av_frame_alloc());
    if (!packet_ || !received_) throw std::bad_alloc();
}

FrameDecoder::~FrameDecoder() {
    // The pictures still cached go back to the decoder's pool first.
    cache_.clear();
    spares_.keepDecoder(codecId_, std::move(codec_));
    spares_.keepConverter(std::move(converter_));
}

void FrameDecoder::seekToLine(size_t line) {
    // Until the seek has succeeded the decoder stands nowhere: a seek that fails (a source
    // cut short before the line) has flushed the decoder, and going on from the old
    // position would give nothing for frames that can be decoded.
    running_ = false;
    avcodec_flush_buffers(codec_.get());
    // The pictures cached from before go back to the pool with the decoder's own, so the
    // run from here reuses them instead of growing the pool with fresh ones. Whatever the
    // frame being decoded needs is decoded again from here anyway.
    cache_.clear();
    numbering_.seek(line);
    const d2v::LineStart& d = map_.line(line);
    source_->seek(static_cast<size_t>(d.file), d.position);
    reader_.restart();
    running_ = true;
    drained_ = false;
    firstFed_ = false;
    // The leading B pictures of an open GOP refer to the previous line, which this run
    // has not decoded: whatever the decoder makes of them is not the picture.
    validFrom_ = static_cast<uint32_t>(map_.firstPictureOfLine(line));
    while (validFrom_ < map_.endPictureOfLine(line) &&
           !(map_.flag(validFrom_) & d2v::kFlagDecodable))
        ++validFrom_;
    lastOutput_ = static_cast<int64_t>(map_.firstPictureOfLine(line)) - 1;
    skipLeft_ = d.skip;
    picturesInLine_ = 0;
    primed_ = false;
}

bool FrameDecoder::passed(uint32_t picture) const {
    if (!fromFlags_) return static_cast<int64_t>(picture) <= lastOutput_;
    return numbering_.passed(picture);
}

void FrameDecoder::sendPacket(const uint8_t* head, size_t headSize, const uint8_t* data,
                              size_t size, int64_t pts) {
    AVPacket* packet = nullptr;
    if (data) {
        // The two pieces are copied into the packet side by side: the decoder needs a
        // buffer of its own, with padding after the bytes.
        if (av_new_packet(packet_.get(), static_cast<int>(headSize + size)) < 0)
            throw std::bad_alloc();
        if (headSize > 0) std::memcpy(packet_->data, head, headSize);
        std::memcpy(packet_->data + headSize, data, size);
        packet_->pts = pts;
        packet = packet_.get();
    }
    for (;;) {
        const int result = avcodec_send_packet(codec_.get(), packet);
        if (result == AVERROR(EAGAIN)) {
            receiveFrames();
            continue;
        }
        // A damaged picture is refused or concealed by the decoder; its frame then does
        // not appear, which the caller notices.
        break;
    }
    av_packet_unref(packet_.get());
    receiveFrames();
}

void FrameDecoder::receiveFrames() {
    while (avcodec_receive_frame(codec_.get(), received_.get()) == 0) {
        const std::optional<uint32_t> slot = numbering_.take(received_->pts);
        if (!slot || *slot < validFrom_) {
            av_frame_unref(received_.get());
            continue;
        }
        const uint32_t index = *slot;
        lastOutput_ = std::max<int64_t>(lastOutput_, index);
        if (index < wantedFrom_) {
            // Shown before the frame asked for: decoded only as a reference, which the
            // decoder holds itself. Cached, it would keep one more picture buffer busy.
            av_frame_unref(received_.get());
            continue;
        }
        cache_.remove_if([index](const Cached& c) { return c.picture == index; });
        FramePtr frame(av_frame_alloc());
        if (!frame) throw std::bad_alloc();
        av_frame_move_ref(frame.get(), received_.get());
        cache_.push_front(Cached{index, std::move(frame)});
        while (cache_.size() > kCachedPictures) cache_.pop_back();
    }
}

bool FrameDecoder::enterNextLine() {
    picturesInLine_ = 0;
    if (!numbering_.nextLine()) {
        // The stream goes on beyond the index: nothing more to number.
        sendPacket(nullptr, 0, nullptr, 0, 0);
        drained_ = true;
        return false;
    }
    return true;
}

bool FrameDecoder::feedOne() {
    CodedPicture picture;
    int passedOver = 0;
    for (;;) {
        if (!reader_.next(picture)) {
            // End of the stream: the last anchor takes its slot and the decoder gives
            // back what it still holds.
            numbering_.endOfStream();
            sendPacket(nullptr, 0, nullptr, 0, 0);
            drained_ = true;
            return false;
        }
        if (!firstFed_) {
            // Before this line's I picture: pictures of the previous line, and the I
            // pictures that share this line's position (`skip`).
            if (++passedOver > kMaxPicturesBeforeStart)
                throw std::runtime_error("the stream has no I picture near the indexed position");
            if (picture.type != kPictureI) continue;
            if (skipLeft_ > 0) {
                --skipLeft_;
                continue;
            }
            firstFed_ = true;
            break;
        }
        if (picturesInLine_ == map_.endPictureOfLine(numbering_.line()) -
                                   map_.firstPictureOfLine(numbering_.line()) &&
            !enterNextLine())
            return false;
        break;
    }
    ++picturesInLine_;
    const int64_t pts = nextPts_++;
    const std::optional<uint32_t> slot =
        numbering_.add(pts, picture.type, picture.temporalReference, picture.hasGopHeader);
    // No picture refers to a B picture, so one shown before the wanted pictures need not
    // be decoded at all: a seek then costs the anchors up to the frame, not the whole GOP.
    if (picture.type == kPictureB && (!slot || *slot < wantedFrom_)) {
        numbering_.forget(pts);
        return true;
    }
    if (!picture.hasSequenceHeader && !primed_) {
        // A decoder fresh from a seek needs the sequence parameters before its first picture.
        const std::vector<uint8_t>& header = reader_.sequenceHeader().bytes;
        sendPacket(header.data(), header.size(), picture.data, picture.size, pts);
    } else {
        sendPacket(nullptr, 0, picture.data, picture.size, pts);
    }
    primed_ = true;
    return true;
}

const AVFrame* FrameDecoder::cached(uint32_t index) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->picture != index) continue;
        cache_.splice(cache_.begin(), cache_, it);
        return cache_.front().frame.get();
    }
    return nullptr;
}

void FrameDecoder::decode(int32_t frame) {
    const d2v::FrameFields fields = map_.frame(static_cast<size_t>(frame));
    auto missing = [&] { return !cached(fields.top) || !cached(fields.bottom); };
    if (!missing()) return;

    const uint32_t last = fields.last();
    const size_t lastLine = map_.lineOfPicture(last);
    // Going on from where the decoder stands is right when no missing picture has been
    // passed or lies in the undecodable start of this run, and they are near.
    const size_t currentLine = numbering_.line();
    bool goOn = running_ && !drained_ && !numbering_.lost() && firstFed_ &&
                lastLine + 1 >= currentLine && lastLine <= currentLine + kMaxLinesAhead;
    for (uint32_t picture : {fields.top, fields.bottom})
        if (!cached(picture) && (passed(picture) || picture < validFrom_)) goOn = false;
    if (!goOn) seekToLine(map_.startLine(static_cast<size_t>(frame)));
    wantedFrom_ = cached(fields.top)      ? fields.bottom
                  : cached(fields.bottom) ? fields.top
                                          : fields.first();

    // Once the decoder is two I pictures past the line of the later picture, everything
    // of that line has come out; a picture still missing then is damaged or not there.
    try {
        while (missing()) {
            if (drained_ || numbering_.lost() || (firstFed_ && numbering_.line() > lastLine + 1))
                break;
            if (!feedOne()) break;
        }
    } catch (...) {
        // A stream the reader refuses leaves the run in no known state: the next frame
        // seeks.
        running_ = false;
        throw;
    }
    if (missing()) {
        running_ = false;
        throw std::runtime_error("frame " + std::to_string(frame) + " cannot be decoded");
    }
}

const AVFrame* FrameDecoder::assemble(int32_t frame) {
    decode(frame);
    const d2v::FrameFields fields = map_.frame(static_cast<size_t>(frame));
    const AVFrame* top = cached(fields.top);
    const AVFrame* bottom = cached(fields.bottom);
    TAVELKIN_ASSERT(top && bottom);
    return converter_->weave(top, bottom);
}

void FrameDecoder::rgb(int32_t frame, uint8_t* out) {
    converter_->toRgb(assemble(frame), out);
}

void FrameDecoder::yuv(int32_t frame, std::vector<uint8_t>& out) {
    converter_->toYuv(assemble(frame), out);
}

}  // namespace framesource
