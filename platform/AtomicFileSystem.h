#pragma once
// The system's calls behind AtomicFileOs::system(), one definition of each in
// AtomicFilePosix.cpp or AtomicFileWin.cpp; see AtomicFileOs for what each does. Used by
// platform/AtomicFile.cpp only.

#include <cstdio>
#include <string>

namespace platform {
namespace os {

bool resolveTarget(const std::string& target, std::string& resolved, std::string& error);
std::FILE* createTemporaryBeside(const std::string& target, std::string& name, std::string& error);
bool syncToDisk(std::FILE* file, const std::string& name, std::string& error);
bool replaceWith(const std::string& temporary, const std::string& target, std::string& error);
bool syncFolderOf(const std::string& path, std::string& error);
void removeTemporary(const std::string& name) noexcept;

}  // namespace os
}  // namespace platform
