#pragma once
// Test clips made at test time with the ffmpeg command. ClipFolder makes each clip once
// per test program, in a temporary folder that is removed when the program ends.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "support/TempFolder.h"

namespace testsupport {

// Runs `ffmpeg -nostdin -v error -y <arguments> '<file>'`; true when ffmpeg succeeded.
inline bool runFfmpeg(const std::string& arguments, const std::string& file) {
    const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " '" + file + "' 2>&1";
    return std::system(command.c_str()) == 0;
}

class ClipFolder {
public:
    static ClipFolder& instance() {
        static ClipFolder folder;
        return folder;
    }
    std::filesystem::path path() const { return folder_.path(); }

    // The clip `name` in the folder, made by ffmpeg from `arguments` the first time it is
    // asked for. Fails the test (and returns an empty path) when ffmpeg fails.
    std::string clip(const std::string& name, const std::string& arguments) {
        auto found = made_.find(name);
        if (found != made_.end()) return found->second;
        const std::string file = folder_.file(name);
        if (!runFfmpeg(arguments, file)) {
            ADD_FAILURE() << "ffmpeg failed: " << arguments << " " << file;
            return {};
        }
        made_[name] = file;
        return file;
    }

private:
    ClipFolder() : folder_("tavelkin-clips") {}
    TempFolder folder_;
    std::map<std::string, std::string> made_;
};

}  // namespace testsupport
