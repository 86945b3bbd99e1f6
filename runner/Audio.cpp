/*
 * Turns one audio track of a clip's source files into packets that run in step with a chosen range
 * of pictures. open() demuxes the joined files, finds the time stamp of a known picture and
 * derives from it the tick where the range starts. After that next() hands out packets stamped in
 * samples from that start, either copied as they are or decoded, resampled and encoded as MP3.
 * Both ways measure source time with timeOf(), samplesFrom() and mended(), and fill gaps with
 * silence. nextTime() fetches a packet ahead and keeps it for the following next().
 */
#include "runner/Audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "mpeg/SourceFiles.h"
#include "runner/FfmpegError.h"

namespace runner {

// Accepts "copy", "none", "mp3" and "mp3:N" with N from 32 to 320. So "mp3:128" gives 128, while
// "mp3:", "mp3:16" and "mp3x" are refused. When false is returned, `choice` is left as it was.
bool parseAudioMode(const std::string& text, AudioChoice& choice) {
    if (text == "copy") {
        choice.mode = AudioChoice::Mode::Copy;
        return true;
    }
    if (text == "none") {
        choice.mode = AudioChoice::Mode::None;
        return true;
    }
    if (text.compare(0, 3, "mp3") != 0) return false;
    if (text.size() == 3) {
        choice.mode = AudioChoice::Mode::Mp3;
        // Zero stands for no rate given; open() then takes defaultMp3Kbps.
        choice.kbps = 0;
        return true;
    }
    if (text[3] != ':') return false;
    const std::string digits = text.substr(4);
    // At most three digits and nothing else reach std::stoi, so it can neither throw nor overflow,
    // and signs or spaces are refused.
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const int kbps = std::stoi(digits);
    if (kbps < 32 || kbps > 320) return false;
    choice.mode = AudioChoice::Mode::Mp3;
    choice.kbps = kbps;
    return true;
}

namespace {

constexpr int defaultMp3Kbps = 192;
constexpr int64_t ticksPerSecond = 90000;

// The source files as one stream for the demuxer.
struct JoinedInput {
    explicit JoinedInput(const std::vector<std::string>& files) : files(files) {}
    mpeg::SourceFiles files;
    uint64_t position = 0;

    // Called by libavformat, which is C code: an exception must not pass through it, so a failed
    // read becomes an I/O error code. Nothing read means the end of the joined files, which has to
    // be told as AVERROR_EOF and not as 0.
    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<JoinedInput*>(opaque);
        try {
            const size_t got = self->files.read(self->position, buffer, static_cast<size_t>(size));
            self->position += got;
            return got == 0 ? AVERROR_EOF : static_cast<int>(got);
        } catch (const std::exception&) {
            return AVERROR(EIO);
        }
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<JoinedInput*>(opaque);
        const auto total = static_cast<int64_t>(self->files.totalSize());
        // AVSEEK_SIZE asks only for the length, so the position must stay where it is.
        if (whence & AVSEEK_SIZE) return total;
        int64_t target = offset;
        switch (whence & ~AVSEEK_FORCE) {
            case SEEK_SET:
                break;
            case SEEK_CUR:
                target += static_cast<int64_t>(self->position);
                break;
            case SEEK_END:
                target += total;
                break;
            default:
                return AVERROR(EINVAL);
        }
        // The end itself is an allowed target. A refused seek leaves the position unchanged.
        if (target < 0 || target > total) return AVERROR(EINVAL);
        self->position = static_cast<uint64_t>(target);
        return target;
    }
};

// av_packet_free() also clears the pointer it is given; here that is just the local copy, which is
// enough for a deleter.
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

std::string codecLabel(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_AC3:
            return "AC-3";
        case AV_CODEC_ID_EAC3:
            return "E-AC-3";
        case AV_CODEC_ID_MP1:
            return "MPEG audio layer 1";
        case AV_CODEC_ID_MP2:
            return "MPEG audio layer 2";
        case AV_CODEC_ID_MP3:
            return "MP3";
        case AV_CODEC_ID_DTS:
            return "DTS";
        case AV_CODEC_ID_PCM_DVD:
            return "LPCM";
        default:
            return avcodec_get_name(id);
    }
}

// Audio AVI carries as it is, with a fixed number of samples per packet.
bool copiable(AVCodecID id) {
    return id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3 ||
           id == AV_CODEC_ID_MP1;
}

}  // namespace

