// Indexing speed against the raw read speed of the same warm file, side by side in one
// run: the indexer's library on a program stream and an elementary stream (a 20-second
// PAL clip at 8 Mbit/s joined to itself five times, about 75 MB), and a loop of 1 MB
// read() calls over the same file, which is what `dd bs=1M` does. The files are in the page
// cache after the warm-up round, so this measures scanning against copying, not the disk.
//
// Usage: indexer_bench [ROUNDS]   (default 9)

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/decoder/SideBySide.h"
#include "indexer/Indexer.h"

namespace {

namespace fs = std::filesystem;

// Makes (once) the clip `name` in the cache folder: ffmpeg encodes 20 seconds, which are
// then repeated five times by plain concatenation.
std::string clip(const std::string& name, const std::string& format) {
    const fs::path folder = BENCH_CACHE;
    const fs::path target = folder / name;
    if (fs::exists(target)) return target.string();
    fs::create_directories(folder);
    const fs::path piece = folder / ("piece-" + name);
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25:duration=20 "
        "-f lavfi -i sine=duration=20 -c:a mp2 -c:v mpeg2video -b:v 8M -maxrate 9M "
        "-bufsize 1835k -g 12 -bf 2 -f " +
        format + " '" + piece.string() + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg could not make " + name);
    {
        std::ofstream out(target.string() + ".part", std::ios::binary);
        for (int i = 0; i < 5; ++i) {
            std::ifstream in(piece, std::ios::binary);
            out << in.rdbuf();
        }
    }
    fs::rename(target.string() + ".part", target);
    fs::remove(piece);
    return target.string();
}

void rawRead(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    constexpr size_t kBlock = 1024 * 1024;
    // On a page, as dd's and cat's buffers are: a block from plain new[] starts 16 bytes
    // into its page, where the kernel's copy runs at a fraction of its speed, and the floor
    // would be as slow as the reads it is the floor for.
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    static std::unique_ptr<char[], Free> block(
        static_cast<char*>(std::aligned_alloc(4096, kBlock)));
    while (::read(fd, block.get(), kBlock) > 0) {
    }
    ::close(fd);
}

void index(const std::string& path) {
    const d2v::Project project = indexer::indexStream({path}, {path});
    if (project.lines.empty()) throw std::runtime_error("nothing indexed in " + path);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    try {
        const std::string program = clip("indexer-pal.vob", "vob");
        const std::string elementary = clip("indexer-pal.m2v", "mpeg2video -map 0:v");
        bench::SideBySide b;
        b.add("index program stream", [&] { index(program); });
        b.add("raw read, program stream", [&] { rawRead(program); });
        b.add("index elementary stream", [&] { index(elementary); });
        b.add("raw read, elementary stream", [&] { rawRead(elementary); });
        b.run(rounds);
        // Speed 0.6 of the raw read is a time ratio of 1 / 0.6.
        b.ratio("index program stream", "raw read, program stream", false, 1 / 0.6,
                "program stream: indexing / raw read");
        b.ratio("index program stream", "raw read, program stream", true, 1 / 0.6,
                "program stream: indexing / raw read");
        b.ratio("index elementary stream", "raw read, elementary stream", false, 1 / 0.6,
                "elementary stream: indexing / raw read");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
