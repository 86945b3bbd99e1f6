#pragma once
// A Notifier that keeps every message instead of showing it, for tests of what the engine
// tells the user.

#include <string>
#include <utility>
#include <vector>

#include "engine/JobEngine.h"

namespace testsupport {

class RecordingNotifier : public Notifier {
public:
    void information(const std::string& message, const std::string& caption) override {
        calls.emplace_back(message, caption);
    }
    // The messages as "caption: text", in the order they came.
    std::vector<std::string> messages() const {
        std::vector<std::string> lines;
        for (const auto& call : calls) lines.push_back(call.second + ": " + call.first);
        return lines;
    }
    // (text, caption) pairs, in the order they came.
    std::vector<std::pair<std::string, std::string>> calls;
};

}  // namespace testsupport
