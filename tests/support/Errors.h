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

}  // namespace testsupport
