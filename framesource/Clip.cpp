#include "framesource/Clip.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "framesource/Spares.h"
#include "framesource/VideoSource.h"
#include "mpeg/OpenFailure.h"

namespace framesource {

namespace {

const char outOfMemory[] = "Out of memory";

// Far beyond any real project (ten hours of video index to a few megabytes); a larger
// file is not a project and is not read into memory.
constexpr long kMaxProjectBytes = 256 * 1024 * 1024;

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// Reads the project at `path` into `buffer`, which is grown as needed and not shrunk: the
// text is its first `return value` characters.
size_t readProjectText(const std::string& path, std::string& buffer) {
    // Opening a named pipe would wait for a writer, and a device may never end: only a
    // regular file (or a link to one) is opened as a project.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (status.type() != std::filesystem::file_type::not_found &&
        !std::filesystem::is_regular_file(status))
        throw std::runtime_error("\"" + path + "\" is not a project file (not a regular file)");
    errno = 0;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw std::runtime_error(mpeg::openFailure("cannot open \"" + path + "\"", errno));
    const long size = std::fseek(file.get(), 0, SEEK_END) == 0 ? std::ftell(file.get()) : -1;
    if (size < 0 || size > kMaxProjectBytes)
        throw std::runtime_error("\"" + path + "\" is not a project file of a sane size");
    const size_t length = static_cast<size_t>(size);
    // Grown without the zeros of a resize where the buffer already holds enough.
    if (buffer.size() < length) buffer.resize(length);
    if (std::fseek(file.get(), 0, SEEK_SET) != 0 ||
        std::fread(buffer.data(), 1, length, file.get()) != length)
        throw std::runtime_error("cannot read \"" + path + "\"");
    return length;
}

// The project at `path`, read into the text buffer and the line table the last clip left
// in `spares`, so that a batch does not fault in fresh memory for every project.
d2v::PackedProject loadProject(const std::string& path, Spares& spares) {
    std::string text = spares.takeText();
    const size_t size = readProjectText(path, text);
    d2v::PackedProject project =
        d2v::readProject(std::string_view(text.data(), size), spares.takeLines());
    spares.keepText(std::move(text));
    d2v::checkSeekPoints(project.lines, project.version);
    return project;
}

int alignUp(int value, int step) {
    return (value + step - 1) / step * step;
}

// Threads that decode one call's frames: two where the machine runs two at once. More
// would add decoders (and their picture pools) for the few frames a caller asks at once.
unsigned decodingThreads() {
    // Asked once: the answer comes from a file read per question.
    static const unsigned cores = std::thread::hardware_concurrency();
    return cores == 1 ? 1 : 2;
}

}  // namespace

Clip::Clip(const std::string& path, Spares& spares)
    : Clip(path, loadProject(path, spares), spares) {}

// The map keeps the project's lines; the clip keeps what comes before them.
Clip::Clip(const std::string& path, d2v::PackedProject&& project, Spares& spares)
    : spares_(spares),
      project_(std::move(static_cast<d2v::ProjectHeader&>(project))),
      map_(std::move(project.lines), project_.settings.fieldOperation) {
    const d2v::Settings& s = project_.settings;
    for (const std::string& written : project_.files)
        files_.push_back(d2v::resolveSourcePath(written, path));
    std::unique_ptr<VideoSource> source = openVideoSource(files_, s);

    // The stream's own size decides the decoded picture; Picture_Size must agree with it.
    // It is read where decoding starts, the first line: a title of a disc image starts
    // far into the image, after other titles and menus.
    SequenceHeader header;
    {
        PictureReader reader(*source);
        if (map_.lineCount() > 0)
            source->seek(static_cast<size_t>(map_.line(0).file), map_.line(0).position);
        else
            source->seek(0, 0);
        reader.restart();
        CodedPicture first;
        for (int i = 0; i < 4 && reader.sequenceHeader().bytes.empty(); ++i)
            if (!reader.next(first)) break;
        header = reader.sequenceHeader();
    }
    if (header.bytes.empty() || header.width <= 0 || header.height <= 0)
        throw std::runtime_error("the first source file does not start with MPEG video");
    const int streamWidth = header.width, streamHeight = header.height;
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
    const int visibleHeight = hdVisible ? 1080 : streamHeight;
    if (s.clipLeft + s.clipRight >= streamWidth || s.clipTop + s.clipBottom >= visibleHeight)
        throw std::runtime_error("Clipping leaves no picture");

    record_.width = streamWidth - s.clipLeft - s.clipRight;
    record_.height = visibleHeight - s.clipTop - s.clipBottom;
    record_.frameRateNumerator = s.frameRateNumerator;
    record_.frameRateDenominator = s.frameRateDenominator;
    record_.lastFrame = static_cast<int32_t>(
        std::min<size_t>(map_.frameCount(), std::numeric_limits<int32_t>::max()) - 1);

    rendering_.pictureWidth = streamWidth;
    rendering_.window = Window{s.clipLeft, s.clipTop, record_.width, record_.height};
    rendering_.fullRangeRgb = s.yuvRgbScale == 1;
    main_ = std::make_unique<FrameDecoder>(project_, map_, std::move(source), rendering_, spares_);
}

Clip::~Clip() {
    // The decoders go before the map they refer to, whose lines are kept for the next clip.
    second_.reset();
    main_.reset();
    spares_.keepLines(std::move(map_).releaseLines());
}

