#pragma once
// The clip scripts Tavelkin writes, read as the runner runs them: plug-in lines, the
// source, then crop, resize, the dot filter and the field lines in the order given.
// Names are read in any letter case; "#" starts a comment. Any other line is refused,
// since the AVI would not be what the script asks for.

#include <cstdint>
#include <string>
#include <vector>

namespace runner {

struct ScriptStep {
    enum class Kind {
        Crop,
        LanczosResize,
        Undot,
        AssumeTFF,
        AssumeBFF,
        SeparateFields,
        SelectEven
    };
    Kind kind = Kind::Undot;
    int32_t values[4] = {0, 0, 0, 0};  // crop: left, top, width, height; resize: width, height
};

struct ClipScript {
    std::string source;  // the .d2v of mpeg2source, resolved against the script's folder
    std::vector<ScriptStep> steps;
};

// Reads the script at `path`. Throws std::runtime_error: "the script <path> is missing"
// (or cannot be read, with the reason), "script line N is not one tavelkin-run can run:
// '<line>'", or "script <path> has no mpeg2source line".
ClipScript readClipScript(const std::string& path);

// The same for a script's text; `folder` resolves a relative source path.
ClipScript parseClipScript(const std::string& text, const std::string& folder,
                           const std::string& path);

}  // namespace runner