struct AudioTrack::Impl {
    // The order matters at the end: the demuxer is closed while its I/O context still exists, and
    // with custom I/O it does not free that context itself. The buffer is freed through
    // io->buffer, since libavformat may have replaced the one allocated in open(). `input` is a
    // member and so outlives this body, which keeps the callbacks' pointer valid during the close.
    // The calls accept null, so an Impl left half built by a throw in open() is released as well.
    ~Impl() {
        av_audio_fifo_free(fifo);
        swr_free(&resampler);
        avcodec_free_context(&decoder);
        avcodec_free_context(&encoder);
        avcodec_parameters_free(&output);
        av_frame_free(&decoded);
        if (format) avformat_close_input(&format);
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }

    std::unique_ptr<JoinedInput> input;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    int stream = -1;
    // Only a starting value: open() puts the track's own time base here, and startTicks, lastPts
    // and the ticks passed to samplesFrom() are counted in it.
    AVRational streamBase{1, ticksPerSecond};
    std::deque<PacketPtr> queued;  // read ahead while the pictures' first time stamp was sought
    bool sourceEnded = false;

    int64_t startTicks = 0;    // stream time of the range's first frame
    int64_t totalSamples = 0;  // the range's length in samples
    // The unit of the sample counts below. It is the track's own rate when copying, but the
    // encoder's rate when making MP3, because there the samples are counted after resampling.
    int rate = 48000;
    bool copy = true;
    AVCodecParameters* output = nullptr;
    std::string label;

    // Copy: the samples per packet, the position reached, silence still to write.
    int64_t frameSamples = 0;
    // Counts silence and copied packets alike, so it is also the time stamp of the next packet
    // written.
    int64_t position = 0;
    int64_t pendingSilence = 0;
    PacketPtr held;  // a packet waiting behind silence
    PacketPtr silence;
    int64_t lastPts = AV_NOPTS_VALUE;

    // MP3: decoder, resampler, the samples waiting for the encoder, the encoder.
    AVCodecContext* decoder = nullptr;
    AVCodecContext* encoder = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* decoded = nullptr;
    int64_t fed = 0;  // input samples given to the fifo, on the input timeline
    // The samples the encoder is to be given: the range's length less the encoder's delay, which
    // the encoder puts in front by itself.
    int64_t inputTotal = 0;
    int64_t encodedFrames = 0;
    // Set once the last samples have gone to the encoder; `drained` follows when the encoder has
    // been told that no more will come. Packets may still come out of it after both are set.
    bool draining = false;
    bool drained = false;
    PacketPtr ready;  // the packet next() hands out next

    // The next packet of the track, in stream order; null at the end.
    PacketPtr readPacket() {
        // The packets open() set aside come before what the demuxer reads next; taken the other
        // way round, the track would be out of order.
        if (!queued.empty()) {
            PacketPtr p = std::move(queued.front());
            queued.pop_front();
            return p;
        }
        while (!sourceEnded) {
            PacketPtr p(av_packet_alloc());
            // A read error ends the track just as the end of the files does, and sourceEnded keeps
            // later calls from reading on.
            const int status = av_read_frame(format, p.get());
            if (status < 0) {
                sourceEnded = true;
                break;
            }
            if (p->stream_index == stream) return p;
        }
        return nullptr;
    }

    // The packet's time in stream ticks, carried on from the last one when it has none.
    int64_t timeOf(const AVPacket& p, int64_t samples) {
        // Falls back from the presentation time to the decoding time, then to the last known time
        // plus `samples`. With 90000 ticks a second and 48000 Hz, 1536 samples add 2880 ticks. The
        // result is still AV_NOPTS_VALUE while no packet has carried a time, and callers have to
        // check for that. Each call moves lastPts on.
        int64_t pts = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
        if (pts == AV_NOPTS_VALUE && lastPts != AV_NOPTS_VALUE) {
            pts = lastPts + av_rescale_q(samples, AVRational{1, rate}, streamBase);
        }
        lastPts = pts;
        return pts;
    }
    // Gives the place in the range, in samples at `rate`: negative before the first frame, 0 at
    // its start. The corrections gathered by mended() are included.
    int64_t samplesFrom(int64_t ticks) const {
        return av_rescale_q(ticks - startTicks, streamBase, AVRational{1, rate}) + shift;
    }