std::unique_ptr<FrameDecoder> Clip::makeDecoder() const {
    return std::make_unique<FrameDecoder>(
        project_, map_, openVideoSource(files_, project_.settings), rendering_, spares_);
}

int32_t Clip::clamp(int32_t frame) const {
    return std::clamp(frame, 0, record_.lastFrame);
}

bool Clip::near(int32_t before, int32_t after) const {
    const size_t from = map_.startLine(static_cast<size_t>(before));
    const size_t reached = map_.lineOfPicture(map_.frame(static_cast<size_t>(before)).last());
    const size_t start = map_.startLine(static_cast<size_t>(after));
    return start >= from && start <= reached + FrameDecoder::kMaxLinesAhead;
}

size_t Clip::decodedFor(int32_t frame) const {
    const d2v::FrameFields fields = map_.frame(static_cast<size_t>(frame));
    const size_t from = map_.firstPictureOfLine(map_.startLine(static_cast<size_t>(frame)));
    const size_t last = fields.last();
    // Without the picture types in the index every picture on the way counts.
    if (!map_.typed()) return last - from + 1;
    // The I and P pictures up to the frame, its own B pictures, and after a B picture the
    // I or P picture it refers forward to; B pictures before the frame are passed over.
    auto isB = [this](size_t p) { return (map_.flag(p) & d2v::kFlagTypeMask) == d2v::kFlagTypeB; };
    size_t pictures = 0;
    for (size_t p = from; p <= last; ++p)
        if (!isB(p) || p >= fields.first()) ++pictures;
    if (isB(last)) ++pictures;
    return pictures;
}

const uint8_t* Clip::rgbFrame(int32_t frame) {
    frame = clamp(frame);
    if (rgbFrame_ != frame) {
        rgbFrame_ = -1;
        rgb_.resize(static_cast<size_t>(record_.width) * record_.height * 3);
        main_->rgb(frame, rgb_.data());
        rgbFrame_ = frame;
    }
    return rgb_.data();
}

const uint8_t* Clip::yuvFrame(int32_t frame) {
    frame = clamp(frame);
    if (yuvFrame_ != frame) {
        yuvFrame_ = -1;
        main_->yuv(frame, yuv_);
        yuvFrame_ = frame;
    }
    return yuv_.data();
}

int32_t Clip::rgbFrames(const int32_t* frames, int32_t count, uint8_t* const* pictures,
                        std::string* reason) {
    if (count <= 0) return 0;
    const size_t n = static_cast<size_t>(count);
    std::vector<int32_t> wanted(n);
    for (size_t i = 0; i < n; ++i) wanted[i] = clamp(frames[i]);
    // Runs of frames that one decoder reaches by decoding on: a run given to two
    // decoders would make both decode the start of its GOPs.
    std::vector<size_t> runs;  // the index of each run's first frame
    for (size_t i = 0; i < n; ++i)
        if (i == 0 || !near(wanted[i - 1], wanted[i])) runs.push_back(i);

    // The longest runs first, so that the threads end close together: what is left at
    // the end is short. A run's length is counted in the pictures decoded for its frames.
    std::vector<std::pair<size_t, size_t>> order;  // (pictures, run)
    for (size_t run = 0; run < runs.size(); ++run) {
        const size_t end = run + 1 < runs.size() ? runs[run + 1] : n;
        size_t pictures = 0;
        for (size_t i = runs[run]; i < end; ++i) pictures += decodedFor(wanted[i]);
        order.emplace_back(pictures, run);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });

    // Each entry is written by one thread only, and read after the join.
    std::vector<char> written(n, 0);
    std::vector<std::string> reasons(n);
    // Out of memory, said once the threads are done: the text cannot be made where an
    // allocation may fail, as a throw out of the loop would end the process.
    std::vector<char> outOfMemoryAt(n, 0);
    std::atomic<size_t> next{0};
    auto serve = [&](FrameDecoder& decoder) noexcept {
        for (size_t taken = next++; taken < order.size(); taken = next++) {
            const size_t run = order[taken].second;
            const size_t end = run + 1 < runs.size() ? runs[run + 1] : n;
            for (size_t i = runs[run]; i < end; ++i) {
                try {
                    decoder.rgb(wanted[i], pictures[i]);
                    written[i] = 1;
                } catch (const std::bad_alloc&) {
                    // Left unwritten: the count returned stops before it.
                    outOfMemoryAt[i] = 1;
                } catch (const std::exception& error) {
                    try {
                        reasons[i] = error.what();
                    } catch (...) {
                        outOfMemoryAt[i] = 1;  // no memory for the text itself
                    }
                } catch (...) {
                }
            }
        }
    };

    std::thread second;
    if (runs.size() > 1 && decodingThreads() > 1) {
        try {
            // The second decoder is made on its own thread, while the first decodes.
            second = std::thread([&]() noexcept {
                try {
                    if (!second_) second_ = makeDecoder();
                } catch (...) {
                    return;  // the calling thread serves every run
                }
                serve(*second_);
            });
        } catch (...) {
            // No thread to be had: everything runs on the calling thread.
        }
    }
    serve(*main_);
    if (second.joinable()) second.join();

    size_t done = 0;
    while (done < n && written[done]) ++done;
    if (done < n && reason)
        *reason = outOfMemoryAt[done] ? std::string(outOfMemory) : std::move(reasons[done]);
    return static_cast<int32_t>(done);
}

}  // namespace framesource
