#pragma once
// Files and folders for tests: reading and writing whole files, a fresh folder per test
// that is removed with everything in it when the test ends, and scoped changes of the
// working directory and the environment. Portable: std::filesystem, and the environment
// through support/Environment.h.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Environment.h"

namespace testsupport {

// The whole content of a file, empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same as bytes, for binary streams.
inline std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or replaces a file with `size` bytes from `data`.
inline void writeFile(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Creates or replaces a file with `content`, byte for byte.
inline void writeFile(const std::filesystem::path& path, const std::string& content) {
    writeFile(path, content.data(), content.size());
}

// The names in a folder, sorted: to see that a failure left no file behind.
inline std::set<std::string> listFolder(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A new, empty folder "<prefix>-<random>" under the system's temporary folder, as a
// canonical path (the temporary folder may be reached through a link).
inline std::filesystem::path makeTemporaryFolder(const std::string& prefix = "tavelkin-test") {
    namespace fs = std::filesystem;
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / (prefix + "-" + std::to_string(random()));
        if (fs::create_directory(candidate)) return fs::canonical(candidate);
    }
    throw std::runtime_error("cannot create a folder in " + base.string());
}

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "tavelkin-test")
        : path_(makeTemporaryFolder(prefix).string()) {}
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const {
        return (std::filesystem::path(path_) / name).string();
    }
    // Names of the entries in the folder, sorted.
    std::vector<std::string> entries() const {
        const std::set<std::string> names = listFolder(path_);
        return {names.begin(), names.end()};
    }

private:
    std::string path_;
};

class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& path)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~ScopedWorkingDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

// Sets an environment variable for a scope and restores the previous value.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            hadValue_ = true;
            old_ = old;
        }
        setEnvironment(name_, value);
    }
    ~ScopedEnvironment() {
        if (hadValue_) {
            setEnvironment(name_, old_);
        } else {
            unsetEnvironment(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadValue_ = false;
};

}  // namespace testsupport
