#include "engine/writers/ScriptWriter.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "d2v/D2vProject.h"
#include "engine/core/ClipNames.h"
#include "engine/core/Format.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"

namespace scriptwriter {

namespace {

// The first line of every script this program writes, without its line end.
const char scriptSignature[] = "# Created with Tavelkin";

// The source files the clip's project lists, as the frame source finds them; none when
// its start cannot be read as a project (opening the clip says why). Only the start is
// read: the file list comes before the data.
std::vector<std::string> sourceFilesOf(const std::string& clipPath) {
    std::ifstream in(clipPath, std::ios::binary);
    if (!in) return {};
    std::string text(256 * 1024, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (in) text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    std::vector<std::string> sources;
    try {
        for (const std::string& written : d2v::parseProject(text, d2v::Extent::Start).files)
            sources.push_back(d2v::resolveSourcePath(written, clipPath));
    } catch (const std::exception&) {
        return {};
    }
    return sources;
}

bool startsAsScript(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line == scriptSignature;
}

}  // namespace

std::string targetRefusal(const std::string& target, const std::string& clipPath,
                          const std::vector<std::string>& ownFiles) {
    std::error_code error;
    if (!std::filesystem::exists(target, error)) return {};  // missing, or a link to nothing
    if (platform::sameFile(target, clipPath)) return "it is the clip itself";
    for (const std::string& own : ownFiles) {
        if (platform::sameFile(target, own)) return "it is " + own;
    }
    for (const std::string& source : sourceFilesOf(clipPath)) {
        if (platform::sameFile(target, source)) return "it is the clip's source file " + source;
    }
    if (platform::isRegularFile(target) && !startsAsScript(target)) {
        return std::string("it holds no script of this program: its first line is not \"") +
               scriptSignature + "\"";
    }
    return {};
}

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
                                                    const std::string& sourcePath,
                                                    const std::vector<std::string>& ownFiles,
                                                    const std::vector<std::string>& fieldLines) {
    // The plug-ins are looked for where the program runs. At a root the separator comes
    // out doubled ("//DGDecode.dll"); the name still resolves, so it is kept.
    const std::string pluginFolder = platform::currentDirectory();
    clipnames::refuseUnquotablePath("The clip path", path);
    clipnames::refuseUnquotablePath("The clip path", sourcePath);
    clipnames::refuseUnquotablePath("The plug-in folder", pluginFolder);

    const std::string target = scriptPath(path);
    // Whatever name leads there, a script never takes the place of a file it is made
    // from or that holds anything but an earlier script (a link named like the script).
    const std::string refusal = targetRefusal(target, path, ownFiles);
    if (!refusal.empty()) throw std::runtime_error(writeFailure(target, refusal));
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
    script += std::string(scriptSignature) + lineEnd;
    script += std::string("#") + lineEnd;
    script += "LoadPlugin(\"" + dgDecode + "\")" + lineEnd;
    script += "LoadPlugin(\"" + unDot + "\")" + lineEnd;
    script += "mpeg2source(\"" + sourcePath + "\")" + lineEnd;
    for (const std::string& line : fieldLines) script += line + lineEnd;
    script += "crop(" + formatInt(crop.left) + "," + formatInt(crop.top) + "," +
              formatInt(crop.width) + "," + formatInt(crop.height) + ")" + lineEnd;
    script +=
        "LanczosResize(" + formatInt(size.width) + "," + formatInt(size.height) + ")" + lineEnd;
    script += std::string("Undot()") + lineEnd;
    if (!out->write(script)) throw std::runtime_error(writeFailure(target, out->lastError()));
    return out;
}

void write(const CropRect& crop, const OutputSize& size, const std::string& path,
           const std::vector<std::string>& ownFiles) {
    const std::unique_ptr<platform::AtomicFileWriter> out =
        prepare(crop, size, path, path, ownFiles);
    if (!out->commit()) {
        throw std::runtime_error(writeFailure(scriptPath(path), out->lastError()));
    }
}

}  // namespace scriptwriter
