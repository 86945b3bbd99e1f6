#pragma once
// Telling files apart by what they are, not by how they are named: two names may lead to
// one file (links, "..", a folder reached twice), and a name may lead to something that
// must not be read like a file (a named pipe blocks the reader until a writer comes).

#include <string>

namespace platform {

// True when `a` and `b` lead, after following links, to one and the same existing file
// (the same device and file number). False when they do not, or when either cannot be
// examined.
bool sameFile(const std::string& a, const std::string& b);

// Empty when `path` may be opened as an input: a regular file or a link to one, or a
// name under which nothing exists (its opener reports that in its own words). Otherwise
// the reason, starting with the path: "<path>: not a regular file" (a folder, a named
// pipe, a device), "<path>: a link to nothing", or the system's reason. Examines the name
// only: nothing is opened, so nothing can block.
std::string refusalAsInput(const std::string& path);

}  // namespace platform
