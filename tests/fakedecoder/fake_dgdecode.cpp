// A stand-in for the frame source library that serves synthetic clips, so that the
// engine can be tested without video. The "clip path" handed to openMPEG2Source names a
// small text file that describes the clip, one command a line, applied in order:
//
//   size W H                      frame size (required)
//   last N                        number of the last frame (required)
//   rate NUM DEN                  frame rate (default 25/1)
//   fill F V                      every channel of every pixel of frames F = V
//   rect F X Y W H V              a rectangle of frames F, every channel = V
//   bars F TOP BOTTOM LEFT RIGHT  black (0) bars of these widths at the edges of frames F
//   pixel F X Y R G B             one pixel of frames F with its three channels
//   null F                        getRGBFrame answers null for frames F
//   log PATH                      append "open <path>", "frame <n>", "close" lines to PATH
//   refuse TEXT                   openMPEG2Source answers null, giving TEXT as the reason
//
// F is "*" (every frame), a frame number, or a range "A-B". Frames start grey (128 in
// every channel). Blank lines and lines starting with '#' are ignored, and so are a .d2v
// version line ("DGIndexProjectFile16") and "Name=value" lines. A description may start
// with a whole .d2v project (the version line, then the number of source files): it is
// skipped up to the line that ends its data (the word "ff"), so that the engine reads the
// project's header and flags while the commands after it describe the pictures. Any
// unreadable or malformed description makes openMPEG2Source answer null; getLastErrorText
// then says "cannot open <path>" or "<path>: line <n>: <what is wrong>", and "frame <n>
// cannot be decoded" after a frame that a "null" command refused; like the real library,
// "Too many open files: ..." and "Out of memory" when the process ran out of those.
//
// Built five times: complete, without getFrame, without getRGBFrame (and getRGBFrames),
// without getRGBFrames alone, the library that serves one frame per call, and without
// getLastErrorText alone. getRGBFrames renders the frames one after the other, as
// getRGBFrame would, logging each.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "dgdecode.h"