    // A jump of the time stamps by more than a second once the audio has begun (a disc's
    // cells coded apart) is no gap in the sound: the time line is taken up again where the
    // audio written so far ends, as the pictures go on frame after frame.
    int64_t shift = 0;
    // `at` comes from samplesFrom(), so the correction added to `shift` also applies to the
    // packets that follow. With 96000 samples reached at 48000 Hz and a packet placed at 1000000,
    // shift drops by 904000 and the next packets follow on from 96000. Before any audio is written
    // the distance is left alone, because then it is real: sound that starts late, or lies before
    // the range.
    int64_t mended(int64_t at, int64_t reached, bool begun) {
        if (begun && std::llabs(at - reached) > rate) {
            shift += reached - at;
            return reached;
        }
        return at;
    }

    // Encodes one packet of silence with the track's codec, rate, channels and bit rate, so that
    // it can stand among the copied packets. It is made once, when first needed, and used again
    // for each silent packet.
    void makeSilence() {
        const AVCodec* codec = avcodec_find_encoder(output->codec_id);
        if (!codec) {
            throw std::runtime_error("a codec is missing: no " + label +
                                     " encoder for the silence before the audio");
        }
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        // Frees the encoder on each way out, including the exceptions below.
        struct Free {
            AVCodecContext*& c;
            ~Free() { avcodec_free_context(&c); }
        } freeCtx{ctx};
        ctx->sample_rate = output->sample_rate;
        av_channel_layout_copy(&ctx->ch_layout, &output->ch_layout);
        ctx->bit_rate = output->bit_rate;
        ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        check(avcodec_open2(ctx, codec, nullptr), "open the " + label + " encoder");
        AVFrame* frame = av_frame_alloc();
        // An encoder without a fixed frame size reports 0; the silence then gets the length of the
        // track's own packets.
        frame->nb_samples = ctx->frame_size > 0 ? ctx->frame_size : static_cast<int>(frameSamples);
        frame->format = ctx->sample_fmt;
        av_channel_layout_copy(&const_cast<AVFrame*>(frame)->ch_layout, &ctx->ch_layout);
        frame->sample_rate = ctx->sample_rate;
        av_frame_get_buffer(frame, 0);
        PacketPtr packet(av_packet_alloc());
        bool got = false;
        // An encoder may hold back its first frames, so silence is sent until a packet appears, 16
        // frames at most. If none has come by then, the flush below asks for what is still inside.
        for (int i = 0; i < 16 && !got; ++i) {
            av_samples_set_silence(frame->extended_data, 0, frame->nb_samples,
                                   frame->ch_layout.nb_channels, ctx->sample_fmt);
            frame->pts = i * frame->nb_samples;
            avcodec_send_frame(ctx, frame);
            got = avcodec_receive_packet(ctx, packet.get()) == 0;
        }
        if (!got) {
            avcodec_send_frame(ctx, nullptr);
            got = avcodec_receive_packet(ctx, packet.get()) == 0;
        }
        av_frame_free(&frame);
        if (!got) throw std::runtime_error("no silence could be made for the " + label + " audio");
        silence = std::move(packet);
    }

