/*
 * Creates nothing and answers false for both kinds of file.
 */
#include "support/FileKinds.h"

namespace testsupport {

bool makeNamedPipe(const std::string&) {
    return false;
}

bool makeSymlink(const std::string&, const std::string&) {
    return false;
}

}  // namespace testsupport
