#include "runner/ListTransaction.h"

#include <stdexcept>

#include "engine/writers/JobList.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"

namespace runner {

void updateJobList(const std::string& listPath, const std::function<bool(std::string&)>& edit) {
    platform::FileLock lock(listPath + ".lock");
    joblist::lock(lock);
    std::string text;
    std::string error;
    if (platform::readWholeFile(listPath, text, error) == platform::ReadOutcome::Failed) {
        throw std::runtime_error("Couldn't read " + listPath + " (" + error + ")");
    }
    if (!edit(text)) return;
    if (!platform::replaceFileAtomically(listPath, text, &error)) {
        throw std::runtime_error("Couldn't open VirtualDub.jobs for output! (" + error + ")");
    }
}

}  // namespace runner