    // Goes round until a packet can be written or the range or source ends. Silence that is due
    // goes out first, then the packet held behind it. Packets get `position` as their time stamp
    // instead of their own, so the output has no holes. When the source ends early nothing is
    // added, and the copied track is simply shorter.
    bool nextCopy(AVPacket* out) {
        for (;;) {
            if (pendingSilence > 0) {
                if (!silence) makeSilence();
                // Takes a reference, not the packet itself, since the same silence may be needed
                // again.
                av_packet_ref(out, silence.get());
                out->pts = out->dts = position;
                out->duration = frameSamples;
                out->stream_index = 0;
                position += frameSamples;
                --pendingSilence;
                return true;
            }
            PacketPtr p = held ? std::move(held) : readPacket();
            if (!p) return false;
            int64_t samples = av_get_audio_frame_duration2(output, p->size);
            if (samples <= 0) samples = frameSamples;
            if (frameSamples == 0) frameSamples = samples;
            const int64_t ticks = timeOf(*p, samples);
            // With no time known yet the packet cannot be placed in the range, so it is passed
            // over.
            if (ticks == AV_NOPTS_VALUE) continue;
            const int64_t at = mended(samplesFrom(ticks), position, position > 0);
            // A packet counts when most of it lies in the range.
            if (at + samples / 2 < 0) continue;
            // The mirror of the test above: with 1536 samples, a packet starting 700 before the
            // range is kept and one starting 800 before it is dropped, and at the end the packet's
            // middle decides too.
            if (at + samples / 2 >= totalSamples) return false;
            const int64_t gap = at - position;
            if (gap > samples / 2) {
                // Rounded to whole packets, as a coded packet cannot be cut. A gap of 4000 with
                // 1536 samples a packet gives (4000 + 768) / 1536 = 3 silent packets; the held
                // packet then starts at 4608, 608 samples late, which is under half a packet.
                pendingSilence = (gap + samples / 2) / samples;
                if (pendingSilence > 0) {
                    held = std::move(p);
                    continue;
                }
            }
            // Only an overlap of more than one and a half packets, 2304 samples for 1536, drops
            // the packet. Smaller ones are written at `position`, so that jitter in the time
            // stamps costs no sound.
            if (gap < -samples / 2 - samples) continue;  // audio that repeats what was written
            av_packet_move_ref(out, p.get());
            out->pts = out->dts = position;
            out->duration = samples;
            out->stream_index = 0;
            // The byte offset belongs to the source files and means nothing in the output.
            out->pos = -1;
            position += samples;
            return true;
        }
    }

    // Converts `frame` (or flushes the resampler with null) and puts the samples at
    // `at` on the input timeline into the fifo, filling or dropping to keep them there.
    void feed(const AVFrame* frame, int64_t at) {
        // An upper bound that includes samples the resampler still holds; swr_convert() returns
        // how many it really wrote.
        const int room = swr_get_out_samples(resampler, frame ? frame->nb_samples : 0);
        if (room <= 0) return;
        uint8_t** data = nullptr;
        av_samples_alloc_array_and_samples(&data, nullptr, encoder->ch_layout.nb_channels, room,
                                           encoder->sample_fmt, 0);
        int got = swr_convert(resampler, data, room,
                              frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                              frame ? frame->nb_samples : 0);
        int skip = 0;
        if (got > 0 && at != AV_NOPTS_VALUE) {
            // Time stamps jitter by a few samples; only a real gap or overlap is mended.
            const int64_t tolerance = rate / 50;
            // The tolerance is a fiftieth of a second, 960 samples at 48000 Hz. With fed at 48000,
            // a frame at 50000 is preceded by 2000 samples of silence, while one at 48500 is
            // appended directly. The silence stops at inputTotal, so a late frame cannot make the
            // track longer than the range.
            if (at > fed + tolerance) {
                const int64_t fill = std::min(at - fed, inputTotal - fed);
                if (fill > 0) {
                    uint8_t** zeros = nullptr;
                    av_samples_alloc_array_and_samples(
                        &zeros, nullptr, encoder->ch_layout.nb_channels, static_cast<int>(fill),
                        encoder->sample_fmt, 0);
                    av_samples_set_silence(zeros, 0, static_cast<int>(fill),
                                           encoder->ch_layout.nb_channels, encoder->sample_fmt);
                    av_audio_fifo_write(fifo, reinterpret_cast<void**>(zeros),
                                        static_cast<int>(fill));
                    av_freep(&zeros[0]);
                    av_freep(&zeros);
                    fed += fill;
                }
            } else if (at < fed - tolerance) {
                // The part already covered is cut from the front. With fed at 48000 and 1152
                // samples at 47000, the first 1000 are skipped and 152 written; had they started
                // at 46800, the whole frame would go.
                skip = static_cast<int>(std::min<int64_t>(fed - at, got));
            }
        }
        if (got > skip && fed < inputTotal) {
            // Cuts the last frame at the end of the range.
            const int count = static_cast<int>(std::min<int64_t>(got - skip, inputTotal - fed));
            if (fed < 0) {
                // Samples before the timeline's start (the encoder's delay) are dropped.
                const int drop = static_cast<int>(std::min<int64_t>(-fed, count));
                skip += drop;
                fed += drop;
                if (count - drop > 0) {
                    void* planes[8];
                    const int bytes = av_get_bytes_per_sample(encoder->sample_fmt);
                    for (int c = 0; c < encoder->ch_layout.nb_channels && c < 8; ++c) {
                        planes[c] = data[c] + static_cast<std::ptrdiff_t>(skip) * bytes;
                    }
                    av_audio_fifo_write(fifo, planes, count - drop);
                    fed += count - drop;
                }
            } else {
                // The encoder's format is planar, one pointer per channel, so each plane has to be
                // moved on by the skipped samples separately.
                void* planes[8];
                const int bytes = av_get_bytes_per_sample(encoder->sample_fmt);
                for (int c = 0; c < encoder->ch_layout.nb_channels && c < 8; ++c) {
                    planes[c] = data[c] + static_cast<std::ptrdiff_t>(skip) * bytes;
                }
                av_audio_fifo_write(fifo, planes, count);
                fed += count;
            }
        }
        // There are two allocations: data[0] is the block holding the samples of all the planes,
        // and data is the table of pointers to them. The block goes first, as it is reached
        // through the table.
        av_freep(&data[0]);
        av_freep(&data);
    }

