#pragma once
// Test clips made at test time with the ffmpeg command, once per test program, in a
// temporary folder that is removed when the program ends.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace testclips {

class ClipFolder {
public:
    static ClipFolder& instance() {
        static ClipFolder folder;
        return folder;
    }
    const std::filesystem::path& path() const { return path_; }

    // The clip `name` in the folder, made by running `ffmpeg -v error -y <arguments> <file>`
    // the first time it is asked for. Fails the test (and returns an empty path) when
    // ffmpeg fails.
    std::string clip(const std::string& name, const std::string& arguments) {
        auto found = made_.find(name);
        if (found != made_.end()) return found->second;
        const std::string file = (path_ / name).string();
        const std::string command =
            "ffmpeg -nostdin -v error -y " + arguments + " '" + file + "' 2>&1";
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "ffmpeg failed: " << command;
            return {};
        }
        made_[name] = file;
        return file;
    }

    ~ClipFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    ClipFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tavelkin-clips-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) std::abort();
        path_ = buffer.data();
    }
    std::filesystem::path path_;
    std::map<std::string, std::string> made_;
};

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace testclips
