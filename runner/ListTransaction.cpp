#include "runner/ListTransaction.h"

#include "engine/core/TextLines.h"
#include "engine/writers/JobList.h"

namespace runner {

void updateJobList(const std::string& listPath, const std::function<bool(std::string&)>& edit) {
    // The list's one transaction, shared with the batch: the runner edits the list's text,
    // which goes back as lines ended by CR LF, as every writer of the list writes them.
    joblist::update(listPath, [&](joblist::Lines& lines) {
        std::string text;
        for (const auto* part : {&lines.existing, &lines.rest}) {
            for (const std::string& line : *part) text.append(line).append("\r\n");
        }
        if (!edit(text)) return;
        lines.existing = textlines::split(text);
        lines.rest.clear();
        lines.doneFound = false;
    });
}

}  // namespace runner
