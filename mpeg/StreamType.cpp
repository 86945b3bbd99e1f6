#include "mpeg/StreamType.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mpeg/MpegSyntax.h"
#include "mpeg/Pes.h"
#include "mpeg/SourceFiles.h"

namespace mpeg {

namespace {

constexpr size_t kDetectSize = 64 * 1024;
// Video start codes (pictures, slices, extensions) that the head of a stream without a
// sequence header must hold to count as video: a few hundred slices are usual.
constexpr int kMinimumVideoCodes = 64;

}  // namespace

DetectedType detectStreamType(SourceFiles& files) {
    std::vector<uint8_t> head(
        static_cast<size_t>(std::min<uint64_t>(kDetectSize, files.totalSize())));
    head.resize(files.read(0, head.data(), head.size()));
    const size_t size = head.size();

    // Transport streams: the sync byte recurs at the packet size. Several hits in a row are
    // required so that a program stream's payload cannot pass by chance.
    for (int packetSize : {188, 192, 204}) {
        const size_t sync = packetSize == 192 ? 4 : 0;
        for (size_t first = 0; first < static_cast<size_t>(packetSize) && first + sync < size;
             ++first) {
            int hits = 0;
            size_t at = first + sync;
            while (at < size && head[at] == 0x47 && hits < 8) {
                ++hits;
                at += packetSize;
            }
            const bool allSeen = at >= size;
            if (hits >= 5 || (allSeen && hits >= 2 && first == 0))
                return {StreamType::Transport, packetSize};
        }
    }

    // Otherwise the first start codes tell: a pack header or a packet start code means a
    // program stream; a sequence header before any of those an elementary stream. An
    // elementary stream cut out of a longer one may hold a whole GOP of pictures and slices
    // before its first sequence header: many video start codes and no system one then
    // also make an elementary stream.
    size_t at = 0;
    int videoCodes = 0;
    while (at < size) {
        const size_t hit = findStartCode(head.data() + at, size - at);
        if (hit == size - at) break;
        const uint8_t code = head[at + hit + 3];
        if (code == kPackStart || isVideoStreamId(code) || code == kSystemHeader)
            return {StreamType::Program, 0};
        if (code == kSequenceHeader) return {StreamType::Elementary, 0};
        if (code <= kGopStart) ++videoCodes;
        at += hit + 4;
    }
    if (videoCodes >= kMinimumVideoCodes && size == kDetectSize) return {StreamType::Elementary, 0};
    throw StreamError(files.path(0) + ": not an MPEG-1/2 video stream");
}

}  // namespace mpeg
