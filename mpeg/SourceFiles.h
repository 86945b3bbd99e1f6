#pragma once
// Several source files (a VOB set, say) read as one continuous byte stream.

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace mpeg {

// A source file that cannot be opened or read, or a stream that is not MPEG video.
// what() names the file and the reason.
class StreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A place in the stream: zero-based file index and byte offset in that file.
struct StreamPosition {
    int file = 0;
    uint64_t offset = 0;

    bool operator==(const StreamPosition& o) const { return file == o.file && offset == o.offset; }
    bool operator!=(const StreamPosition& o) const { return !(*this == o); }
};

// Where the bytes come from when the pieces of the stream are not plain files (the
// sectors of a disc's title, read through the disc's own reader).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills `buffer` with exactly `size` bytes from `offset` of piece `file`, or throws
    // StreamError naming what cannot be read.
    virtual void read(int file, uint64_t offset, uint8_t* buffer, size_t size) = 0;
};

// Several files read as one stream. Files are opened one at a time, when read.
class SourceFiles {
public:
    // Takes the sizes of all files at once. Throws StreamError naming the first file that
    // is missing or not a regular file, or when `paths` is empty.
    explicit SourceFiles(std::vector<std::string> paths);
    // Pieces of the given sizes read through `source` (which must outlive this), named
    // `names` in messages.
    SourceFiles(std::vector<std::string> names, std::vector<uint64_t> sizes, ByteSource& source);
    ~SourceFiles();
    SourceFiles(const SourceFiles&) = delete;
    SourceFiles& operator=(const SourceFiles&) = delete;

    int count() const { return static_cast<int>(paths_.size()); }
    const std::string& path(int file) const { return paths_.at(file); }
    uint64_t size(int file) const { return sizes_.at(file); }
    uint64_t totalSize() const { return starts_.back(); }

    // Offset in the joined stream of `position`; throws StreamError when the file index
    // is out of range or the offset lies beyond the end of that file.
    uint64_t globalOffset(StreamPosition position) const;
    // The file and offset of a joined-stream offset (offsets at a file boundary belong to
    // the later file; totalSize() maps to the end of the last file).
    StreamPosition locate(uint64_t global) const;

    // Reads up to `size` bytes from joined-stream offset `global`, across file boundaries.
    // Returns the number read, less than `size` only at the end of the stream. Throws
    // StreamError when a file fails to open or read.
    size_t read(uint64_t global, uint8_t* buffer, size_t size);

private:
    std::vector<std::string> paths_;
    std::vector<uint64_t> sizes_;
    std::vector<uint64_t> starts_;  // joined offset of each file, plus the total at the end
    ByteSource* source_ = nullptr;  // reads the pieces instead of the files when set
    std::ifstream open_;
    int openIndex_ = -1;
    uint64_t openOffset_ = 0;  // where the open file's read pointer stands
};

}  // namespace mpeg
