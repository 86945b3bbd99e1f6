#pragma once
// One change of the job list, made under the lock that every writer of the list takes
// (the batch, the dialog, other runners): the list is read, edited and replaced
// atomically before the lock is released, so no writer loses another's change.

#include <functional>
#include <string>

namespace runner {

// Runs `edit` on the list's text under the lock beside `listPath` (the job list's own
// transaction, joblist::update) and, when it returns true, replaces the list with the
// edited text. A list that is not there reaches `edit` as an empty text. Throws
// std::runtime_error naming the reason when the list cannot be locked, read or replaced;
// the list is then as it was.
void updateJobList(const std::string& listPath, const std::function<bool(std::string&)>& edit);

}  // namespace runner
