#pragma once
// The message of the std::runtime_error that `call` throws, or "(nothing thrown)", so
// that a test compares the exact text of an error in one assertion.

#include <functional>
#include <stdexcept>
#include <string>

namespace testsupport {

inline std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// A message without the system's reason that file errors append in parentheses after
// the fixed text (which ends in "!"), so that tests compare the fixed text exactly.
inline std::string withoutReason(const std::string& message) {
    const auto reason = message.find("! (");
    if (reason == std::string::npos || message.back() != ')') return message;
    return message.substr(0, reason + 1);
}

}  // namespace testsupport
