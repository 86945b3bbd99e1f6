#pragma once
// Files of the kinds a writer must refuse to replace, made where the system has them
// (FileKindsPosix.cpp, FileKindsWin.cpp). Each returns false where such a file cannot
// be made here, and a test then passes over that case: Windows has no named pipes, and
// making a link there needs a right that an ordinary user lacks.

#include <string>

namespace testsupport {

bool makeNamedPipe(const std::string& path);
bool makeSymlink(const std::string& target, const std::string& link);

}  // namespace testsupport
