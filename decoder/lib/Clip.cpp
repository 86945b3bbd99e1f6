#include "decoder/lib/Clip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "platform/Assert.h"

namespace dgdecode {

namespace {

// Far beyond any real project (ten hours of video index to a few megabytes); a larger
// file is not a project and is not read into memory.
constexpr std::streamoff kMaxProjectBytes = 256 * 1024 * 1024;
// Pictures passed over after a seek before the line's I picture must have turned up.
constexpr int kMaxPicturesBeforeStart = 512;
// Decoded pictures kept for frames asked for next: enough for the two fields of a frame
// and the neighbours of a frame just served. More would only grow the decoder's picture
// pool, whose fresh buffers cost more to fault in than the decoding of a picture.
constexpr size_t kCachedPictures = 4;
// Lines decoded forward from the current position before a seek is cheaper.
constexpr size_t kMaxLinesAhead = 2;

std::string readProjectText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open \"" + path + "\"");
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxProjectBytes)
        throw std::runtime_error("\"" + path + "\" is not a project file of a sane size");
    in.seekg(0, std::ios::beg);
    std::string text(static_cast<size_t>(size), '\0');
    if (!in.read(text.data(), size)) throw std::runtime_error("cannot read \"" + path + "\"");
    return text;
}

d2v::Project loadProject(const std::string& path) {
    d2v::Project project = d2v::parseProject(readProjectText(path));
    checkSeekPoints(project);
    return project;
}

int alignUp(int value, int step) {
    return (value + step - 1) / step * step;
}

// The decoder of the clip closed last, kept for the next one.
struct SpareDecoder {
    std::mutex lock;
    int codecId = 0;
    CodecContextPtr codec;
};
SpareDecoder& spareDecoder() {
    static SpareDecoder spare;
    return spare;
}

// A decoder for `codecId`: the spare one when it decodes the same, else a new one.
CodecContextPtr takeDecoder(AVCodecID codecId, bool lowDelay) {
    {
        SpareDecoder& spare = spareDecoder();
        std::lock_guard<std::mutex> hold(spare.lock);
        if (spare.codec && spare.codecId == codecId &&
            ((spare.codec->flags & AV_CODEC_FLAG_LOW_DELAY) != 0) == lowDelay)
            return std::move(spare.codec);
    }
    const AVCodec* codec = avcodec_find_decoder(codecId);
    if (!codec) throw std::runtime_error("no MPEG video decoder available");
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) throw std::bad_alloc();
    context->thread_count = 1;  // one decoder, one thread: bounded memory, ordered output
    // Every picture comes out as soon as it is decoded; its display slot is known already.
    if (lowDelay) context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        throw std::runtime_error("cannot open the MPEG video decoder");
    return context;
}

void keepDecoder(AVCodecID codecId, CodecContextPtr codec) {
    avcodec_flush_buffers(codec.get());
    SpareDecoder& spare = spareDecoder();
    std::lock_guard<std::mutex> hold(spare.lock);
    spare.codecId = codecId;
    spare.codec = std::move(codec);
}

bool isAnchor(uint8_t flag) {
    const uint8_t type = flag & d2v::kFlagTypeMask;
    return type == d2v::kFlagTypeI || type == d2v::kFlagTypeP;
}
bool isB(uint8_t flag) {
    return (flag & d2v::kFlagTypeMask) == d2v::kFlagTypeB;
}

}  // namespace

