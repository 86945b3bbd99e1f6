#pragma once
// The AviSynth script beside a clip's .d2v: the plug-ins from the working folder, the
// clip, its crop and its resize.

#include <memory>
#include <string>
#include <vector>

#include "engine/core/Geometry.h"
#include "platform/AtomicFile.h"

namespace scriptwriter {

// "<clip base>.avs" for the clip at `clipPath`.
std::string scriptPath(const std::string& clipPath);

// "Couldn't open <script> for write access! (reason)".
std::string writeFailure(const std::string& scriptPath, const std::string& reason);

// Why the script of the clip at `clipPath` may not replace what is at `target`, empty when
// it may: nothing there (or a link to nothing, which the writer refuses in its own words),
// or an earlier script (its first line is the one this program writes), also through a
// link. Refused, compared by what file a name leads to: the clip, one of its source files,
// one of `ownFiles` (config.ini, the template, the job list), and any other file.
std::string targetRefusal(const std::string& target, const std::string& clipPath,
                          const std::vector<std::string>& ownFiles);

// The script of the clip at `clipPath`, written to a temporary file beside its target and
// not yet committed: the caller commits it (AtomicFileWriter::commit), or drops it and the
// old script stays. Throws "Couldn't open <script> for write access!" (with the system's
// reason, or what targetRefusal says of the target with `ownFiles`), "Couldn't find
// \"DGDecode.dll\"!" or "Couldn't find \"UnDot.dll\"!", and refuses a clip path or plug-in
// folder that a quoted line cannot carry. The script opens the clip by `sourcePath` (the
// batch gives the clip's absolute path, as the script's consumer resolves a relative one
// from the script's own folder); without it, by `clipPath`. `fieldLines`, each a line of
// its own, come between mpeg2source(...) and the crop (what the script does with the
// clip's fields); none keeps the script's eight lines.
std::unique_ptr<platform::AtomicFileWriter> prepare(
    const CropRect& crop, const OutputSize& size, const std::string& clipPath,
    const std::string& sourcePath, const std::vector<std::string>& ownFiles = {},
    const std::vector<std::string>& fieldLines = {});
std::unique_ptr<platform::AtomicFileWriter> prepare(const CropRect& crop, const OutputSize& size,
                                                    const std::string& clipPath);

// prepare, then commit: the script replaces the old one, or the old one stays and the
// error is thrown.
void write(const CropRect& crop, const OutputSize& size, const std::string& clipPath,
           const std::vector<std::string>& ownFiles = {});

}  // namespace scriptwriter
