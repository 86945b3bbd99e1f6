// The power-cut model (PowerCutModel.h) and the layer that feeds it: each of its calls
// makes the system layer's call and tells the model what the call did.

#include "faults/PowerCutModel.h"

#include <filesystem>
#include <utility>

#include "platform/AtomicFileOs.h"
#include "support/TempFolder.h"

namespace powercut {

namespace fs = std::filesystem;

std::string absolute(const std::string& path) {
    return fs::absolute(path).lexically_normal().string();
}

namespace {

std::string folderOf(const std::string& path) {
    return fs::path(path).parent_path().string();
}

}  // namespace

namespace {

// The file writer's layer while the model records: the system's calls, each followed by
// what it did to the model's disk.
class RecordingOs final : public platform::AtomicFileOs {
public:
    bool resolveTarget(const std::string& target, std::string& resolved,
                       std::string& error) override {
        if (!real().resolveTarget(target, resolved, error)) return false;
        Model::instance().knowFile(resolved);
        return true;
    }

    std::FILE* createTemporaryBeside(const std::string& target, std::string& name,
                                     std::string& error) override {
        Model::instance().knowFile(target);
        std::FILE* file = real().createTemporaryBeside(target, name, error);
        if (file) Model::instance().created(name);
        return file;
    }

    bool syncToDisk(std::FILE* file, const std::string& name, std::string& error) override {
        if (!real().syncToDisk(file, name, error)) return false;
        Model::instance().synced(name);
        return true;
    }

    bool replaceWith(const std::string& temporary, const std::string& target,
                     std::string& error) override {
        if (!real().replaceWith(temporary, target, error)) return false;
        Model::instance().renamed(temporary, target);
        return true;
    }

    bool syncFolderOf(const std::string& path, std::string& error) override {
        if (!real().syncFolderOf(path, error)) return false;
        Model::instance().folderSynced(path);
        return true;
    }

    void removeTemporary(const std::string& name) noexcept override {
        real().removeTemporary(name);
        try {
            Model::instance().removed(name);
        } catch (...) {
        }
    }

private:
    static platform::AtomicFileOs& real() { return platform::AtomicFileOs::system(); }
};

}  // namespace

Model& Model::instance() {
    static Model model;
    return model;
}

void Model::start() {
    // The file writers go through the recording layer from the first start on.
    static RecordingOs layer;
    platform::useAtomicFileOs(&layer);
    std::lock_guard<std::mutex> lock(mutex_);
    inodes_.clear();
    live_.clear();
    durable_.clear();
    cuts_.clear();
    renamedOnto_.clear();
    recording_ = true;
    cuts_.push_back({"", {}});
}

std::vector<Cut> Model::cuts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cuts_;
}

std::vector<std::string> Model::renamedOnto(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = renamedOnto_.find(absolute(path));
    return found == renamedOnto_.end() ? std::vector<std::string>{} : found->second;
}

int Model::newInode(std::string onDisk) {
    inodes_.push_back({std::move(onDisk)});
    return static_cast<int>(inodes_.size()) - 1;
}

// Must hold mutex_. The disk of every known file as a power cut now would leave it.
void Model::record(const std::string& call) {
    Cut cut{call, {}};
    for (const auto& [path, inode] : durable_) cut.disk[path] = inodes_[inode].onDisk;
    cuts_.push_back(std::move(cut));
}

void Model::knowFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!recording_) return;
    const std::string key = absolute(path);
    if (live_.count(key) || !fs::is_regular_file(key)) return;
    // A file from before the run is on the disk as it is.
    const int inode = newInode(testsupport::readFile(key));
    live_[key] = durable_[key] = inode;
    // Already part of every cut recorded so far.
    for (Cut& cut : cuts_) cut.disk[key] = inodes_[inode].onDisk;
}

void Model::created(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!recording_) return;
    // No data and no name on the disk until they are synced.
    live_[absolute(path)] = newInode("");
    record("create " + path);
}

void Model::synced(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!recording_) return;
    const auto found = live_.find(absolute(path));
    if (found == live_.end()) return;
    inodes_[found->second].onDisk = testsupport::readFile(found->first);
    record("sync " + path);
}

void Model::renamed(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!recording_) return;
    const auto found = live_.find(absolute(from));
    if (found == live_.end()) return;
    const std::string target = absolute(to);
    live_[target] = found->second;
    live_.erase(found);
    renamedOnto_[target].push_back(testsupport::readFile(target));
    record("rename " + from + " to " + to);
}

void Model::folderSynced(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!recording_) return;
    const std::string folder = folderOf(absolute(path));
    for (auto it = durable_.begin(); it != durable_.end();) {
        it = folderOf(it->first) == folder ? durable_.erase(it) : std::next(it);
    }
    for (const auto& [name, inode] : live_) {
        if (folderOf(name) == folder) durable_[name] = inode;
    }
    record("sync the folder " + folder);
}

void Model::removed(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!recording_) return;
    live_.erase(absolute(path));
    record("remove " + path);
}

}  // namespace powercut