Clip::Clip(const std::string& path) : project_(loadProject(path)), map_(project_) {
    const d2v::Settings& s = project_.settings;
    std::vector<std::string> files;
    for (const std::string& written : project_.files)
        files.push_back(d2v::resolveSourcePath(written, path));
    source_ = openVideoSource(files, s);
    reader_ = std::make_unique<PictureReader>(*source_);

    // The stream's own size decides the decoded picture; Picture_Size must agree with it.
    source_->seek(0, 0);
    reader_->restart();
    CodedPicture first;
    for (int i = 0; i < 4 && reader_->sequenceHeader().bytes.empty(); ++i)
        if (!reader_->next(first)) break;
    const SequenceHeader& header = reader_->sequenceHeader();
    if (header.bytes.empty() || header.width <= 0 || header.height <= 0)
        throw std::runtime_error("the first source file does not start with MPEG video");
    streamWidth_ = header.width;
    streamHeight_ = header.height;
    const bool sameSize = s.pictureWidth == header.width && s.pictureHeight == header.height;
    // HD streams code 1080 lines as 1088; an index may name the visible 1080.
    const bool hdVisible =
        s.pictureWidth == header.width && s.pictureHeight == 1080 && header.height == 1088;
    // Older indexers wrote the macroblock-aligned coded size.
    const bool codedSize = project_.version <= 13 && s.pictureWidth == alignUp(header.width, 16) &&
                           (s.pictureHeight == alignUp(header.height, 16) ||
                            s.pictureHeight == alignUp(header.height, 32));
    if (!sameSize && !hdVisible && !codedSize)
        throw std::runtime_error("Picture_Size " + std::to_string(s.pictureWidth) + "x" +
                                 std::to_string(s.pictureHeight) + " does not match the stream's " +
                                 std::to_string(header.width) + "x" +
                                 std::to_string(header.height));
    const int visibleHeight = hdVisible ? 1080 : streamHeight_;
    if (s.clipLeft + s.clipRight >= streamWidth_ || s.clipTop + s.clipBottom >= visibleHeight)
        throw std::runtime_error("Clipping leaves no picture");

    record_.width = streamWidth_ - s.clipLeft - s.clipRight;
    record_.height = visibleHeight - s.clipTop - s.clipBottom;
    record_.frameRateNumerator = s.frameRateNumerator;
    record_.frameRateDenominator = s.frameRateDenominator;
    record_.lastFrame = static_cast<int32_t>(
        std::min<size_t>(map_.frameCount(), std::numeric_limits<int32_t>::max()) - 1);

    converter_ = std::make_unique<FrameConverter>(
        streamWidth_, Window{s.clipLeft, s.clipTop, record_.width, record_.height},
        s.yuvRgbScale == 1);

    fromFlags_ = map_.typed();
    codecId_ = s.mpegType == 1 ? AV_CODEC_ID_MPEG1VIDEO : AV_CODEC_ID_MPEG2VIDEO;
    codec_ = takeDecoder(static_cast<AVCodecID>(codecId_), fromFlags_);
    packet_.reset(av_packet_alloc());
    received_.reset(av_frame_alloc());
    if (!packet_ || !received_) throw std::bad_alloc();
}

Clip::~Clip() {
    // The pictures still cached go back to the decoder's pool first.
    cache_.clear();
    if (codec_) keepDecoder(static_cast<AVCodecID>(codecId_), std::move(codec_));
}

void Clip::seekToLine(size_t line) {
    avcodec_flush_buffers(codec_.get());
    displayOfPts_.clear();
    const d2v::DataLine& d = project_.lines[line];
    source_->seek(static_cast<size_t>(d.file), d.position);
    reader_->restart();
    running_ = true;
    drained_ = false;
    firstFed_ = false;
    lost_ = false;
    currentLine_ = line;
    heldAnchor_ = -1;
    nextDisplay_ = static_cast<uint32_t>(map_.firstPictureOfLine(line));
    nextB_ = nextAnchor_ = nextDisplay_;
    lastAnchorSlot_ = prevAnchorSlot_ = -1;
    gopBaseKnown_ = false;
    // The leading B pictures of an open GOP refer to the previous line, which this run
    // has not decoded: whatever the decoder makes of them is not the picture.
    validFrom_ = nextDisplay_;
    while (validFrom_ < map_.endPictureOfLine(line) &&
           !(map_.flag(validFrom_) & d2v::kFlagDecodable))
        ++validFrom_;
    lastOutput_ = static_cast<int64_t>(nextDisplay_) - 1;
    skipLeft_ = d.skip;
    picturesInLine_ = 0;
    primed_ = false;
}

bool Clip::numberFromFlags(const CodedPicture& picture, int64_t pts, uint32_t& slot) {
    const int type = picture.type;
    // Each picture takes the next slot of its type in the line. In display order a B
    // picture lies between the two I or P pictures decoded before it, and an I or P
    // picture comes only once the B pictures before the previous one are all there; a
    // stream that breaks this does not match the index, and nothing more of this run
    // gets a number, so no picture can be taken for another.
    if (lost_) return false;
    const uint32_t end = static_cast<uint32_t>(map_.endPictureOfLine(currentLine_));
    auto nextOf = [&](uint32_t from, bool b) {
        while (from < end && (b ? !isB(map_.flag(from)) : !isAnchor(map_.flag(from)))) ++from;
        return from;
    };
    if (type == kPictureB) {
        slot = nextOf(nextB_, true);
        if (slot >= end || static_cast<int64_t>(slot) >= lastAnchorSlot_ ||
            static_cast<int64_t>(slot) <= prevAnchorSlot_) {
            lost_ = true;
            return false;
        }
    } else {
        slot = nextOf(nextAnchor_, false);
        if (slot >= end ||
            (map_.flag(slot) & d2v::kFlagTypeMask) != static_cast<uint8_t>(type << 4) ||
            static_cast<int64_t>(nextOf(nextB_, true)) < lastAnchorSlot_) {
            lost_ = true;
            return false;
        }
    }
    // The stream says where in its GOP each picture is shown: the slot must be as far
    // from that GOP's first slot as the picture's temporal reference says. An I picture
    // sets where the count began (streams cut without their GOP headers count again from
    // an I picture), as does the first picture since the seek.
    const int64_t base = static_cast<int64_t>(slot) - picture.temporalReference;
    if (picture.hasGopHeader || type == kPictureI || !gopBaseKnown_) {
        gopBase_ = base;
        gopBaseKnown_ = true;
    } else if ((base - gopBase_) % 1024 != 0) {
        lost_ = true;
        return false;
    }
    if (type == kPictureB) {
        nextB_ = slot + 1;
    } else {
        nextAnchor_ = slot + 1;
        prevAnchorSlot_ = lastAnchorSlot_;
        lastAnchorSlot_ = slot;
    }
    displayOfPts_[pts] = slot;
    return true;
}

