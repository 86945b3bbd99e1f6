#pragma once
// Test clips made with the ffmpeg command. ClipFolder gives each clip once per test
// program, in a temporary folder that is removed when the program ends.
//
// Clips come from the build's clip cache when the program was built with one
// (TAVELKIN_CLIP_CACHE, prepared by the ctest fixture clip_cache): each is kept there
// under a hash of the ffmpeg version and its arguments, made once by whichever program
// asks first, and copied from there afterwards, so a second run starts no ffmpeg. Test
// programs run in parallel: a clip is made under a name of its own and renamed into
// place, so a program never sees half a clip.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>

#include "support/TempFolder.h"

namespace testsupport {

// Runs `ffmpeg -nostdin -v error -y <arguments> '<file>'`; true when ffmpeg succeeded.
inline bool runFfmpegUncached(const std::string& arguments, const std::string& file) {
    const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " '" + file + "' 2>&1";
    return std::system(command.c_str()) == 0;
}

// The cache's folder and the version of the ffmpeg its clips are made with, as the
// fixture found them; an empty folder when there is no cache to use.
struct ClipCache {
    std::filesystem::path folder;
    std::string ffmpegVersion;

    static const ClipCache& instance() {
        static const ClipCache cache = [] {
            ClipCache found;
#ifdef TAVELKIN_CLIP_CACHE
            const std::filesystem::path folder = TAVELKIN_CLIP_CACHE;
            found.ffmpegVersion = readFile(folder / "ffmpeg-version");
            if (!found.ffmpegVersion.empty()) found.folder = folder;
#endif
            return found;
        }();
        return cache;
    }

    // The name of the clip made from `arguments` into a file ending in `extension`:
    // 64-bit FNV-1a over the version, the arguments and the extension, in hex.
    std::string nameOf(const std::string& arguments, const std::string& extension) const {
        uint64_t hash = 14695981039346656037ull;
        for (const std::string* part : {&ffmpegVersion, &arguments, &extension}) {
            for (unsigned char c : *part) hash = (hash ^ c) * 1099511628211ull;
            hash = (hash ^ 0xff) * 1099511628211ull;
        }
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
        return hex + extension;
    }
};

// Makes `file` as `ffmpeg ... <arguments> '<file>'` would (from the clip cache when there
// is one); true when that succeeded.
inline bool runFfmpeg(const std::string& arguments, const std::string& file) {
    namespace fs = std::filesystem;
    const ClipCache& cache = ClipCache::instance();
    if (cache.folder.empty()) return runFfmpegUncached(arguments, file);
    // The extension stays last: ffmpeg picks the container by it when no -f is given.
    const std::string extension = fs::path(file).extension().string();
    // An input beside the clip (a clip made from another one) is keyed by its name alone:
    // the folder is a new temporary one in every run.
    std::string key = arguments;
    const std::string folder = fs::path(file).parent_path().string() + "/";
    for (std::size_t at = key.find(folder); at != std::string::npos; at = key.find(folder, at)) {
        key.replace(at, folder.size(), "<folder>/");
    }
    const fs::path cached = cache.folder / cache.nameOf(key, extension);
    std::error_code error;
    if (!fs::is_regular_file(cached, error)) {
        std::random_device random;
        const fs::path making = cache.folder / ("making-" + std::to_string(random()) + "-" +
                                                cached.filename().string());
        if (!runFfmpegUncached(arguments, making.string())) {
            fs::remove(making, error);
            return false;
        }
        // Another program may have made the same clip meanwhile: the same bytes either way.
        fs::rename(making, cached, error);
        if (error) {
            fs::remove(making, error);
            return false;
        }
    }
    // Its time stamp says when it was last used: the fixture forgets clips unused for long.
    fs::last_write_time(cached, fs::file_time_type::clock::now(), error);
    return fs::copy_file(cached, file, fs::copy_options::overwrite_existing, error) && !error;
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
