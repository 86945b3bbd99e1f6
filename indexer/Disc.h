#pragma once
// A DVD as its players see it: titles read from the IFO files of a VIDEO_TS folder (or the
// folder above it) or an ISO image, through libdvdread, and one title indexed into a .d2v
// whose data lines cover exactly that title's cells.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "d2v/D2vProject.h"
#include "indexer/Indexer.h"

namespace indexer {

struct DiscAudio {
    int number = 0;        // the stream's number on the disc, from 1, as players count
    std::string language;  // two-letter code, "-" when the disc gives none
    std::string format;    // ac3, mpeg1, mpeg2, lpcm, dts, sdds
    int channels = 0;
    int streamId = 0;  // in the VOB files: 0x80.. AC-3, 0x88.. DTS, 0xA0.. LPCM (substreams of
                       // private stream 1), 0xC0.. MPEG audio
};

struct DiscSubtitle {
    int number = 0;  // from 1
    std::string language;
};

struct DiscTitle {
    int number = 0;  // from 1, as the disc's title table lists them
    int titleSet = 0;
    int chapters = 0;
    int angles = 0;
    uint64_t frames = 0;  // the length the IFO gives, in frames
    int rateNumerator = 25, rateDenominator = 1;
    std::string aspect;  // display aspect of the title set: "4:3" or "16:9"
    int width = 0, height = 0;
    std::vector<DiscAudio> audio;
    std::vector<DiscSubtitle> subtitles;
    bool main = false;  // the longest title (the first of equally long ones)

    // The length as h:mm:ss, cut to the second.
    std::string time() const;
};

// What to index of a disc.
struct TitleChoice {
    int title = 0;  // from 1
    int angle = 1;
    int firstChapter = 1;
    int lastChapter = 0;  // 0: the title's last
    FieldOperationChoice fieldOperation = FieldOperationChoice::Honour;
};

// An open disc. Throws IndexError naming the cause when the path holds no disc, its IFO
// files cannot be read or a title set is damaged.
class Disc {
public:
    explicit Disc(const std::string& path);
    ~Disc();
    Disc(const Disc&) = delete;
    Disc& operator=(const Disc&) = delete;

    const std::string& path() const { return path_; }
    // The name of the folder holding VIDEO_TS, or the image's name without its extension.
    const std::string& name() const { return name_; }
    bool image() const { return image_; }
    const std::vector<DiscTitle>& titles() const { return titles_; }
    // The number of the main title (0 for a disc without titles).
    int mainTitle() const;
    // The titles longer than `seconds`, in the disc's order (what --all-titles writes).
    std::vector<int> titlesLongerThan(unsigned seconds) const;

    // Indexes the choice: only the sectors of the title's cells (in play order, of the
    // chosen angle and chapters), with the file list naming the VOB files (or the image)
    // they lie in, written as `writtenPath` would for a project at `output`. The IFO's
    // display aspect is written where the stream says otherwise; `warnings` gets a line
    // for that. Throws IndexError for a title or angle or chapter out of range, cells
    // that one .d2v cannot describe (not contiguous in the VOB files, or interleaved
    // with other angles), sectors that cannot be read or are encrypted.
    d2v::Project index(const TitleChoice& choice, const std::string& output, bool relative,
                       std::vector<std::string>& warnings, const ProgressFunction& progress = {});

    struct Reader;

private:
    std::string path_;
    std::string name_;
    std::string videoTs_;  // the VIDEO_TS folder; empty for an image
    bool image_ = false;
    std::vector<DiscTitle> titles_;
    std::unique_ptr<Reader> reader_;
};

// Whether `path` looks like a disc: a folder with VIDEO_TS.IFO in it or in a VIDEO_TS
// folder inside it, or a file ending in ".iso".
bool looksLikeDisc(const std::string& path);

// The default output of a title: "<disc name>_t<NN>.d2v".
std::string titleOutputName(const Disc& disc, int title);

// "1 frames=1234 time=0:00:49 ..." as --titles lists a title (see the man page).
std::string titleListLine(const DiscTitle& title);

// The summary line of a title's project: the line of summaryLine with "title N of M, "
// after the path.
std::string titleSummaryLine(const std::string& path, int title, int titles,
                             const d2v::Project& project);

// Indexes a choice and writes the project atomically (an existing file is left as it was
// on any failure). Returns the path written.
std::string writeTitleIndex(Disc& disc, const TitleChoice& choice, const std::string& output,
                            bool relative, d2v::Project& written,
                            std::vector<std::string>& warnings,
                            const ProgressFunction& progress = {});

// The inputs without the menus of title sets whose titles are among them: a
// VTS_nn_0.VOB given beside VTS_nn_1.VOB... is a menu that the glob took in. A warning
// names each file left out. A menu given alone is kept.
std::vector<std::string> leaveOutMenus(const std::vector<std::string>& inputs,
                                       std::vector<std::string>& warnings);

}  // namespace indexer
