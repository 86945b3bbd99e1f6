#include "decoder/lib/Clip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/Assert.h"

namespace dgdecode {

void CodecContextDeleter::operator()(AVCodecContext* context) const {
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

namespace {

// Far beyond any real project (ten hours of video index to a few megabytes); a larger
// file is not a project and is not read into memory.
constexpr std::streamoff kMaxProjectBytes = 256 * 1024 * 1024;
// Pictures passed over after a seek before the line's I picture must have turned up.
constexpr int kMaxPicturesBeforeStart = 512;
// Decoded pictures kept for frames asked for next: a GOP's worth at least, within a
// memory budget for large pictures.
constexpr size_t kCacheBudgetBytes = 64 * 1024 * 1024;
constexpr size_t kMinCachedPictures = 8;
constexpr size_t kMaxCachedPictures = 16;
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

    const AVCodec* codec =
        avcodec_find_decoder(s.mpegType == 1 ? AV_CODEC_ID_MPEG1VIDEO : AV_CODEC_ID_MPEG2VIDEO);
    if (!codec) throw std::runtime_error("no MPEG video decoder available");
    codec_.reset(avcodec_alloc_context3(codec));
    packet_.reset(av_packet_alloc());
    received_.reset(av_frame_alloc());
    woven_.reset(av_frame_alloc());
    if (!codec_ || !packet_ || !received_ || !woven_) throw std::bad_alloc();
    codec_->thread_count = 1;  // one decoder, one thread: bounded memory, ordered output
    if (avcodec_open2(codec_.get(), codec, nullptr) < 0)
        throw std::runtime_error("cannot open the MPEG video decoder");
}

Clip::~Clip() = default;

void Clip::seekToLine(size_t line) {
    avcodec_flush_buffers(codec_.get());
    displayOfPts_.clear();
    const d2v::DataLine& d = project_.lines[line];
    source_->seek(static_cast<size_t>(d.file), d.position);
    reader_->restart();
    running_ = true;
    drained_ = false;
    firstFed_ = false;
    currentLine_ = line;
    heldAnchor_ = -1;
    lost_ = false;
    nextDisplay_ = static_cast<uint32_t>(map_.firstPictureOfLine(line));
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

void Clip::assignDisplay(int64_t pts, int type) {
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
    const size_t frameBytes = static_cast<size_t>(streamWidth_) * streamHeight_ * 3 / 2 + 1;
    const size_t capacity =
        std::clamp(kCacheBudgetBytes / frameBytes, kMinCachedPictures, kMaxCachedPictures);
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
        while (cache_.size() > capacity) cache_.pop_back();
    }
}

bool Clip::feedOne() {
    CodedPicture picture;
    int passed = 0;
    for (;;) {
        if (!reader_->next(picture)) {
            // End of the stream: the last anchor takes its slot and the decoder gives
            // back what it still holds.
            if (heldAnchor_ >= 0) assignDisplay(heldAnchor_, heldType_);
            heldAnchor_ = -1;
            sendPacket(nullptr, 0, 0);
            drained_ = true;
            return false;
        }
        if (!firstFed_) {
            // Before this line's I picture: pictures of the previous line, and the I
            // pictures that share this line's position (`skip`).
            if (++passed > kMaxPicturesBeforeStart)
                throw std::runtime_error("the stream has no I picture near the indexed position");
            if (picture.type != kPictureI) continue;
            if (skipLeft_ > 0) {
                --skipLeft_;
                continue;
            }
            firstFed_ = true;
            break;
        }
        // A line ends after as many pictures as it has flags. The reference indexer starts
        // a line at every I picture, others only at GOP starts (an extra I picture stays
        // inside the line), and counting serves both.
        if (picturesInLine_ ==
            map_.endPictureOfLine(currentLine_) - map_.firstPictureOfLine(currentLine_)) {
            if (heldAnchor_ >= 0) assignDisplay(heldAnchor_, heldType_);
            heldAnchor_ = -1;
            picturesInLine_ = 0;
            ++currentLine_;
            if (currentLine_ >= map_.lineCount()) {
                // The stream goes on beyond the index: nothing more to number.
                sendPacket(nullptr, 0, 0);
                drained_ = true;
                return false;
            }
            nextDisplay_ = static_cast<uint32_t>(map_.firstPictureOfLine(currentLine_));
        }
        break;
    }
    ++picturesInLine_;
    const int64_t pts = nextPts_++;
    if (picture.type == kPictureB) {
        const uint32_t display = nextDisplay_;
        assignDisplay(pts, picture.type);
        // No picture refers to a B picture, so one shown before the wanted pictures need
        // not be decoded at all: a seek then costs the anchors up to the frame, not the
        // whole GOP.
        if (display < wantedFrom_) {
            displayOfPts_.erase(pts);
            return true;
        }
    } else {
        if (heldAnchor_ >= 0) assignDisplay(heldAnchor_, heldType_);
        heldAnchor_ = pts;
        heldType_ = picture.type;
    }
    if (!picture.hasSequenceHeader && !primed_) {
        // A decoder fresh from a seek needs the sequence parameters before its first picture.
        const std::vector<uint8_t>& header = reader_->sequenceHeader().bytes;
        std::vector<uint8_t> joined(header);
        joined.insert(joined.end(), picture.bytes.begin(), picture.bytes.end());
        sendPacket(joined.data(), joined.size(), pts);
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
    bool goOn = running_ && !drained_ && firstFed_ && lastLine + 1 >= currentLine_ &&
                lastLine <= currentLine_ + kMaxLinesAhead;
    for (uint32_t picture : {fields.top, fields.bottom})
        if (!cached(picture) &&
            (static_cast<int64_t>(picture) <= lastOutput_ || picture < validFrom_))
            goOn = false;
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
    if (top == bottom) return top;

    // A frame made of fields of two pictures: even rows from one, odd rows from the other.
    if (top->format != bottom->format || top->width != bottom->width ||
        top->height != bottom->height)
        throw std::runtime_error("fields of frame " + std::to_string(frame) + " do not match");
    if (woven_->format != top->format || woven_->width != top->width ||
        woven_->height != top->height || !woven_->data[0]) {
        av_frame_unref(woven_.get());
        woven_->format = top->format;
        woven_->width = top->width;
        woven_->height = top->height;
        if (av_frame_get_buffer(woven_.get(), 0) < 0) throw std::bad_alloc();
    }
    if (av_frame_make_writable(woven_.get()) < 0) throw std::bad_alloc();
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(top->format));
    if (!desc) throw std::runtime_error("unknown picture format");
    for (int plane = 0; plane < 3 && top->data[plane]; ++plane) {
        const int rows =
            plane == 0 ? top->height : AV_CEIL_RSHIFT(top->height, desc->log2_chroma_h);
        const int bytes =
            av_image_get_linesize(static_cast<AVPixelFormat>(top->format), top->width, plane);
        for (int row = 0; row < rows; ++row) {
            const AVFrame* from = row % 2 == 0 ? top : bottom;
            std::memcpy(woven_->data[plane] + static_cast<ptrdiff_t>(row) * woven_->linesize[plane],
                        from->data[plane] + static_cast<ptrdiff_t>(row) * from->linesize[plane],
                        static_cast<size_t>(bytes));
        }
    }
    return woven_.get();
}

void Clip::convert(const AVFrame* source, bool rgb, std::vector<uint8_t>& out) {
    if (source->width != streamWidth_ || source->height < record_.height)
        throw std::runtime_error("the stream changes its picture size");
    const d2v::Settings& s = project_.settings;
    const AVPixelFormat target = rgb ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUV420P;
    const int key[4] = {source->format, source->width, source->height, rgb ? 1 : 0};
    if (!sws_ || !std::equal(key, key + 4, swsKey_)) {
        sws_.reset(sws_getContext(source->width, source->height,
                                  static_cast<AVPixelFormat>(source->format), source->width,
                                  source->height, target, SWS_POINT, nullptr, nullptr, nullptr));
        if (!sws_) throw std::runtime_error("cannot convert the picture format");
        std::copy(key, key + 4, swsKey_);
        // BT.601 throughout. For RGB, PC scale stretches studio-range luma (16..235) to
        // 0..255; TV scale keeps the levels, which is the conversion of a full-range source.
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        const int sourceFullRange = rgb ? (s.yuvRgbScale == 1 ? 0 : 1) : 0;
        sws_setColorspaceDetails(sws_.get(), coefficients, sourceFullRange, coefficients,
                                 rgb ? 1 : 0, 0, 1 << 16, 1 << 16);
    }

    // Convert the whole picture, then cut the clipped window out of it.
    const int w = source->width, h = source->height;
    uint8_t* planes[4] = {};
    int strides[4] = {};
    // Kept between calls: a fresh buffer of this size costs more in page faults than the
    // conversion itself.
    std::vector<uint8_t>& whole = whole_;
    if (rgb) {
        whole.resize(static_cast<size_t>(w) * h * 3);
        planes[0] = whole.data();
        strides[0] = w * 3;
    } else {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        whole.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
        planes[0] = whole.data();
        planes[1] = planes[0] + static_cast<size_t>(w) * h;
        planes[2] = planes[1] + static_cast<size_t>(cw) * ch;
        strides[0] = w;
        strides[1] = strides[2] = cw;
    }
    sws_scale(sws_.get(), source->data, source->linesize, 0, h, planes, strides);

    const int ow = record_.width, oh = record_.height;
    const int left = s.clipLeft, top = s.clipTop;
    if (rgb) {
        out.resize(static_cast<size_t>(ow) * oh * 3);
        for (int y = 0; y < oh; ++y)
            std::memcpy(out.data() + static_cast<size_t>(y) * ow * 3,
                        planes[0] + (static_cast<size_t>(y + top) * w + left) * 3,
                        static_cast<size_t>(ow) * 3);
        return;
    }
    const int ocw = (ow + 1) / 2, och = (oh + 1) / 2;
    out.resize(static_cast<size_t>(ow) * oh + 2 * static_cast<size_t>(ocw) * och);
    uint8_t* y0 = out.data();
    for (int y = 0; y < oh; ++y)
        std::memcpy(y0 + static_cast<size_t>(y) * ow,
                    planes[0] + static_cast<size_t>(y + top) * w + left, static_cast<size_t>(ow));
    // Chroma is cut at the nearest even luma position, the best 4:2:0 allows.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int c = 1; c <= 2; ++c) {
        uint8_t* to = y0 + static_cast<size_t>(ow) * oh + static_cast<size_t>(c - 1) * ocw * och;
        for (int y = 0; y < och; ++y) {
            const int sy = std::min(y + top / 2, ch - 1);
            const int sx = std::min(left / 2, cw - ocw);
            std::memcpy(to + static_cast<size_t>(y) * ocw,
                        planes[c] + static_cast<size_t>(sy) * cw + sx, static_cast<size_t>(ocw));
        }
    }
}

const uint8_t* Clip::rgbFrame(int32_t frame) {
    frame = std::clamp(frame, 0, record_.lastFrame);
    if (rgbFrame_ != frame) {
        rgbFrame_ = -1;
        convert(assemble(frame), true, rgb_);
        rgbFrame_ = frame;
    }
    return rgb_.data();
}

const uint8_t* Clip::yuvFrame(int32_t frame) {
    frame = std::clamp(frame, 0, record_.lastFrame);
    if (yuvFrame_ != frame) {
        yuvFrame_ = -1;
        convert(assemble(frame), false, yuv_);
        yuvFrame_ = frame;
    }
    return yuv_.data();
}

}  // namespace dgdecode