void Clip::numberHeld(int64_t pts, int type) {
    // A picture the index does not list gets no number, so it can never be taken for
    // another picture. Nor does one whose coding type differs from the index's flag for
    // its slot: the count has gone wrong there (a damaged stream or index), and every
    // picture after it in this run is left unnumbered as well.
    if (!lost_ && nextDisplay_ < map_.endPictureOfLine(currentLine_)) {
        const uint8_t indexed = map_.flag(nextDisplay_) & d2v::kFlagTypeMask;
        // Old indexers leave the type bits 0; then the count alone decides.
        if (indexed != 0 && indexed != static_cast<uint8_t>(type << 4))
            lost_ = true;
        else
            displayOfPts_[pts] = nextDisplay_;
    }
    ++nextDisplay_;
}

bool Clip::passed(uint32_t picture) const {
    if (!fromFlags_) return static_cast<int64_t>(picture) <= lastOutput_;
    if (map_.lineOfPicture(picture) != currentLine_)
        return map_.lineOfPicture(picture) < currentLine_;
    return picture < (isB(map_.flag(picture)) ? nextB_ : nextAnchor_);
}

void Clip::sendPacket(const uint8_t* data, size_t size, int64_t pts) {
    AVPacket* packet = nullptr;
    if (data) {
        if (av_new_packet(packet_.get(), static_cast<int>(size)) < 0) throw std::bad_alloc();
        std::memcpy(packet_->data, data, size);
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

void Clip::receiveFrames() {
    while (avcodec_receive_frame(codec_.get(), received_.get()) == 0) {
        auto it = displayOfPts_.find(received_->pts);
        if (it == displayOfPts_.end() || it->second < validFrom_) {
            av_frame_unref(received_.get());
            if (it != displayOfPts_.end()) displayOfPts_.erase(it);
            continue;
        }
        const uint32_t index = it->second;
        displayOfPts_.erase(it);
        lastOutput_ = std::max<int64_t>(lastOutput_, index);
        cache_.remove_if([index](const Cached& c) { return c.picture == index; });
        FramePtr frame(av_frame_alloc());
        if (!frame) throw std::bad_alloc();
        av_frame_move_ref(frame.get(), received_.get());
        cache_.push_front(Cached{index, std::move(frame)});
        while (cache_.size() > kCachedPictures) cache_.pop_back();
    }
}

bool Clip::enterNextLine() {
    // A line ends after as many pictures as it has flags. The reference indexer starts a
    // line at every I picture, others only at GOP starts (an extra I picture stays inside
    // the line), and counting serves both.
    if (heldAnchor_ >= 0) numberHeld(heldAnchor_, heldType_);
    heldAnchor_ = -1;
    // Numbered from the flags, a line is complete when every slot has been taken.
    const uint32_t end = static_cast<uint32_t>(map_.endPictureOfLine(currentLine_));
    if (fromFlags_ && !lost_) {
        for (uint32_t p = std::min(nextB_, nextAnchor_); p < end; ++p)
            if (p >= (isB(map_.flag(p)) ? nextB_ : nextAnchor_)) lost_ = true;
    }
    picturesInLine_ = 0;
    ++currentLine_;
    if (currentLine_ >= map_.lineCount()) {
        // The stream goes on beyond the index: nothing more to number.
        sendPacket(nullptr, 0, 0);
        drained_ = true;
        return false;
    }
    nextDisplay_ = static_cast<uint32_t>(map_.firstPictureOfLine(currentLine_));
    nextB_ = nextAnchor_ = nextDisplay_;
    lastAnchorSlot_ = prevAnchorSlot_ = -1;
    return true;
}

bool Clip::feedOne() {
    CodedPicture picture;
    int passedOver = 0;
    for (;;) {
        if (!reader_->next(picture)) {
            // End of the stream: the last anchor takes its slot and the decoder gives
            // back what it still holds.
            if (heldAnchor_ >= 0) numberHeld(heldAnchor_, heldType_);
            heldAnchor_ = -1;
            sendPacket(nullptr, 0, 0);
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
        if (picturesInLine_ ==
                map_.endPictureOfLine(currentLine_) - map_.firstPictureOfLine(currentLine_) &&
            !enterNextLine())
            return false;
        break;
    }
    ++picturesInLine_;
    const int64_t pts = nextPts_++;
    if (fromFlags_) {
        uint32_t slot = 0;
        const bool numbered = numberFromFlags(picture, pts, slot);
        // No picture refers to a B picture, so one shown before the wanted pictures need
        // not be decoded at all: a seek then costs the anchors up to the frame, not the
        // whole GOP.
        if (picture.type == kPictureB && (!numbered || slot < wantedFrom_)) {
            displayOfPts_.erase(pts);
            return true;
        }
    } else if (picture.type == kPictureB) {
        const uint32_t display = nextDisplay_;
        numberHeld(pts, picture.type);
        if (display < wantedFrom_) {
            displayOfPts_.erase(pts);
            return true;
        }
    } else {
        if (heldAnchor_ >= 0) numberHeld(heldAnchor_, heldType_);
        heldAnchor_ = pts;
        heldType_ = picture.type;
    }
    if (!picture.hasSequenceHeader && !primed_) {
        // A decoder fresh from a seek needs the sequence parameters before its first picture.
        const std::vector<uint8_t>& header = reader_->sequenceHeader().bytes;
        joined_.assign(header.begin(), header.end());
        joined_.insert(joined_.end(), picture.bytes.begin(), picture.bytes.end());
        sendPacket(joined_.data(), joined_.size(), pts);
    } else {
        sendPacket(picture.bytes.data(), picture.bytes.size(), pts);
    }
    primed_ = true;
    return true;
}

const AVFrame* Clip::cached(uint32_t index) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->picture != index) continue;
        cache_.splice(cache_.begin(), cache_, it);
        return cache_.front().frame.get();
    }
    return nullptr;
}

