#pragma once
// The files a test puts in a working folder for the program: config.ini and clips for the
// tests' fake frame source (tests/fakedecoder).

#include <string>

namespace testsupport {

// config.ini as the program writes it (six lines, CR LF), with the job list's folder, the
// template's header line count and the aspect value (as written, quotes included) given;
// the other settings are the defaults.
inline std::string configText(const std::string& virtualDubDirectory, int prelines = 2,
                              const std::string& aspect = "\"16:9\"") {
    std::string text = "Prelines = " + std::to_string(prelines) + "\r\n";
    text += "Postlines = 1\r\n";
    text += "Input-Aspect-Ratio = " + aspect + "\r\n";
    text += "Avi-Quality = 0.250000\r\n";
    text += "Avi-Width = \"original\"\r\n";
    text += "VirtualDub-Dir = \"" + virtualDubDirectory + "\"\r\n";
    return text;
}

// A clip for the fake frame source: 720 x 576 pixels, 1500 frames, with black bars of
// `bars` ("top bottom left right" in lines and columns) in every frame, then `more` of
// the fake's lines (a logo, a fill).
inline std::string fakeClip(const std::string& bars = "72 72 0 0", const std::string& more = "") {
    return "size 720 576\nlast 1499\nbars * " + bars + "\n" + more;
}

}  // namespace testsupport
