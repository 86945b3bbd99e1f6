#include "engine/core/FailureCauses.h"

#include <cstring>

namespace causes {

const char* const outOfMemory = "Out of memory";
const char* const tooManyOpenFiles = "Too many open files";

std::string withCause(const std::string& message, const std::string& cause) {
    return cause.empty() ? message : message + " (" + cause + ")";
}

std::string outOfMemoryWhile(const std::string& context) {
    return withCause(outOfMemory, context);
}

std::string frameSourceFailure(const std::string& message, const std::string& reason,
                               const std::string& context) {
    for (const char* exhausted : {outOfMemory, tooManyOpenFiles}) {
        if (reason.compare(0, std::strlen(exhausted), exhausted) != 0) continue;
        // "Too many open files: /v/VTS_01_1.VOB: cannot open the file" says what was being
        // opened after the first ": "; "Too many open files in system" has nothing to add.
        const std::size_t colon = reason.find(": ");
        if (colon == std::string::npos) return withCause(reason, context);
        return withCause(reason.substr(0, colon), context + ": " + reason.substr(colon + 2));
    }
    return withCause(message, reason);
}

}  // namespace causes
