#pragma once
// The words that tell a user why something failed: a message keeps its own text and
// gives the cause in parentheses after it. Running out of memory or file handles is
// said as such, never as a fault of the clip or the file at hand.

#include <string>

namespace causes {

extern const char* const outOfMemory;       // "Out of memory"
extern const char* const tooManyOpenFiles;  // "Too many open files"

// `message` followed by " (cause)", or `message` alone when `cause` is empty.
std::string withCause(const std::string& message, const std::string& cause);

// "Out of memory (context)".
std::string outOfMemoryWhile(const std::string& context);

// The text to throw for a failure of the frame source, whose own reason (getLastErrorText)
// is `reason`, possibly empty: "message (reason)". A reason that says the process ran out
// of memory or file handles (it starts with "Out of memory" or "Too many open files")
// takes the message's place instead, with `context` and any detail after its first ": "
// in parentheses: "Too many open files (context: detail)".
std::string frameSourceFailure(const std::string& message, const std::string& reason,
                               const std::string& context);

}  // namespace causes
