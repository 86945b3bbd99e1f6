// The parts of atomic replacement that are the same on every platform.

#include "platform/AtomicFile.h"

namespace platform {

bool replaceFileAtomically(const std::string& target, const std::string& content,
                           std::string* error) {
    AtomicFileWriter writer(target);
    const bool ok = writer.isOpen() && writer.write(content) && writer.commit();
    if (!ok && error) *error = writer.lastError();
    return ok;
}

}  // namespace platform
