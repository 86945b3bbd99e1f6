#include <stdexcept>

#include "engine/ClipNames.h"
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
    // The script is built in a temporary file: a failed plug-in check leaves an existing
    // script as it was and creates no empty one. Opening comes first so that its message
    // wins when the checks would fail as well.
    platform::AtomicFileWriter out(scriptPath);
    const std::string openFailure = "Couldn't open " + scriptPath + " for write access!";
    if (!out.isOpen()) throw std::runtime_error(openFailure + " (" + out.lastError() + ")");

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
    // In a batch the folder is synced once for many scripts, before the job list that
    // names them is committed.
    const auto folderSync = batch ? platform::FolderSync::Deferred : platform::FolderSync::Now;
    if (!out.write(script) || !out.commit(folderSync)) {
        throw std::runtime_error(openFailure + " (" + out.lastError() + ")");
    }
    if (batch) {
        const auto separator = scriptPath.rfind(platform::pathSeparator);
        const std::string folder =
            separator == std::string::npos ? std::string() : scriptPath.substr(0, separator);
        // The batch state is the engine's bookkeeping, not the script's content.
        batch->unsyncedScripts.emplace(folder, scriptPath);
    }
}
