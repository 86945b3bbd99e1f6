#pragma once
// Replacing a file that holds the user's data without ever leaving it half-written:
// the new content goes to a temporary file in the target's folder, which is renamed
// over the target only when it is complete and flushed to disk.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace platform {

// Whether commit() also makes the rename durable by syncing the target's folder. A
// caller that replaces many files may defer it and call syncFolderOf once for them all.
enum class FolderSync { Now, Deferred };

class AtomicFileOs;

class AtomicFileWriter {
public:
    // Creates the temporary file beside `target`. isOpen() tells whether that worked. It
    // fails when the folder is missing or not writable, and when `target` exists but may
    // not be replaced: a file this process may not write, anything that is not a regular
    // file (a folder, a named pipe, a device), or a link that leads nowhere. A link to a
    // regular file stays a link: the file it leads to is the one replaced.
    explicit AtomicFileWriter(const std::string& target);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFileWriter();

    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool isOpen() const noexcept { return file_ != nullptr; }
    // Appends bytes; false once any write has failed.
    bool write(const void* data, std::size_t size);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    // Flushes the data to disk, closes and renames the temporary file over the target,
    // then (with FolderSync::Now) syncs the folder. On any failure before the rename the
    // target is left as it was, the temporary file is removed and false is returned. A
    // failed folder sync returns false too, with the target already replaced.
    [[nodiscard]] bool commit(FolderSync folderSync = FolderSync::Now);
    // The reason for the last failure (what was tried, and the system's reason), empty
    // when there was none.
    const std::string& lastError() const noexcept { return lastError_; }

private:
    struct FileCloser {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };

    bool fail(std::string reason);

    AtomicFileOs& os_;  // the system's layer, or a test's in its place, from start to end
    std::string target_;
    std::string temporary_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    bool failed_ = false;
    bool committed_ = false;
    std::string lastError_;
};

// Writes `content` to `target` through an AtomicFileWriter. False on failure, with the
// target unchanged and no temporary file left; `error` (when given) receives the reason.
bool replaceFileAtomically(const std::string& target, const std::string& content,
                           std::string* error = nullptr);

// Makes the renames done in the folder of `path` durable (a no-op where the system does
// that by itself). False with `error` set when the folder cannot be synced.
[[nodiscard]] bool syncFolderOf(const std::string& path, std::string* error = nullptr);

// What reading a whole file came to.
enum class ReadOutcome {
    Read,     // `content` holds every byte of the file
    Missing,  // nothing exists under the name (not even a link)
    Failed,   // it exists but could not be read completely; `error` says why
};

// Reads the whole file at `path` into `content` (emptied first). Only a name under
// which nothing exists counts as missing: a file without read access, a read error part
// of the way through, a link that leads nowhere, a folder or any other file that is not
// a regular file (never opened, so a named pipe cannot block) is a failure.
ReadOutcome readWholeFile(const std::string& path, std::string& content, std::string& error);

}  // namespace platform
