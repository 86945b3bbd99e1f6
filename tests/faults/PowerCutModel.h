#pragma once
// A model of what the disk holds after a power cut, over the file writer's seam to the
// system (platform/AtomicFileOs.h). From the first start() on, its layer stands in for the
// system's (platform::useAtomicFileOs): it does every call for real and also keeps, for
// each file the writer touches,
// what has reached the disk: a file's data once it is synced, a folder's entries (a new
// name, a rename, a removal) once the folder is synced; files that existed before are on
// the disk as they were. After each call it records the disk as a power cut would leave
// it then: everything not synced is gone.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace powercut {

// The files the writer touched, by absolute path, as the disk holds them; a file that is
// absent is not on the disk.
using Disk = std::map<std::string, std::string>;

struct Cut {
    std::string after;  // the call after which the power fails ("" for before any call)
    Disk disk;
};

class Model {
public:
    static Model& instance();

    // Forgets everything and starts recording: the first cut is the disk as it is now.
    void start();
    // The disk after each call since start(), in order.
    std::vector<Cut> cuts() const;
    // The contents the file at `path` had right after each rename onto it: the complete
    // versions a reader could have seen.
    std::vector<std::string> renamedOnto(const std::string& path) const;

    // The seam's calls, done by the model's layer after each real call that succeeded.
    void knowFile(const std::string& path);
    void created(const std::string& path);
    void synced(const std::string& path);
    void renamed(const std::string& from, const std::string& to);
    void folderSynced(const std::string& path);
    void removed(const std::string& path);

private:
    struct Inode {
        std::string onDisk;  // the data as last synced
    };
    void record(const std::string& call);
    int newInode(std::string onDisk);

    mutable std::mutex mutex_;
    bool recording_ = false;
    std::vector<Inode> inodes_;
    std::map<std::string, int> live_;     // the names as programs see them
    std::map<std::string, int> durable_;  // the names as the disk holds them
    std::vector<Cut> cuts_;
    std::map<std::string, std::vector<std::string>> renamedOnto_;
};

// The absolute, normal form of a path, as the model keys files.
std::string absolute(const std::string& path);

}  // namespace powercut
