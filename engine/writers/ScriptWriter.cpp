#include <algorithm>
#include <memory>
#include <stdexcept>

#include "engine/core/ClipNames.h"
#include "engine/JobEngine.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"

void JobEngine::writeScript(const CropRect& crop, const OutputSize& size,
                            const std::string& path) const {
    // The plug-ins are looked for where the program runs. At a root the separator comes
    // out doubled ("//DGDecode.dll"); the name still resolves, so it is kept.
    const std::string pluginFolder = platform::currentDirectory();
    clipnames::refuseUnquotablePath("The clip path", path);
    clipnames::refuseUnquotablePath("The plug-in folder", pluginFolder);

    const std::string scriptPath = clipnames::clipBaseName(path) + ".avs";
    // In a batch the previous clip's script may still be on its way to the disk; it is
    // settled first, so that its failure ends the batch before this clip is written.
    if (batch) settleScript();
    // The script is built in a temporary file: a failed plug-in check leaves an existing
    // script as it was and creates no empty one. Opening comes first so that its message
    // wins when the checks would fail as well.
    auto out = std::make_unique<platform::AtomicFileWriter>(scriptPath);
    const std::string openFailure = "Couldn't open " + scriptPath + " for write access!";
    if (!out->isOpen()) throw std::runtime_error(openFailure + " (" + out->lastError() + ")");

    const std::string dgDecode = pluginFolder + platform::pathSeparator + "DGDecode.dll";
    const std::string unDot = pluginFolder + platform::pathSeparator + "UnDot.dll";
    if (!platform::isRegularFile(dgDecode))
        throw std::runtime_error("Couldn't find \"DGDecode.dll\"!");
    if (!platform::isRegularFile(unDot)) throw std::runtime_error("Couldn't find \"UnDot.dll\"!");

    const char* const lineEnd = "\r\n";
    std::string script;
    script += std::string("# Created with Tavelkin") + lineEnd;
    script += std::string("#") + lineEnd;
    script += "LoadPlugin(\"" + dgDecode + "\")" + lineEnd;
    script += "LoadPlugin(\"" + unDot + "\")" + lineEnd;
    script += "mpeg2source(\"" + path + "\")" + lineEnd;
    script += "crop(" + formatInt(crop.left) + "," + formatInt(crop.top) + "," +
              formatInt(crop.width) + "," + formatInt(crop.height) + ")" + lineEnd;
    script +=
        "LanczosResize(" + formatInt(size.width) + "," + formatInt(size.height) + ")" + lineEnd;
    script += std::string("Undot()") + lineEnd;
    if (!out->write(script)) throw std::runtime_error(openFailure + " (" + out->lastError() + ")");
    if (batch) {
        // The data's sync and the rename overlap the next clip; the folder is synced once
        // for many scripts, before the job list that names them is committed.
        batch->scriptInFlight = scriptPath;
        batch->clipInFlight = path;
        batch->scriptCommit.start(std::move(out));
        return;
    }
    if (!out->commit()) throw std::runtime_error(openFailure + " (" + out->lastError() + ")");
}

void JobEngine::settleScript() const {
    if (!batch->scriptCommit.busy()) return;
    std::unique_ptr<platform::AtomicFileWriter> writer;
    const bool ok = batch->scriptCommit.finish(writer);
    const std::string scriptPath = batch->scriptInFlight;
    if (!ok) {
        // The clip's jobs never reach the list: a job must not name a script that is not
        // on the disk.
        auto& pending = batch->pending;
        pending.erase(std::remove_if(pending.begin(), pending.end(),
                                     [this](const PendingClip& clip) {
                                         return clip.index == batch->indexInFlight;
                                     }),
                      pending.end());
        const std::string message =
            "Couldn't open " + scriptPath + " for write access! (" + writer->lastError() + ")";
        noteClipFailed(batch->indexInFlight, message);
        throw ClipError(batch->clipInFlight, message);
    }
    const auto separator = scriptPath.rfind(platform::pathSeparator);
    const std::string folder =
        separator == std::string::npos ? std::string() : scriptPath.substr(0, separator);
    batch->unsyncedScripts.emplace(folder, scriptPath);
}
