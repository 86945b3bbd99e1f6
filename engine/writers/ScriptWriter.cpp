#include "engine/writers/ScriptWriter.h"

#include <stdexcept>

#include "engine/core/ClipNames.h"
#include "engine/core/Format.h"
#include "platform/Paths.h"

namespace scriptwriter {

std::string scriptPath(const std::string& clipPath) {
    return clipnames::clipBaseName(clipPath) + ".avs";
}

std::string writeFailure(const std::string& scriptPath, const std::string& reason) {
    return "Couldn't open " + scriptPath + " for write access! (" + reason + ")";
}

std::unique_ptr<platform::AtomicFileWriter> prepare(const CropRect& crop, const OutputSize& size,
                                                    const std::string& path) {
    return prepare(crop, size, path, path);
}

std::unique_ptr<platform::AtomicFileWriter> prepare(const CropRect& crop, const OutputSize& size,
                                                    const std::string& path,
                                                    const std::string& sourcePath) {
    // The plug-ins are looked for where the program runs. At a root the separator comes
    // out doubled ("//DGDecode.dll"); the name still resolves, so it is kept.
    const std::string pluginFolder = platform::currentDirectory();
    clipnames::refuseUnquotablePath("The clip path", path);
    clipnames::refuseUnquotablePath("The clip path", sourcePath);
    clipnames::refuseUnquotablePath("The plug-in folder", pluginFolder);

    const std::string target = scriptPath(path);
    // The script is built in a temporary file: a failed plug-in check leaves an existing
    // script as it was and creates no empty one. Opening comes first so that its message
    // wins when the checks would fail as well.
    auto out = std::make_unique<platform::AtomicFileWriter>(target);
    if (!out->isOpen()) throw std::runtime_error(writeFailure(target, out->lastError()));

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
    script += "mpeg2source(\"" + sourcePath + "\")" + lineEnd;
    script += "crop(" + formatInt(crop.left) + "," + formatInt(crop.top) + "," +
              formatInt(crop.width) + "," + formatInt(crop.height) + ")" + lineEnd;
    script +=
        "LanczosResize(" + formatInt(size.width) + "," + formatInt(size.height) + ")" + lineEnd;
    script += std::string("Undot()") + lineEnd;
    if (!out->write(script)) throw std::runtime_error(writeFailure(target, out->lastError()));
    return out;
}

void write(const CropRect& crop, const OutputSize& size, const std::string& path) {
    const std::unique_ptr<platform::AtomicFileWriter> out = prepare(crop, size, path);
    if (!out->commit()) {
        throw std::runtime_error(writeFailure(scriptPath(path), out->lastError()));
    }
}

}  // namespace scriptwriter
