#pragma once
// Pieces the engine's benchmarks share: a notifier that stays quiet and a working folder
// set up the way the batch expects one.

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "bench/support/LoadAverage.h"
#include "engine/JobEngine.h"

namespace benchsupport {

class SilentNotifier : public Notifier {
public:
    void information(const std::string&, const std::string&) override {}
};

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A new folder below `parent`, made the working folder, with config.ini (the job list in
// the same folder, `prelines` header lines), the plug-in stand-ins and `jobTemplate`.
// The previous working folder comes back and the folder is removed at the end.
class Workspace {
public:
    Workspace(const std::filesystem::path& parent, int prelines, const std::string& jobTemplate) {
        namespace fs = std::filesystem;
        previous_ = fs::current_path();
        std::random_device random;
        fs::path candidate;
        do {
            candidate = parent / ("tavelkin-bench-" + std::to_string(random()));
        } while (!fs::create_directories(candidate));
        folder_ = candidate.string();
        fs::current_path(folder_);
        writeFile("config.ini", "Prelines = " + std::to_string(prelines) +
                                    "\r\nPostlines = 1\r\nInput-Aspect-Ratio = \"16:9\"\r\n"
                                    "Avi-Quality = 0.250000\r\nAvi-Width = \"original\"\r\n"
                                    "VirtualDub-Dir = \"" +
                                    folder_ + "\"\r\n");
        writeFile("DGDecode.dll", "");
        writeFile("UnDot.dll", "");
        writeFile("VirtualDub.jobs.template", jobTemplate);
    }
    ~Workspace() {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const std::string& folder() const { return folder_; }
    std::string jobList() const { return folder_ + "/VirtualDub.jobs"; }

private:
    std::filesystem::path previous_;
    std::string folder_;
};

}  // namespace benchsupport
