#pragma once
// The operating-system calls behind AtomicFileWriter, as one object: the writers make
// every such call through the layer in use (atomicFileOs()), which is the system's own
// (AtomicFilePosix.cpp, AtomicFileWin.cpp) unless a test has put another in its place,
// as the power-cut model does to learn what reaches the disk. Used by
// platform/AtomicFile.cpp and by such tests only.
//
// Every call that can fail returns false (or null) and puts the system's reason, with
// what was tried, into `error`.

#include <cstdio>
#include <string>

namespace platform {

class AtomicFileOs {
public:
    virtual ~AtomicFileOs() = default;

    // The file that replacing `target` must replace: on systems with links, the file a
    // link leads to. Refuses a target that exists but may not be written by this process.
    virtual bool resolveTarget(const std::string& target, std::string& resolved,
                               std::string& error) = 0;

    // Creates and opens for binary writing a new, uniquely named file in the folder of
    // `target` (so the rename stays on one volume), with the access rights the target has,
    // or that a new file of the user gets. Its name goes to `name`.
    virtual std::FILE* createTemporaryBeside(const std::string& target, std::string& name,
                                             std::string& error) = 0;

    // Forces the data already flushed into `file` onto the disk.
    virtual bool syncToDisk(std::FILE* file, const std::string& name, std::string& error) = 0;

    // Renames `temporary` over `target` in one step.
    virtual bool replaceWith(const std::string& temporary, const std::string& target,
                             std::string& error) = 0;

    // Makes the renames in the folder of `path` durable.
    virtual bool syncFolderOf(const std::string& path, std::string& error) = 0;

    // Removes a temporary file; failures are ignored (it is left harmless at worst).
    virtual void removeTemporary(const std::string& name) noexcept = 0;

    // The system's own layer, which does every call for real.
    static AtomicFileOs& system();
};

// The layer the writers use now.
AtomicFileOs& atomicFileOs() noexcept;

// The test hook: makes `layer` the one the writers use (null: the system's again) and
// gives back the one it replaces (null for the system's). `layer` must stay alive while it
// is in use; change it only while no writer is at work.
AtomicFileOs* useAtomicFileOs(AtomicFileOs* layer) noexcept;

}  // namespace platform
