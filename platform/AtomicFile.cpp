// The parts of atomic replacement and whole-file reading that are the same on every
// platform; the system calls are behind platform/AtomicFileOs.h.

#include "platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/AtomicFileOs.h"
#include "platform/AtomicFileSystem.h"
#include "platform/FileIdentity.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// Why `path` may not be replaced or read as a file, empty when it may: the test of an
// input (platform/FileIdentity.h). Only a regular file (or a link to one) qualifies:
// renaming over a device or a pipe would swap the system's node for a plain file, and a
// link that leads nowhere (a share not mounted, say) would be silently replaced by a
// local file.
std::string refusalOfExisting(const std::string& path) {
    return refusalAsInput(path);
}

// The layer put in place of the system's by a test, null for none.
std::atomic<AtomicFileOs*> replacedLayer{nullptr};

bool nameIsFree(const std::string& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::not_found;
}

}  // namespace

namespace {

class SystemAtomicFileOs final : public AtomicFileOs {
public:
    bool resolveTarget(const std::string& target, std::string& resolved,
                       std::string& error) override {
        return os::resolveTarget(target, resolved, error);
    }
    std::FILE* createTemporaryBeside(const std::string& target, std::string& name,
                                     std::string& error) override {
        return os::createTemporaryBeside(target, name, error);
    }
    bool syncToDisk(std::FILE* file, const std::string& name, std::string& error) override {
        return os::syncToDisk(file, name, error);
    }
    bool replaceWith(const std::string& temporary, const std::string& target,
                     std::string& error) override {
        return os::replaceWith(temporary, target, error);
    }
    bool syncFolderOf(const std::string& path, std::string& error) override {
        return os::syncFolderOf(path, error);
    }
    void removeTemporary(const std::string& name) noexcept override { os::removeTemporary(name); }
};

}  // namespace

AtomicFileOs& AtomicFileOs::system() {
    static SystemAtomicFileOs layer;
    return layer;
}

AtomicFileOs& atomicFileOs() noexcept {
    AtomicFileOs* const layer = replacedLayer.load(std::memory_order_acquire);
    return layer ? *layer : AtomicFileOs::system();
}

AtomicFileOs* useAtomicFileOs(AtomicFileOs* layer) noexcept {
    return replacedLayer.exchange(layer, std::memory_order_acq_rel);
}

AtomicFileWriter::AtomicFileWriter(const std::string& target) : os_(atomicFileOs()) {
    std::string refusal = refusalOfExisting(target);
    if (!refusal.empty()) {
        fail("cannot replace " + refusal);
        return;
    }
    std::string error;
    if (!os_.resolveTarget(target, target_, error)) {
        fail(error);
        return;
    }
    std::FILE* file = os_.createTemporaryBeside(target_, temporary_, error);
    if (!file) {
        fail(error);
        return;
    }
    file_.reset(file);
}

AtomicFileWriter::~AtomicFileWriter() {
    file_.reset();
    if (!committed_ && !temporary_.empty()) os_.removeTemporary(temporary_);
}

bool AtomicFileWriter::fail(std::string reason) {
    lastError_ = std::move(reason);
    failed_ = true;
    return false;
}

bool AtomicFileWriter::write(const void* data, std::size_t size) {
    if (failed_ || !file_) return false;
    if (size != 0 && std::fwrite(data, 1, size, file_.get()) != size) {
        return fail("cannot write " + temporary_ + ": " + std::strerror(errno));
    }
    return true;
}

bool AtomicFileWriter::commit(FolderSync folderSync) {
    if (committed_) return true;
    if (failed_ || !file_) {
        if (lastError_.empty()) lastError_ = "nothing to commit for " + target_;
        return false;
    }
    // The data must be on the disk before the rename makes it the target, or a crash
    // could leave an empty file under the old name.
    std::string error;
    bool ok = std::fflush(file_.get()) == 0;
    if (!ok) error = "cannot write " + temporary_ + ": " + std::strerror(errno);
    ok = ok && os_.syncToDisk(file_.get(), temporary_, error);
    std::FILE* file = file_.release();
    if (std::fclose(file) != 0 && ok) {
        error = "cannot close " + temporary_ + ": " + std::strerror(errno);
        ok = false;
    }
    ok = ok && os_.replaceWith(temporary_, target_, error);
    if (!ok) {
        os_.removeTemporary(temporary_);
        temporary_.clear();
        return fail(error);
    }
    committed_ = true;
    if (folderSync == FolderSync::Now && !os_.syncFolderOf(target_, error)) {
        lastError_ = error;
        return false;
    }
    return true;
}

bool replaceFileAtomically(const std::string& target, const std::string& content,
                           std::string* error) {
    AtomicFileWriter writer(target);
    const bool ok = writer.isOpen() && writer.write(content) && writer.commit();
    if (!ok && error) *error = writer.lastError();
    return ok;
}

bool syncFolderOf(const std::string& path, std::string* error) {
    std::string reason;
    if (atomicFileOs().syncFolderOf(path, reason)) return true;
    if (error) *error = reason;
    return false;
}

ReadOutcome readWholeFile(const std::string& path, std::string& content, std::string& error) {
    content.clear();
    if (nameIsFree(path)) return ReadOutcome::Missing;
    error = refusalOfExisting(path);
    if (!error.empty()) return ReadOutcome::Failed;

    struct Closer {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return ReadOutcome::Failed;
    }
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        content.append(buffer, got);
    }
    // A read that stops early is an error, not the end of a shorter file.
    if (std::ferror(file.get())) {
        error = path + ": " + std::strerror(errno);
        content.clear();
        return ReadOutcome::Failed;
    }
    return ReadOutcome::Read;
}

}  // namespace platform