    // Called with the first decoded frame, whose format, channels and rate are then known for
    // certain. The output side is the encoder's, so the fifo holds samples ready for it.
    void openResampler(const AVFrame* frame) {
        check(swr_alloc_set_opts2(&resampler, &encoder->ch_layout, encoder->sample_fmt,
                                  encoder->sample_rate, &const_cast<AVFrame*>(frame)->ch_layout,
                                  static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                  nullptr),
              "set up the audio conversion");
        check(swr_init(resampler), "set up the audio conversion");
    }

    // Decodes until the fifo holds a frame's worth for the encoder, or the source ends.
    void fill() {
        // The encoder takes a fixed number of samples per frame, so decoding in larger steps would
        // only make the fifo grow.
        const int want = encoder->frame_size;
        while (av_audio_fifo_size(fifo) < want && fed < inputTotal) {
            PacketPtr p = readPacket();
            if (!p) {
                // A null packet tells the decoder that the source has ended, and the loop below
                // then collects the frames it still held. After that the outer loop stops, even
                // with too few samples in the fifo; nextMp3() makes up the rest.
                avcodec_send_packet(decoder, nullptr);
            } else {
                const int64_t ticks = timeOf(*p, 0);
                // Packets long before the range need not be decoded.
                if (ticks != AV_NOPTS_VALUE && samplesFrom(ticks) < -rate) continue;
                if (avcodec_send_packet(decoder, p.get()) < 0) continue;  // a damaged frame
            }
            for (;;) {
                const int status = avcodec_receive_frame(decoder, decoded);
                // Covers the decoder wanting more input, its end and an error alike: in each case
                // there is no frame to take now.
                if (status < 0) break;
                if (!resampler) openResampler(decoded);
                int64_t at = AV_NOPTS_VALUE;
                const int64_t pts = decoded->best_effort_timestamp;
                if (pts != AV_NOPTS_VALUE) {
                    // The encoder delays its input by initial_padding samples, so the sound goes
                    // in that much earlier to come out on time. With a padding of 1105, sound due
                    // at sample 4800 is placed at 3695.
                    at = mended(samplesFrom(pts) - encoder->initial_padding, fed, fed > 0);
                }
                feed(decoded, at);
                av_frame_unref(decoded);
            }
            if (!p) break;
        }
    }

