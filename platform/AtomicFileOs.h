#pragma once
// The operating-system calls behind AtomicFileWriter, one implementation per system
// (atomicfile_posix.cpp, atomicfile_win.cpp). Used by platform/AtomicFile.cpp only.
// Every function that can fail returns false (or null) and puts the system's reason,
// with what was tried, into `error`.

#include <cstdio>
#include <string>

namespace platform {
namespace os {

// The file that replacing `target` must replace: on systems with links, the file a link
// leads to. Refuses a target that exists but may not be written by this process.
bool resolveTarget(const std::string& target, std::string& resolved, std::string& error);

// Creates and opens for binary writing a new, uniquely named file in the folder of
// `target` (so the rename stays on one volume), with the access rights the target has,
// or that a new file of the user gets. Its name goes to `name`.
std::FILE* createTemporaryBeside(const std::string& target, std::string& name, std::string& error);

// Forces the data already flushed into `file` onto the disk.
bool syncToDisk(std::FILE* file, const std::string& name, std::string& error);

// Renames `temporary` over `target` in one step.
bool replaceWith(const std::string& temporary, const std::string& target, std::string& error);

// Makes the renames in the folder of `path` durable.
bool syncFolderOf(const std::string& path, std::string& error);

// Removes a temporary file; failures are ignored (it is left harmless at worst).
void removeTemporary(const std::string& name) noexcept;

}  // namespace os
}  // namespace platform
