#include "mpeg/SourceFiles.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "mpeg/OpenFailure.h"

namespace mpeg {

SourceFiles::SourceFiles(std::vector<std::string> paths) : paths_(std::move(paths)) {
    if (paths_.empty()) throw StreamError("no input file given");
    starts_.push_back(0);
    for (const std::string& path : paths_) {
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        // A name that is not there sets the error as well; any other error (no access to
        // its folder, say) is told as the system words it.
        if (status.type() == std::filesystem::file_type::not_found)
            throw StreamError(path + ": file not found");
        if (error) throw StreamError(openFailure(path + ": cannot open the file", error.value()));
        if (!std::filesystem::is_regular_file(status))
            throw StreamError(path + ": not a regular file");
        const uint64_t size = std::filesystem::file_size(path, error);
        if (error) throw StreamError(path + ": " + error.message());
        sizes_.push_back(size);
        starts_.push_back(starts_.back() + size);
    }
}

SourceFiles::SourceFiles(std::vector<std::string> names, std::vector<uint64_t> sizes,
                         ByteSource& source)
    : paths_(std::move(names)), sizes_(std::move(sizes)), source_(&source) {
    if (paths_.empty() || paths_.size() != sizes_.size()) throw StreamError("no input file given");
    starts_.push_back(0);
    for (uint64_t size : sizes_) starts_.push_back(starts_.back() + size);
}

SourceFiles::~SourceFiles() = default;

uint64_t SourceFiles::globalOffset(StreamPosition position) const {
    if (position.file < 0 || position.file >= count())
        throw StreamError("file index " + std::to_string(position.file) + " out of range (" +
                          std::to_string(count()) + " files)");
    if (position.offset > sizes_[position.file])
        throw StreamError(paths_[position.file] + ": offset " + std::to_string(position.offset) +
                          " beyond the end of the file");
    return starts_[position.file] + position.offset;
}

StreamPosition SourceFiles::locate(uint64_t global) const {
    // The last file whose start is not after `global`: with empty files sharing a start,
    // that is the one that actually holds the byte.
    auto it = std::upper_bound(starts_.begin(), starts_.end() - 1, global);
    int file = static_cast<int>(it - starts_.begin()) - 1;
    file = std::clamp(file, 0, count() - 1);
    return {file, std::min(global - starts_[file], sizes_[file])};
}

size_t SourceFiles::read(uint64_t global, uint8_t* buffer, size_t size) {
    size_t done = 0;
    while (done < size && global < totalSize()) {
        const StreamPosition at = locate(global);
        const uint64_t left = sizes_[at.file] - at.offset;
        if (left == 0) break;  // only at the very end
        if (source_) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left, size - done));
            source_->read(at.file, at.offset, buffer + done, want);
            done += want;
            global += want;
            continue;
        }
        if (openIndex_ != at.file) {
            open_.close();
            open_.clear();
            openIndex_ = -1;
            errno = 0;
            open_.open(paths_[at.file], std::ios::binary);
            if (!open_)
                throw StreamError(openFailure(paths_[at.file] + ": cannot open the file", errno));
            openIndex_ = at.file;
            openOffset_ = 0;
        }
        if (openOffset_ != at.offset) {
            open_.clear();
            open_.seekg(static_cast<std::streamoff>(at.offset));
            if (!open_) throw StreamError(paths_[at.file] + ": cannot seek in the file");
            openOffset_ = at.offset;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, size - done));
        // The stream reports a failed read and the end of the file alike; only the system's
        // error number tells a failing disk from a file that shrank.
        errno = 0;
        open_.read(reinterpret_cast<char*>(buffer + done), static_cast<std::streamsize>(want));
        const int readError = errno;
        const size_t got = static_cast<size_t>(open_.gcount());
        openOffset_ += got;
        if (got < want) {
            openIndex_ = -1;
            open_.close();
            if (readError != 0)
                throw StreamError(paths_[at.file] + ": read failed (" +
                                  std::generic_category().message(readError) + ")");
            // The size was taken when the set was opened; a file that shrank since is damaged
            // input, not the end of the stream.
            throw StreamError(paths_[at.file] + ": read failed (file shorter than expected)");
        }
        done += got;
        global += got;
    }
    return done;
}

}  // namespace mpeg