    // Asks the encoder for a packet first and feeds it only when it has none. The stages go one
    // way: full frames, a last one filled up with silence, the flush, then the packets still
    // inside, and false from there on.
    bool nextMp3(AVPacket* out) {
        PacketPtr packet(av_packet_alloc());
        for (;;) {
            if (avcodec_receive_packet(encoder, packet.get()) == 0) {
                av_packet_move_ref(out, packet.get());
                // The stamp is counted from the packets handed out: with 1152 samples a frame, the
                // fifth packet starts at 4 * 1152 = 4608.
                out->pts = out->dts = encodedFrames * encoder->frame_size;
                out->duration = encoder->frame_size;
                out->stream_index = 0;
                ++encodedFrames;
                return true;
            }
            if (drained) return false;
            if (draining) {
                // A null frame starts the flush and is sent once. The loop goes on, because the
                // encoder can still give several packets before `drained` ends it.
                avcodec_send_frame(encoder, nullptr);
                drained = true;
                continue;
            }
            fill();
            const int want = encoder->frame_size;
            int have = av_audio_fifo_size(fifo);
            if (have < want && fed < inputTotal && sourceEnded && queued.empty()) {
                // The source ended before the range: the rest is silence, so the audio
                // lasts as long as the pictures.
                const int64_t fill = inputTotal - fed;
                uint8_t** zeros = nullptr;
                av_samples_alloc_array_and_samples(&zeros, nullptr, encoder->ch_layout.nb_channels,
                                                   static_cast<int>(fill), encoder->sample_fmt, 0);
                av_samples_set_silence(zeros, 0, static_cast<int>(fill),
                                       encoder->ch_layout.nb_channels, encoder->sample_fmt);
                av_audio_fifo_write(fifo, reinterpret_cast<void**>(zeros), static_cast<int>(fill));
                av_freep(&zeros[0]);
                av_freep(&zeros);
                // The rest of the range is now in the fifo, perhaps many frames of it. With fed at
                // the end, later calls of fill() return at once and this block is not entered
                // again.
                fed = inputTotal;
                have = av_audio_fifo_size(fifo);
            }
            // Reached when the samples came out as a whole number of frames, or when the range
            // leaves none to encode; a shorter last frame sets `draining` below instead.
            if (have == 0 && fed >= inputTotal) {
                draining = true;
                continue;
            }
            AVFrame* frame = av_frame_alloc();
            frame->nb_samples = want;
            frame->format = encoder->sample_fmt;
            av_channel_layout_copy(&const_cast<AVFrame*>(frame)->ch_layout, &encoder->ch_layout);
            frame->sample_rate = encoder->sample_rate;
            av_frame_get_buffer(frame, 0);
            // The frame is silenced before the samples are read into it, so a short last frame
            // ends in silence and not in leftover memory.
            av_samples_set_silence(frame->extended_data, 0, want, frame->ch_layout.nb_channels,
                                   encoder->sample_fmt);
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->extended_data),
                               std::min(have, want));
            frame->pts = encodedFrames * want;
            const int status = avcodec_send_frame(encoder, frame);
            // Freed before the status is examined, so that it is released on failure too.
            av_frame_free(&frame);
            check(status, "encode the audio as MP3");
            if (have < want) draining = true;
        }
    }
};