void Clip::decode(int32_t frame) {
    const FrameFields fields = map_.frame(static_cast<size_t>(frame));
    auto missing = [&] { return !cached(fields.top) || !cached(fields.bottom); };
    if (!missing()) return;

    const uint32_t last = fields.last();
    const size_t lastLine = map_.lineOfPicture(last);
    // Going on from where the decoder stands is right when no missing picture has been
    // passed or lies in the undecodable start of this run, and they are near.
    bool goOn = running_ && !drained_ && !lost_ && firstFed_ && lastLine + 1 >= currentLine_ &&
                lastLine <= currentLine_ + kMaxLinesAhead;
    for (uint32_t picture : {fields.top, fields.bottom})
        if (!cached(picture) && (passed(picture) || picture < validFrom_)) goOn = false;
    if (!goOn) seekToLine(map_.startLine(static_cast<size_t>(frame)));
    wantedFrom_ = cached(fields.top)      ? fields.bottom
                  : cached(fields.bottom) ? fields.top
                                          : fields.first();

    // Once the decoder is two I pictures past the line of the later picture, everything
    // of that line has come out; a picture still missing then is damaged or not there.
    while (missing()) {
        if (drained_ || lost_ || (firstFed_ && currentLine_ > lastLine + 1)) break;
        if (!feedOne()) break;
    }
    if (missing()) {
        running_ = false;
        throw std::runtime_error("frame " + std::to_string(frame) + " cannot be decoded");
    }
}

const AVFrame* Clip::assemble(int32_t frame) {
    decode(frame);
    const FrameFields fields = map_.frame(static_cast<size_t>(frame));
    const AVFrame* top = cached(fields.top);
    const AVFrame* bottom = cached(fields.bottom);
    TAVELKIN_ASSERT(top && bottom);
    return converter_->weave(top, bottom);
}

const uint8_t* Clip::rgbFrame(int32_t frame) {
    frame = std::clamp(frame, 0, record_.lastFrame);
    if (rgbFrame_ != frame) {
        rgbFrame_ = -1;
        converter_->convert(assemble(frame), true, rgb_);
        rgbFrame_ = frame;
    }
    return rgb_.data();
}

const uint8_t* Clip::yuvFrame(int32_t frame) {
    frame = std::clamp(frame, 0, record_.lastFrame);
    if (yuvFrame_ != frame) {
        yuvFrame_ = -1;
        converter_->convert(assemble(frame), false, yuv_);
        yuvFrame_ = frame;
    }
    return yuv_.data();
}

}  // namespace dgdecode
