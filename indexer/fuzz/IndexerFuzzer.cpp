// libFuzzer target for the stream reading shared by the indexer and the frame source
// library: stream type detection, demuxing from the start and from an arbitrary position,
// and indexing, on bytes split over two files. Built and run by tools/fuzz-indexer, not by
// the test suite.
//
// The first two bytes choose where the bytes are split into two files and where a second
// reading starts.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "indexer/Indexer.h"
#include "mpeg/MpegStream.h"

namespace {

std::string scratchPath(const char* name) {
    return "/tmp/fuzz-indexer-" + std::to_string(getpid()) + "-" + name;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t body = size - 2;
    const size_t split = body * data[0] / 255;
    const std::string first = scratchPath("1"), second = scratchPath("2");
    writeFile(first, data + 2, split);
    writeFile(second, data + 2 + split, body - split);
    try {
        const d2v::Project project = indexer::indexStream({first, second}, {first, second});
        d2v::formatProject(project);
    } catch (const indexer::IndexError&) {
    } catch (const mpeg::StreamError&) {
    }
    try {
        mpeg::SourceFiles files({first, second});
        const mpeg::DetectedType type = mpeg::detectStreamType(files);
        const uint64_t start = files.totalSize() * data[1] / 255;
        mpeg::VideoDemuxer demuxer(files, type, files.locate(start));
        mpeg::StartCodeScanner scanner(demuxer);
        mpeg::StartCodeScanner::StartCode code;
        uint8_t header[16];
        while (scanner.next(code)) scanner.peek(header, sizeof header);
    } catch (const mpeg::StreamError&) {
    }
    return 0;
}