AudioTrack::AudioTrack(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because the unique_ptr can only delete Impl where its full type is known.
AudioTrack::~AudioTrack() = default;

// Returns null both for mode None and for a clip without audio tracks; a track number outside the
// clip's tracks throws. The steps build on each other: the tracks are found, the files rewound,
// the picture's time sought, the range worked out in ticks and samples, and only then copying or
// encoding set up.
std::unique_ptr<AudioTrack> AudioTrack::open(const std::vector<std::string>& files,
                                             const VideoTiming& timing, int64_t startFrame,
                                             int64_t frames, const AudioChoice& choice) {
    if (choice.mode == AudioChoice::Mode::None) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->input = std::make_unique<JoinedInput>(files);
    constexpr int bufferSize = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
    impl->io = avio_alloc_context(buffer, bufferSize, 0, impl->input.get(), &JoinedInput::read,
                                  nullptr, &JoinedInput::seek);
    impl->format = avformat_alloc_context();
    impl->format->pb = impl->io;
    // Marks the I/O context as ours, so closing the demuxer leaves it for the destructor of Impl.
    impl->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&impl->format, nullptr, nullptr, nullptr) < 0) {
        // Freed by the failed open.
        impl->format = nullptr;
        throw std::runtime_error("the clip's source files cannot be read for their audio");
    }
    check(avformat_find_stream_info(impl->format, nullptr), "read the clip's streams");

    // Tracks are numbered by stream number, as a disc numbers them.
    std::vector<AVStream*> tracks;
    AVStream* video = nullptr;
    for (unsigned i = 0; i < impl->format->nb_streams; ++i) {
        AVStream* s = impl->format->streams[i];
        // A stream whose sample rate was not found is not counted, as the time line could not be
        // worked out for it.
        if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && s->codecpar->sample_rate > 0) {
            tracks.push_back(s);
        }
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !video) video = s;
    }
    // The demuxer lists streams in the order it meets them. If 0x81 turns up before 0x80, 0x80 is
    // still track 1; streams with equal numbers keep their order.
    std::stable_sort(tracks.begin(), tracks.end(),
                     [](const AVStream* a, const AVStream* b) { return a->id < b->id; });
    if (tracks.empty()) return nullptr;
    if (choice.track < 1 || choice.track > static_cast<int>(tracks.size())) {
        throw std::runtime_error("audio track " + std::to_string(choice.track) +
                                 " is not in the clip (it has " + std::to_string(tracks.size()) +
                                 ")");
    }
    if (!video) throw std::runtime_error("the clip's source files hold no video stream");
    AVStream* track = tracks[static_cast<std::size_t>(choice.track - 1)];
    impl->stream = track->index;
    impl->streamBase = track->time_base;
    impl->rate = track->codecpar->sample_rate;

    // The time stamp of the first line's I picture: the first of the video that starts
    // at or after where the line begins. The audio read meanwhile is kept.
    if (avio_seek(impl->io, 0, SEEK_SET) < 0 ||
        avformat_seek_file(impl->format, -1, INT64_MIN, 0, INT64_MAX, AVSEEK_FLAG_BYTE) < 0) {
        throw std::runtime_error("the clip's source files cannot be read again for their audio");
    }
    // Reading starts again at the first byte, as the probing above has already gone through part
    // of the files.
    int64_t pictureTime = AV_NOPTS_VALUE;
    int64_t position = 0;  // where the packet read last began, for those split from it
    while (pictureTime == AV_NOPTS_VALUE) {
        PacketPtr p(av_packet_alloc());
        if (av_read_frame(impl->format, p.get()) < 0) break;
        // A packet split from a larger one may carry no byte offset; it then counts as starting
        // where the last known one did.
        if (p->pos >= 0) position = p->pos;
        if (p->stream_index == impl->stream) {
            // Audio stored ahead of the picture may be heard along with it or after it, so none is
            // thrown away here; the range is checked later, when the packets are used.
            impl->queued.push_back(std::move(p));
        } else if (p->stream_index == video->index && p->pts != AV_NOPTS_VALUE &&
                   position >= timing.firstPosition) {
            // Brought into the audio track's ticks, in which the later times are compared.
            pictureTime = av_rescale_q(p->pts, video->time_base, impl->streamBase);
        }
    }
    if (pictureTime == AV_NOPTS_VALUE) {
        throw std::runtime_error("the clip's pictures carry no time stamps to align the audio to");
    }
    const AVRational frameTime{static_cast<int>(timing.frameRateDenominator),
                               static_cast<int>(timing.frameRateNumerator)};
    // The picture found is frame number leadingPictures, so the range starts (startFrame -
    // leadingPictures) frames from it. At 25 frames a second and 90000 ticks, startFrame 100 with
    // 2 leading pictures gives 98 * 3600 = 352800 ticks after the picture's time.
    impl->startTicks = pictureTime + av_rescale_q(startFrame - timing.leadingPictures, frameTime,
                                                  impl->streamBase);
    // For example, 250 frames at 25 a second and 48000 Hz make 480000 samples. The MP3 path works
    // it out again at its own rate.
    impl->totalSamples = av_rescale_q(frames, frameTime, AVRational{1, impl->rate});

    const AVCodecID id = track->codecpar->codec_id;
    // Asking for a copy of a codec that copiable() does not list is no error: the track is made
    // MP3 instead, at the default rate when none was given.
    impl->copy = choice.mode == AudioChoice::Mode::Copy && copiable(id);
    if (impl->copy) {
        impl->output = avcodec_parameters_alloc();
        avcodec_parameters_copy(impl->output, track->codecpar);
        // The tag belongs to the source's container; zero lets the output's muxer choose its own.
        impl->output->codec_tag = 0;
        impl->label = codecLabel(id);
        impl->frameSamples = av_get_audio_frame_duration2(impl->output, 0);
        // Must not stay at zero: nextCopy() falls back on it for the packet length and divides by
        // that length.
        if (impl->frameSamples <= 0) impl->frameSamples = id == AV_CODEC_ID_AC3 ? 1536 : 1152;
        impl->output->frame_size = static_cast<int>(impl->frameSamples);
        return std::unique_ptr<AudioTrack>(new AudioTrack(std::move(impl)));
    }

    // Decoded and made MP3, stereo at most.
    const AVCodec* decoderCodec = avcodec_find_decoder(id);
    if (!decoderCodec) {
        throw std::runtime_error(std::string("a codec is missing: no decoder for the ") +
                                 codecLabel(id) + " audio");
    }
    impl->decoder = avcodec_alloc_context3(decoderCodec);
    avcodec_parameters_to_context(impl->decoder, track->codecpar);
    impl->decoder->pkt_timebase = track->time_base;
    check(avcodec_open2(impl->decoder, decoderCodec, nullptr), "open the audio decoder");
    const AVCodec* mp3 = avcodec_find_encoder_by_name("libmp3lame");
    if (!mp3) throw std::runtime_error("a codec is missing: no MP3 encoder (libmp3lame)");
    impl->encoder = avcodec_alloc_context3(mp3);
    const int kbps = choice.kbps > 0 ? choice.kbps : defaultMp3Kbps;
    impl->encoder->bit_rate = kbps * 1000;
    // LAME takes the MPEG audio rates; others are brought to 48 kHz.
    int outRate = 48000;
    // The list ends with a zero. A track at 44100 Hz keeps its rate, while one at 96000 Hz is not
    // in the list and gets 48000.
    for (const int* r = mp3->supported_samplerates; r && *r; ++r) {
        if (*r == impl->rate) outRate = impl->rate;
    }
    // From here on `rate` is the output's, so that samplesFrom(), mended() and feed() count in the
    // same samples as the fifo.
    impl->rate = outRate;
    impl->encoder->sample_rate = outRate;
    // Mono stays mono; tracks with more than two channels are mixed down to stereo by the
    // resampler.
    const int channels = track->codecpar->ch_layout.nb_channels >= 2 ? 2 : 1;
    av_channel_layout_default(&impl->encoder->ch_layout, channels);
    impl->encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    impl->encoder->time_base = AVRational{1, outRate};
    check(avcodec_open2(impl->encoder, mp3, nullptr), "open the MP3 encoder");
    impl->totalSamples = av_rescale_q(frames, frameTime, AVRational{1, outRate});
    // Read only after the encoder is open, since opening it sets initial_padding.
    impl->inputTotal = impl->totalSamples - impl->encoder->initial_padding;
    impl->fed = 0;
    // 4096 samples is just the starting size; writing more makes the fifo grow.
    impl->fifo = av_audio_fifo_alloc(impl->encoder->sample_fmt, channels, 4096);
    impl->decoded = av_frame_alloc();
    impl->output = avcodec_parameters_alloc();
    // Copied after opening as well, so that what the encoder settled on then, such as its frame
    // size, is included.
    avcodec_parameters_from_context(impl->output, impl->encoder);
    impl->label = "MP3";
    return std::unique_ptr<AudioTrack>(new AudioTrack(std::move(impl)));
}

