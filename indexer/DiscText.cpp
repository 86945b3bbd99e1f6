// The parts of the disc code that need no disc reader: names, the title list's lines,
// the summary, and the menus left out of a file list.
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "indexer/Disc.h"
#include "indexer/DiscFiles.h"
#include "indexer/Summary.h"

namespace indexer {

namespace fs = std::filesystem;

// Compares frames * denominator with seconds * numerator in 64 bits, so no rounding blurs the
// limit: at 25/1, 250 frames are not longer than 10 seconds, but 251 are.
std::vector<int> Disc::titlesLongerThan(unsigned seconds) const {
    std::vector<int> numbers;
    for (const DiscTitle& title : titles_)
        if (title.frames * static_cast<uint64_t>(title.rateDenominator) >
            seconds * static_cast<uint64_t>(title.rateNumerator))
            numbers.push_back(title.number);
    return numbers;
}

std::string DiscTitle::time() const {
    // Integer division drops the part second: 1234 frames at 25/1 give 49, shown as 0:00:49. The
    // numerator must not be zero.
    const uint64_t seconds =
        frames * static_cast<uint64_t>(rateDenominator) / static_cast<uint64_t>(rateNumerator);
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

// Goes by names alone and opens no disc. The error_code overloads turn a path that cannot be
// examined into a plain "no" instead of an exception.
bool looksLikeDisc(const std::string& path) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
        if (!findEntry(path, "VIDEO_TS.IFO").empty()) return true;
        // The folder may be the one above VIDEO_TS, so the search goes one level down, again in
        // any letter case.
        const fs::path inner = findEntry(path, "VIDEO_TS");
        return !inner.empty() && !findEntry(inner, "VIDEO_TS.IFO").empty();
    }
    return lowerCase(fs::path(path).extension().string()) == ".iso" &&
           fs::is_regular_file(path, error);
}

std::string titleOutputName(const Disc& disc, int title) {
    return disc.name() + "_t" + twoDigits(title) + ".d2v";
}

std::string titleListLine(const DiscTitle& t) {
    // Fields are separated by spaces and keep a fixed order. Any rate whose denominator is not 1
    // is listed as 29.97.
    std::string line =
        "title=" + std::to_string(t.number) + " frames=" + std::to_string(t.frames) +
        " time=" + t.time() + " fps=" + (t.rateDenominator == 1 ? "25" : std::string("29.97")) +
        " chapters=" + std::to_string(t.chapters) + " angles=" + std::to_string(t.angles) +
        " titleset=" + std::to_string(t.titleSet) + " aspect=" + t.aspect +
        " size=" + std::to_string(t.width) + "x" + std::to_string(t.height);
    line += " audio=";
    // A dash keeps the field from being empty when there are no streams.
    if (t.audio.empty()) line += "-";
    for (size_t i = 0; i < t.audio.size(); ++i) {
        const DiscAudio& a = t.audio[i];
        if (i > 0) line += ",";
        char id[8];
        std::snprintf(id, sizeof id, "0x%02x", a.streamId);
        // One stream reads like "1:en:ac3:6ch:0x80", and commas join several.
        line += std::to_string(a.number) + ":" + a.language + ":" + a.format + ":" +
                std::to_string(a.channels) + "ch:" + id;
    }
    line += " subtitles=";
    if (t.subtitles.empty()) line += "-";
    for (size_t i = 0; i < t.subtitles.size(); ++i) {
        if (i > 0) line += ",";
        line += std::to_string(t.subtitles[i].number) + ":" + t.subtitles[i].language;
    }
    if (t.main) line += " main";
    return line;
}

std::string titleSummaryLine(const std::string& path, int title, int titles,
                             const d2v::Project& project) {
    // The title text goes in behind the path, so this relies on summaryLine starting with the same
    // path and two separator characters, which substr skips.
    const std::string line = summaryLine(path, project);
    return path + ": title " + std::to_string(title) + " of " + std::to_string(titles) + ", " +
           line.substr(path.size() + 2);
}

std::vector<std::string> leaveOutMenus(const std::vector<std::string>& inputs,
                                       std::vector<std::string>& warnings) {
    // "vts_01_0.vob" -> ("01", 0).
    auto parse = [](const std::string& input, std::string& set, int& part) {
        const std::string name = lowerCase(fs::path(input).filename().string());
        // The length is tested first, which makes the fixed indexes below valid. Both outputs are
        // set only when the whole name matches.
        if (name.size() != 12 || name.compare(0, 4, "vts_") != 0 || name[6] != '_' ||
            name.compare(8, 4, ".vob") != 0 || !std::isdigit(static_cast<unsigned char>(name[4])) ||
            !std::isdigit(static_cast<unsigned char>(name[5])) ||
            !std::isdigit(static_cast<unsigned char>(name[7])))
            return false;
        set = name.substr(4, 2);
        part = name[7] - '0';
        return true;
    };
    // Kept inputs stay in the order given, which matters because their pictures are indexed in
    // that order.
    std::vector<std::string> kept;
    for (const std::string& input : inputs) {
        std::string set;
        int part = 0;
        bool menu = parse(input, set, part) && part == 0;
        bool besideTitles = false;
        if (menu) {
            const fs::path folder = fs::absolute(input).parent_path();
            // Searches the full input list, so a menu may come before or after its titles. With
            // VTS_01_0.VOB, VTS_01_1.VOB and VTS_02_0.VOB from one folder, only the first is left
            // out: set 02 has no title part here.
            for (const std::string& other : inputs) {
                std::string otherSet;
                int otherPart = 0;
                // The folder must match too, since another disc's folder can hold the same set
                // number. Paths are compared as absolute text, without resolving links.
                if (parse(other, otherSet, otherPart) && otherSet == set && otherPart > 0 &&
                    fs::absolute(other).parent_path() == folder)
                    besideTitles = true;
            }
        }
        if (besideTitles) {
            warnings.push_back(input +
                               ": the title set's menu, not one of its titles; left out "
                               "(--titles lists the disc's titles, --title indexes one)");
            continue;
        }
        kept.push_back(input);
    }
    return kept;
}

}  // namespace indexer