namespace {

struct FrameSet {
    int first = 0;
    int last = -1;  // -1 with first 0: every frame
    bool contains(int frame) const { return last < 0 ? true : (frame >= first && frame <= last); }
};

struct Command {
    std::string name;
    FrameSet frames;
    std::vector<int> values;
};

struct Clip {
    ClipRecord record{};
    std::vector<Command> commands;
    std::string logPath;
    std::vector<unsigned char> buffer;
};

Clip* openClip = nullptr;
std::string lastError;

bool parseFrameSet(const std::string& text, FrameSet& set) {
    if (text == "*") {
        set = FrameSet{};
        return true;
    }
    const auto dash = text.find('-', 1);
    try {
        if (dash == std::string::npos) {
            set.first = set.last = std::stoi(text);
        } else {
            set.first = std::stoi(text.substr(0, dash));
            set.last = std::stoi(text.substr(dash + 1));
        }
    } catch (...) {
        return false;
    }
    return set.first >= 0 && set.last >= set.first;
}

void log(const Clip& clip, const std::string& line) {
    if (clip.logPath.empty()) return;
    if (std::FILE* f = std::fopen(clip.logPath.c_str(), "ab")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

Clip* parse(const char* path) {
    errno = 0;
    std::ifstream in(path);
    if (!in) {
        // Running out of file handles is worded as the real library words it.
        const bool exhausted = errno == EMFILE || errno == ENFILE;
        lastError = std::string(exhausted ? "Too many open files: " : "") + "cannot open " + path;
        return nullptr;
    }
    auto clip = new Clip;
    clip->record.frameRateNumerator = 25;
    clip->record.frameRateDenominator = 1;
    bool haveSize = false, haveLast = false;
    // Values after the frame set: fill V, rect X Y W H V, bars TOP BOTTOM LEFT RIGHT,
    // pixel X Y R G B.
    const std::size_t argumentCounts[] = {1, 5, 4, 5};
    const char* frameCommands[] = {"fill", "rect", "bars", "pixel"};
    std::string line;
    int lineNumber = 0;
    const auto refuse = [&](const std::string& what) {
        lastError = std::string(path) + ": line " + std::to_string(lineNumber) + ": " + what;
        delete clip;
        return nullptr;
    };
    bool versionLine = false, inProject = false;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lineNumber == 1) versionLine = line.compare(0, 18, "DGIndexProjectFile") == 0;
        if (lineNumber == 2 && versionLine && !line.empty() &&
            line.find_first_not_of("0123456789") == std::string::npos) {
            inProject = true;
        }
        if (inProject) {
            if (line == "ff" || (line.size() > 3 && line.compare(line.size() - 3, 3, " ff") == 0))
                inProject = false;
            continue;
        }
        std::istringstream words(line);
        std::string name;
        if (!(words >> name) || name[0] == '#') continue;
        if (name.compare(0, 18, "DGIndexProjectFile") == 0 || name.find('=') != std::string::npos)
            continue;
        if (name == "refuse") {
            std::getline(words >> std::ws, lastError);
            delete clip;
            return nullptr;
        }
        if (name == "size") {
            haveSize = static_cast<bool>(words >> clip->record.width >> clip->record.height);
            if (!haveSize) return refuse("size needs a width and a height");
        } else if (name == "last") {
            haveLast = static_cast<bool>(words >> clip->record.lastFrame);
            if (!haveLast) return refuse("last needs a frame number");
        } else if (name == "rate") {
            words >> clip->record.frameRateNumerator >> clip->record.frameRateDenominator;
        } else if (name == "log") {
            words >> clip->logPath;
        } else {
            Command command{name, {}, {}};
            std::string frames;
            if (!(words >> frames) || !parseFrameSet(frames, command.frames))
                return refuse("bad frames \"" + frames + "\"");
            std::size_t expected = 0;
            bool known = name == "null";
            for (std::size_t i = 0; i < 4; ++i) {
                if (name == frameCommands[i]) {
                    expected = argumentCounts[i];
                    known = true;
                }
            }
            int value;
            while (words >> value) command.values.push_back(value);
            if (!known || command.values.size() != expected)
                return refuse("bad command \"" + name + "\"");
            clip->commands.push_back(command);
        }
    }
    if (!haveSize || !haveLast || clip->record.width <= 0 || clip->record.height <= 0) {
        lastError = std::string(path) + ": no size or no last frame";
        delete clip;
        return nullptr;
    }
    return clip;
}

void paint(Clip& clip, int x0, int y0, int w, int h, int r, int g, int b) {
    const int width = clip.record.width, height = clip.record.height;
    for (int y = y0 < 0 ? 0 : y0; y < y0 + h && y < height; ++y) {
        for (int x = x0 < 0 ? 0 : x0; x < x0 + w && x < width; ++x) {
            unsigned char* p = &clip.buffer[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(r);
            p[1] = static_cast<unsigned char>(g);
            p[2] = static_cast<unsigned char>(b);
        }
    }
}

const unsigned char* render(int frame) {
    if (!openClip) return nullptr;
    Clip& clip = *openClip;
    log(clip, "frame " + std::to_string(frame));
    const int width = clip.record.width, height = clip.record.height;
    clip.buffer.assign(static_cast<std::size_t>(width) * height * 3, 128);
    for (const Command& c : clip.commands) {
        if (!c.frames.contains(frame)) continue;
        const std::vector<int>& v = c.values;
        if (c.name == "null") {
            lastError = "frame " + std::to_string(frame) + " cannot be decoded";
            return nullptr;
        }
        if (c.name == "fill") paint(clip, 0, 0, width, height, v[0], v[0], v[0]);
        if (c.name == "rect") paint(clip, v[0], v[1], v[2], v[3], v[4], v[4], v[4]);
        if (c.name == "pixel") paint(clip, v[0], v[1], 1, 1, v[2], v[3], v[4]);
        if (c.name == "bars") {
            paint(clip, 0, 0, width, v[0], 0, 0, 0);
            paint(clip, 0, height - v[1], width, v[1], 0, 0, 0);
            paint(clip, 0, 0, v[2], height, 0, 0, 0);
            paint(clip, width - v[3], 0, v[3], height, 0, 0, 0);
        }
    }
    return clip.buffer.data();
}

}  // namespace

extern "C" {

DGDECODE_API const ClipRecord* openMPEG2Source(const char* path) noexcept {
    try {
        lastError.clear();
        closeVideo();
        if (!path) return nullptr;
        openClip = parse(path);
        if (!openClip) return nullptr;
        log(*openClip, std::string("open ") + path);
        return &openClip->record;
    } catch (const std::bad_alloc&) {
        lastError = "Out of memory";
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

#ifndef FAKE_WITHOUT_GETRGBFRAME
DGDECODE_API const unsigned char* getRGBFrame(int32_t frame) noexcept {
    try {
        lastError.clear();
        return render(frame);
    } catch (const std::bad_alloc&) {
        lastError = "Out of memory";
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}
#endif

#if !defined(FAKE_WITHOUT_GETRGBFRAME) && !defined(FAKE_WITHOUT_GETRGBFRAMES)
DGDECODE_API int32_t getRGBFrames(const int32_t* frames, int32_t count,
                                  unsigned char* const* pictures) noexcept {
    try {
        lastError.clear();
        if (!openClip || !frames || !pictures || count <= 0) return 0;
        for (int32_t i = 0; i < count; ++i)
            if (!pictures[i]) return 0;
        for (int32_t i = 0; i < count; ++i) {
            if (!render(frames[i])) return i;
            std::copy(openClip->buffer.begin(), openClip->buffer.end(), pictures[i]);
        }
        return count;
    } catch (const std::bad_alloc&) {
        lastError = "Out of memory";
        return 0;
    } catch (...) {
        return 0;
    }
}
#endif

#ifndef FAKE_WITHOUT_GETFRAME
DGDECODE_API const unsigned char* getFrame(int32_t frame) noexcept {
    try {
        return render(frame);
    } catch (const std::bad_alloc&) {
        lastError = "Out of memory";
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}
#endif

DGDECODE_API void closeVideo(void) noexcept {
    if (!openClip) return;
    log(*openClip, "close");
    delete openClip;
    openClip = nullptr;
}

#ifndef FAKE_WITHOUT_GETLASTERRORTEXT
DGDECODE_API int32_t getLastErrorText(char* buffer, int32_t size) noexcept {
    if (buffer && size > 0) {
        const std::size_t copied = std::min(lastError.size(), static_cast<std::size_t>(size) - 1);
        std::copy(lastError.begin(), lastError.begin() + copied, buffer);
        buffer[copied] = '\0';
    }
    return static_cast<int32_t>(lastError.size());
}
#endif

}  // extern "C"