const AVCodecParameters* AudioTrack::parameters() const {
    return impl_->output;
}

int AudioTrack::sampleRate() const {
    return impl_->copy ? impl_->output->sample_rate : impl_->encoder->sample_rate;
}

// The packet's time stamps and duration are in samples at sampleRate(), and its stream index is 0.
// A packet that nextTime() fetched goes out first; otherwise it would be lost. False means the
// track has ended.
bool AudioTrack::next(AVPacket* packet) {
    if (impl_->ready) {
        av_packet_move_ref(packet, impl_->ready.get());
        impl_->ready.reset();
        return true;
    }
    return impl_->copy ? impl_->nextCopy(packet) : impl_->nextMp3(packet);
}

// Looks ahead without losing anything: the packet stays in `ready`, so repeated calls give the
// same time until next() takes it. For example, a stamp of 72000 at 48000 Hz gives 1.5 seconds. At
// the end it returns 1e30, later than any real picture time.
double AudioTrack::nextTime() const {
    if (!impl_->ready) {
        PacketPtr p(av_packet_alloc());
        const bool got = impl_->copy ? impl_->nextCopy(p.get()) : impl_->nextMp3(p.get());
        if (!got) return 1e30;
        impl_->ready = std::move(p);
    }
    return static_cast<double>(impl_->ready->pts) / sampleRate();
}

std::string AudioTrack::description() const {
    const int64_t bitRate = impl_->output->bit_rate;
    std::string text = impl_->label;
    // Rounded to the nearest kilobit, so 191999 shows as 192. With an unknown bit rate the label
    // stands alone.
    if (bitRate > 0) text += " " + std::to_string((bitRate + 500) / 1000) + " kb/s";
    return text;
}

}  // namespace runner
