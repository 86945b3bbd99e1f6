#pragma once
// Replacing a file that holds the user's data without ever leaving it half-written:
// the new content goes to a temporary file in the target's folder, which is renamed
// over the target only when it is complete and flushed to disk.

#include <cstddef>
#include <string>

namespace platform {

class AtomicFileWriter {
public:
    // Creates the temporary file beside `target`. isOpen() tells whether that worked
    // (it fails when the folder is missing or not writable, or when `target` exists and
    // may not be written by this process: a read-only file is never replaced).
    explicit AtomicFileWriter(const std::string& target);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFileWriter();

    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool isOpen() const noexcept { return file_ != nullptr; }
    // Appends bytes; false once any write has failed.
    bool write(const void* data, std::size_t size);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    // Flushes, closes and renames the temporary file over the target. On any failure
    // the target is left as it was, the temporary file is removed and false is returned.
    bool commit();
    // The OS's reason for the last failure, empty when there was none.
    const std::string& lastError() const noexcept { return lastError_; }

private:
    std::string target_;
    std::string temporary_;
    void* file_ = nullptr;  // FILE*
    bool failed_ = false;
    bool committed_ = false;
    std::string lastError_;
};

// Writes `content` to `target` through an AtomicFileWriter. False on failure, with the
// target unchanged and no temporary file left; `error` (when given) receives the reason.
bool replaceFileAtomically(const std::string& target, const std::string& content,
                           std::string* error = nullptr);

}  // namespace platform
