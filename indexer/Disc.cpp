/*
 * Reads the title tables of a DVD folder or image through libdvdread and turns a chosen title, or
 * a range of its chapters, into a .d2v project. The constructor opens the disc, checks the IFO
 * tables and fills `titles_`; `index` relies on those checks when it looks the same tables up
 * again. `index` gathers the cells to play, insists that they form one unbroken run of sectors,
 * and feeds that run to the indexer through `TitleSectors`. The positions that come back count
 * from the title's first byte and are then translated to offsets in the VOB files or the image.
 * `writeTitleIndex` wraps this with the checks on the output path and writes the file last.
 */
#include "indexer/Disc.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/dvd_udf.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "d2v/FrameMap.h"
#include "indexer/DiscFiles.h"
#include "platform/AtomicFile.h"
#include "platform/FileIdentity.h"

namespace indexer {

namespace fs = std::filesystem;

namespace {

// The IFO counts in sectors and a .d2v data line in bytes. The 64-bit type makes each product with
// a sector number 64 bits wide; a 32-bit one would overflow from 4 GiB on.
constexpr uint64_t kSector = DVD_VIDEO_LB_LEN;

// Part 0 of a title set holds its menus, so the callers here count the title's own parts from 1.
std::string vtsName(int titleSet, int part) {
    return "VTS_" + twoDigits(titleSet) + "_" + std::to_string(part) + ".VOB";
}

// Two decimal digits, one in each half of the byte: 0x59 gives 5 * 10 + 9 = 59. Digits above 9 are
// not refused, so 0x0F gives 15.
int bcd(uint8_t value) {
    return (value >> 4) * 10 + (value & 0x0F);
}

// The frames of a DVD time, and its rate (25 or 30000/1001).
uint64_t timeFrames(const dvd_time_t& time, int& numerator, int& denominator) {
    // The top two bits of the frame byte hold the rate and the lower six the frame number in BCD.
    // With 0xD2 the rate bits are 3, so 30 frames a second, and the rest is 0x12, frame 12; at 1
    // minute 2 seconds that makes 62 * 30 + 12 = 1872 frames.
    const int rateBits = (time.frame_u & 0xC0) >> 6;
    const int rate = rateBits == 3 ? 30 : 25;
    // The count above uses the nominal 30 frames a second while the rate handed back is the real
    // 30000/1001. An hour by the IFO is thus 108000 frames, which take 3603.6 seconds to play.
    numerator = rateBits == 3 ? 30000 : 25;
    denominator = rateBits == 3 ? 1001 : 1;
    const uint64_t seconds =
        static_cast<uint64_t>(bcd(time.hour)) * 3600 + bcd(time.minute) * 60 + bcd(time.second);
    return seconds * rate + static_cast<uint64_t>(bcd(time.frame_u & 0x3F));
}

// The code packs two letters, the first in the high byte: 0x656E gives "en". A code that is not
// two letters, such as 0, gives "-".
std::string languageOf(uint16_t code) {
    const char a = static_cast<char>(code >> 8), b = static_cast<char>(code & 0xFF);
    // The casts matter: `std::isalpha` is undefined for negative values, which a byte above 0x7F
    // becomes where `char` is signed.
    if (!std::isalpha(static_cast<unsigned char>(a)) ||
        !std::isalpha(static_cast<unsigned char>(b)))
        return "-";
    return lowerCase(std::string{a, b});
}

// Returns string literals, so the pointer stays valid. The codes are those of the IFO's audio
// attributes, which the constructor also uses to work out the stream id.
const char* audioFormat(int code) {
    switch (code) {
        case 0:
            return "ac3";
        case 2:
            return "mpeg1";
        case 3:
            return "mpeg2";
        case 4:
            return "lpcm";
        case 5:
            return "sdds";
        case 6:
            return "dts";
        default:
            return "unknown";
    }
}

// Whether a sector is a pack whose packet's payload is scrambled (the two scrambling
// control bits of its PES header set), as the sectors of an encrypted disc are.
bool scrambled(const uint8_t* sector) {
    if (sector[0] != 0 || sector[1] != 0 || sector[2] != 1 || sector[3] != 0xBA) return false;
    // The bits 01 at the top of this byte mark an MPEG-2 pack header. An MPEG-1 pack is laid out
    // differently, so the offsets used below would not fit it.
    if ((sector[4] & 0xC0) != 0x40) return false;
    // An MPEG-2 pack header takes 14 bytes plus the 0 to 7 stuffing bytes that the low three bits
    // of its last byte count, so the first packet starts at byte 14 to 21.
    const size_t pes = 14 + (sector[13] & 0x07);
    if (pes + 7 > kSector) return false;
    const uint8_t* p = sector + pes;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1) return false;
    const uint8_t id = p[3];
    // MPEG audio and video (0xC0 to 0xEF) and private stream 1 (0xBD) have the header flags tested
    // next. In packets such as a system header or private stream 2 the same byte is ordinary
    // content, and testing it would report clear sectors as scrambled.
    const bool mediaStream = (id >= 0xC0 && id <= 0xEF) || id == 0xBD;
    // The top bits 10 mark an MPEG-2 PES header, and the two bits after them are the scrambling
    // control: 0x80 is clear, 0x90 is scrambled.
    return mediaStream && (p[6] & 0xC0) == 0x80 && (p[6] & 0x30) != 0;
}

// What `index` keeps of a cell from the IFO: where it lies, which ids its navigation packets
// should show, and how long it should last.
struct Cell {
    int number = 0;  // in its program chain, from 1
    // Sector numbers within the title set's VOB files taken as one; `last` is part of the cell.
    uint32_t first = 0, last = 0;
    // The ids compared with those of the project's data lines to find out whether the VOB files
    // match the IFO.
    int vob = 0, cell = 0;
    bool interleaved = false;
    uint64_t frames = 0;  // its length by the IFO
};

}  // namespace

// Owns the libdvdread handles. Its address is given to `DVDOpen2` as the logger's context, so the
// object has to stay where it is while the disc is open; `Disc` holds it through a pointer.
struct Disc::Reader {
    dvd_reader_t* dvd = nullptr;
    ifo_handle_t* vmg = nullptr;
    // One open IFO per title set, by its number, shared by the titles that lie in that set. The
    // constructor fills it and `index` looks sets up in it.
    std::map<int, ifo_handle_t*> titleSets;
    std::string lastError;  // what libdvdread said last, for messages

    // The IFO handles were opened through `dvd`, so they go first. This also runs when the `Disc`
    // constructor throws halfway, since `reader_` is complete by then; the null checks cover what
    // was not opened yet.
    ~Reader() {
        for (auto& [number, ifo] : titleSets) ifoClose(ifo);
        if (vmg) ifoClose(vmg);
        if (dvd) DVDClose(dvd);
    }

    // `self` is the `Reader` handed to `DVDOpen2`. A later error replaces an earlier one.
    static void log(void* self, dvd_logger_level_t level, const char* format, va_list args) {
        // Its warnings (no decryption library, say) are no reasons for a refusal.
        if (level != DVD_LOGGER_LEVEL_ERROR) return;
        char text[512];
        // `vsnprintf` cuts a longer message to 511 characters and still ends it with a NUL.
        std::vsnprintf(text, sizeof text, format, args);
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        static_cast<Reader*>(self)->lastError = line;
    }

    // Ready to append to an error message: either nothing or the text in parentheses with a space
    // before it.
    std::string said() const { return lastError.empty() ? "" : " (" + lastError + ")"; }
};

namespace {

const dvd_logger_cb kLogger = {&Disc::Reader::log};

}  // namespace

// Reads the tables of the whole disc at once and throws `IndexError` when a title's tables do not
// hold together, so one damaged title refuses the disc. In return `index` can use title numbers,
// chapter tables and program chains without testing them for null again.
Disc::Disc(const std::string& path) : path_(path), reader_(std::make_unique<Reader>()) {
    std::error_code error;
    // With an error code a missing path comes back as a `not_found` status instead of an
    // exception, and gets a message of its own.
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) throw IndexError(path + ": not found");
    fs::path absolute = fs::absolute(path).lexically_normal();
    // A path such as "/films/disc/" or "." ends in a separator once normalised and then has no
    // file name; its parent is the same folder with a name.
    if (absolute.filename().empty()) absolute = absolute.parent_path();
    if (fs::is_directory(status)) {
        fs::path folder;
        // Both the VIDEO_TS folder itself and the folder around it are accepted. `folder` stays
        // empty when neither holds VIDEO_TS.IFO.
        if (!findEntry(absolute, "VIDEO_TS.IFO").empty()) {
            folder = absolute;
        } else {
            const fs::path inner = findEntry(absolute, "VIDEO_TS");
            if (!inner.empty() && !findEntry(inner, "VIDEO_TS.IFO").empty()) folder = inner;
        }
        if (folder.empty())
            throw IndexError(path +
                             ": no VIDEO_TS.IFO in this folder or in a VIDEO_TS folder inside "
                             "it: not a DVD folder");
        videoTs_ = folder.string();
        // The disc is named after the folder that holds VIDEO_TS.
        const bool isVideoTs = lowerCase(folder.filename().string()) == "video_ts";
        // /films/Holiday/VIDEO_TS gives "Holiday"; a folder under another name that holds the IFO
        // files directly gives its own name.
        name_ = (isVideoTs ? folder.parent_path() : folder).filename().string();
    } else if (fs::is_regular_file(status)) {
        image_ = true;
        name_ = absolute.stem().string();
    } else {
        throw IndexError(path + ": neither a DVD folder nor an image file");
    }
    // A VIDEO_TS folder at the root of a drive has a parent without a name.
    if (name_.empty()) name_ = "disc";

    Reader& r = *reader_;
    r.dvd = DVDOpen2(&r, &kLogger, image_ ? path.c_str() : videoTs_.c_str());
    if (!r.dvd) throw IndexError(path + ": cannot be opened as a DVD" + r.said());
    // Number 0 stands for VIDEO_TS.IFO, which holds the table of the disc's titles; libdvdread
    // turns to the backup file by itself.
    r.vmg = ifoOpen(r.dvd, 0);
    if (!r.vmg || !r.vmg->tt_srpt)
        throw IndexError(path +
                         ": VIDEO_TS.IFO and its backup VIDEO_TS.BUP cannot be read: the disc's "
                         "IFO is damaged" +
                         r.said());

    const tt_srpt_t& table = *r.vmg->tt_srpt;
    for (int t = 0; t < table.nr_of_srpts; ++t) {
        const title_info_t& info = table.title[t];
        DiscTitle title;
        // Titles are numbered from 1 without gaps, so a title is found at `titles_[number - 1]`;
        // `index` and the marking of the main title depend on this.
        title.number = t + 1;
        title.titleSet = info.title_set_nr;
        title.angles = info.nr_of_angles;
        title.chapters = info.nr_of_ptts;
        ifo_handle_t* vts = nullptr;
        // Several titles can lie in one title set, whose IFO is then opened once.
        auto open = r.titleSets.find(info.title_set_nr);
        if (open != r.titleSets.end()) {
            vts = open->second;
        } else {
            vts = ifoOpen(r.dvd, info.title_set_nr);
            if (!vts || !vts->vtsi_mat || !vts->vts_ptt_srpt || !vts->vts_pgcit) {
                // The handle is not in `titleSets` yet, so the destructor of `Reader` would not
                // close it.
                if (vts) ifoClose(vts);
                throw IndexError(path + ": title " + std::to_string(title.number) + ": VTS_" +
                                 twoDigits(info.title_set_nr) +
                                 "_0.IFO and its backup cannot be read: the title set's IFO is "
                                 "damaged" +
                                 r.said());
            }
            // Stored before the checks that follow, so that the handle is closed when one of them
            // throws.
            r.titleSets[info.title_set_nr] = vts;
        }
        // `vts_ttn` is the title's number within its title set, from 1, not its number on the
        // disc. At least one chapter is required because the audio loop below reads the first
        // one's program chain.
        if (info.vts_ttn < 1 || info.vts_ttn > vts->vts_ptt_srpt->nr_of_srpts ||
            vts->vts_ptt_srpt->title[info.vts_ttn - 1].nr_of_ptts < 1)
            throw IndexError(path + ": title " + std::to_string(title.number) +
                             ": the IFO names no chapters for it: the IFO is damaged");
        const ttu_t& parts = vts->vts_ptt_srpt->title[info.vts_ttn - 1];
        // The title set's own table replaces the count from the disc's table, since `index` uses
        // this number as the bound for reading `parts.ptt`.
        title.chapters = parts.nr_of_ptts;
        // The length: the program chains the chapters lie in, each counted once.
        std::set<int> chains;
        for (int c = 0; c < parts.nr_of_ptts; ++c) {
            const int pgcn = parts.ptt[c].pgcn;
            if (pgcn < 1 || pgcn > vts->vts_pgcit->nr_of_pgci_srp ||
                !vts->vts_pgcit->pgci_srp[pgcn - 1].pgc)
                throw IndexError(path + ": title " + std::to_string(title.number) +
                                 ": the IFO names a program chain it does not hold: the IFO "
                                 "is damaged");
            // `insert` reports true for a chain not met before. If chapters 1 to 10 lie in chain 1
            // and 11 to 12 in chain 2, two playback times are added, not twelve.
            if (chains.insert(pgcn).second)
                title.frames += timeFrames(vts->vts_pgcit->pgci_srp[pgcn - 1].pgc->playback_time,
                                           title.rateNumerator, title.rateDenominator);
        }
        const vtsi_mat_t& mat = *vts->vtsi_mat;
        const video_attr_t& video = mat.vts_video_attr;
        title.aspect = video.display_aspect_ratio == 3 ? "16:9" : "4:3";
        title.height = video.video_format == 1 ? 576 : 480;
        // Indexed by the two-bit picture size. Sizes 2 and 3 are both 352 wide, and 3 also has
        // half the lines: 288 for PAL, 240 for NTSC.
        static const int kWidths[] = {720, 704, 352, 352};
        title.width = kWidths[video.picture_size & 3];
        if (video.picture_size == 3) title.height /= 2;
        // The attribute table has room for eight audio streams, so a larger count in a damaged IFO
        // must not be followed.
        for (int a = 0; a < mat.nr_of_vts_audio_streams && a < 8; ++a) {
            const audio_attr_t& attr = mat.vts_audio_attr[a];
            // The stream's id in the VOB files: the title's program chain says which
            // stream of its kind it is (the number in its order when it does not).
            const pgc_t* pgc = vts->vts_pgcit->pgci_srp[parts.ptt[0].pgcn - 1].pgc;
            const uint16_t control = pgc->audio_control[a];
            // The top bit says that the program chain has this stream, and the low three bits of
            // the high byte give its number. With 0x8200 the stream is 2, so an AC-3 track gets
            // the id 0x82 whatever its place in the list.
            const int stream = (control & 0x8000) ? (control >> 8) & 7 : a;
            int id = 0;
            switch (attr.audio_format) {
                case 0:
                    id = 0x80 + stream;  // AC-3, a private stream 1 substream
                    break;
                case 6:
                    id = 0x88 + stream;  // DTS
                    break;
                case 4:
                    id = 0xA0 + stream;  // LPCM
                    break;
                default:
                    id = 0xC0 + stream;  // MPEG audio, a stream of its own
                    break;
            }
            // The IFO stores the channel count minus one: 5 stands for six channels. Track numbers
            // shown to the user start at 1.
            title.audio.push_back(DiscAudio{a + 1, languageOf(attr.lang_code),
                                            audioFormat(attr.audio_format), attr.channels + 1, id});
        }
        for (int s = 0; s < mat.nr_of_vts_subp_streams && s < 32; ++s)
            title.subtitles.push_back(
                DiscSubtitle{s + 1, languageOf(mat.vts_subp_attr[s].lang_code)});
        titles_.push_back(title);
    }
    // 0 when the disc has no titles, in which case there is nothing to mark.
    const int main = mainTitle();
    if (main > 0) titles_[main - 1].main = true;
}

// Defined here because destroying `reader_` needs the complete `Reader`, which is declared in this
// source file.
Disc::~Disc() = default;

// The longest title by the IFO's playback times; among equally long ones the first wins. Returns
// its number, or 0 without titles.
int Disc::mainTitle() const {
    int main = 0;
    uint64_t longest = 0;
    for (const DiscTitle& title : titles_) {
        // The test for 0 lets the first title in even when its length is 0 frames.
        if (main == 0 || title.frames > longest) {
            main = title.number;
            longest = title.frames;
        }
    }
    return main;
}

namespace {

// The title's sectors through libdvdread, as one piece of the joined stream: the bytes
// from `first` on in the title set's VOB files, checked for encryption sector by sector.
class TitleSectors : public mpeg::ByteSource {
public:
    TitleSectors(dvd_file_t* file, uint32_t first, int title, std::string name)
        : file_(file), first_(first), title_(title), name_(std::move(name)) {}

    // The file number is ignored, as there is a single piece, and `offset` counts from the title's
    // first byte. Reading 6000 bytes from offset 5000 takes 1144 bytes out of sector 2 of the
    // title, then sectors 3 and 4 whole, then 760 bytes of sector 5. The range is not checked
    // against the title's end: the size given to `SourceFiles` in `index` sets that bound.
    void read(int, uint64_t offset, uint8_t* buffer, size_t size) override {
        while (size > 0) {
            const uint64_t sector = first_ + offset / kSector;
            const size_t within = static_cast<size_t>(offset % kSector);
            if (within == 0 && size >= kSector) {
                // Whole sectors straight into the caller's buffer, which the demuxer aligns
                // for the kernel's copy; no second copy.
                const size_t count = std::min<size_t>(size / kSector, kMaxSectorsARead);
                readSectors(sector, count, buffer);
                buffer += count * kSector;
                size -= count * kSector;
                offset += count * kSector;
                continue;
            }
            // A piece of one sector: through a sector of its own.
            readSectors(sector, 1, partial_);
            const size_t take = std::min(size, kSector - within);
            std::copy_n(partial_ + within, take, buffer);
            buffer += take;
            size -= take;
            offset += take;
        }
    }

private:
    // Not owned: `index` holds the handle and declares it before this object, so it is closed
    // after the last read.
    dvd_file_t* file_;
    uint32_t first_;
    int title_;
    std::string name_;
    // Overwritten by each read of a partial sector, so one object must not serve two reads at the
    // same time.
    alignas(64) uint8_t partial_[kSector];

    // Limits one request to 8 MiB; `read` loops for the rest.
    static constexpr size_t kMaxSectorsARead = 4096;

    void readSectors(uint64_t sector, size_t count, uint8_t* into) {
        const ssize_t got = DVDReadBlocks(file_, static_cast<int>(sector), count, into);
        // The count is cast to the signed type so that a result of -1 compares as a failure. Fewer
        // sectors than asked for is a failure too, as the rest of the buffer would be unfilled.
        if (got != static_cast<ssize_t>(count))
            throw mpeg::StreamError(name_ + ": title " + std::to_string(title_) + ": sector " +
                                    std::to_string(sector) +
                                    " of the title set's VOB files cannot be read");
        // Runs before the bytes are handed on, so scrambled data does not reach the demuxer.
        // `index` turns the exception into an `IndexError`.
        for (size_t i = 0; i < count; ++i)
            if (scrambled(into + i * kSector))
                throw mpeg::StreamError(name_ + ": title " + std::to_string(title_) +
                                        " is encrypted (sector " + std::to_string(sector + i) +
                                        " is scrambled): tavelkin-index reads only discs that "
                                        "are not encrypted");
    }
};

struct FileCloser {
    void operator()(dvd_file_t* file) const { DVDCloseFile(file); }
};

}  // namespace

// Builds the project in memory and writes nothing; `output` serves to form the file list's paths
// and to make sure that no input is overwritten. What makes the result unusable throws
// `IndexError`, while doubts that leave it usable are appended to `warnings`.
d2v::Project Disc::index(const TitleChoice& choice, const std::string& output, bool relative,
                         std::vector<std::string>& warnings, const ProgressFunction& progress) {
    Reader& r = *reader_;
    const int count = static_cast<int>(titles_.size());
    if (choice.title < 1 || choice.title > count)
        throw IndexError(path_ + ": there is no title " + std::to_string(choice.title) +
                         (count == 0
                              ? std::string(" (the disc has no titles)")
                              : " (the disc has titles 1 to " + std::to_string(count) + ")"));
    const DiscTitle& title = titles_[choice.title - 1];
    const std::string which = path_ + ": title " + std::to_string(title.number);
    if (choice.angle < 1 || choice.angle > title.angles)
        throw IndexError(which + " has " + std::to_string(title.angles) +
                         (title.angles == 1 ? " angle" : " angles") + ", not an angle " +
                         std::to_string(choice.angle));
    // A last chapter of 0 means up to the title's end. Chapters count from 1 and both ends of the
    // range belong to it.
    const int lastChapter = choice.lastChapter == 0 ? title.chapters : choice.lastChapter;
    if (choice.firstChapter < 1 || lastChapter > title.chapters ||
        choice.firstChapter > lastChapter)
        throw IndexError(which + " has chapters 1 to " + std::to_string(title.chapters) + ", not " +
                         std::to_string(choice.firstChapter) + "-" + std::to_string(lastChapter));

    const title_info_t& info = r.vmg->tt_srpt->title[title.number - 1];
    ifo_handle_t* vts = r.titleSets.at(info.title_set_nr);
    const ttu_t& parts = vts->vts_ptt_srpt->title[info.vts_ttn - 1];

    // The cells in play order: each chapter's program, and in an angle block the chosen
    // angle's cell.
    std::vector<Cell> cells;
    for (int c = choice.firstChapter; c <= lastChapter; ++c) {
        const ptt_info_t& ptt = parts.ptt[c - 1];
        const pgc_t* pgc = vts->vts_pgcit->pgci_srp[ptt.pgcn - 1].pgc;
        if (ptt.pgn < 1 || ptt.pgn > pgc->nr_of_programs || !pgc->program_map ||
            !pgc->cell_playback || !pgc->cell_position)
            throw IndexError(which + ": chapter " + std::to_string(c) +
                             " names a program its program chain does not hold: the IFO is "
                             "damaged");
        // `program_map` gives the first cell of each program, from 1; a program ends before the
        // next one's first cell, or at the chain's last cell. With the map 1, 4, 6 and seven
        // cells, program 2 is cells 4 to 5 and program 3 cells 6 to 7.
        const int firstCell = pgc->program_map[ptt.pgn - 1];
        const int lastCell =
            ptt.pgn < pgc->nr_of_programs ? pgc->program_map[ptt.pgn] - 1 : pgc->nr_of_cells;
        // A map out of order or beyond the chain's cells would make the loop below read outside
        // `cell_playback`.
        if (firstCell < 1 || lastCell > pgc->nr_of_cells || firstCell > lastCell)
            throw IndexError(which + ": chapter " + std::to_string(c) +
                             " has no cells in the IFO: the IFO is damaged");
        for (int i = firstCell; i <= lastCell; ++i) {
            int chosen = i;
            const cell_playback_t& playback = pgc->cell_playback[i - 1];
            // The cells of an angle block are alternatives, one per angle, and just one is played.
            // For a block of cells 3 to 5 and angle 2, `end` becomes 5, `chosen` 3 + 2 - 1 = 4,
            // and setting `i` to 5 lets the loop go on at cell 6.
            if (playback.block_type == BLOCK_TYPE_ANGLE_BLOCK) {
                int end = i;
                // The bound keeps a block whose last cell is not marked from running past the
                // chapter's cells.
                while (end < lastCell &&
                       pgc->cell_playback[end - 1].block_mode != BLOCK_MODE_LAST_CELL)
                    ++end;
                if (choice.angle > end - i + 1)
                    throw IndexError(which + ": cell " + std::to_string(i) + " begins a block of " +
                                     std::to_string(end - i + 1) + " angles, not of angle " +
                                     std::to_string(choice.angle));
                chosen = i + choice.angle - 1;
                i = end;
            }
            const cell_playback_t& cp = pgc->cell_playback[chosen - 1];
            Cell cell;
            cell.number = chosen;
            cell.first = cp.first_sector;
            cell.last = cp.last_sector;
            cell.vob = pgc->cell_position[chosen - 1].vob_id_nr;
            cell.cell = pgc->cell_position[chosen - 1].cell_nr;
            cell.interleaved = cp.interleaved;
            // The rate is not needed here; the variables just receive it.
            int numerator = 0, denominator = 0;
            cell.frames = timeFrames(cp.playback_time, numerator, denominator);
            cells.push_back(cell);
        }
    }
    if (cells.empty()) throw IndexError(which + ": the IFO lists no cells for it");

    // A .d2v reads its files as one continuous stream, and its readers decode on from one
    // picture group into the next without seeking: pictures between two cells that are
    // not one after the other on the disc would be served as the title's.
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& cell = cells[i];
        if (cell.interleaved)
            throw IndexError(which + ": cell " + std::to_string(cell.number) +
                             " is interleaved with other angles or branches on the disc; a "
                             ".d2v reads its files as one continuous stream and cannot pass over "
                             "the pieces that are not the title's");
        if (cell.last < cell.first)
            throw IndexError(which + ": cell " + std::to_string(cell.number) +
                             " ends before it begins: the IFO is damaged");
        // A cell that ends at sector 999 must be followed by one that begins at 1000. A gap, a
        // jump back and a repeated cell are all refused.
        if (i > 0 && cell.first != cells[i - 1].last + 1)
            throw IndexError(
                which + ": its cells are not contiguous in the VOB files (cell " +
                std::to_string(cell.number) + " begins at sector " + std::to_string(cell.first) +
                ", cell " + std::to_string(cells[i - 1].number) + " ends at sector " +
                std::to_string(cells[i - 1].last) +
                "); a .d2v reads its files as one continuous stream and would serve the "
                "pictures between them; index the chapters on either side one by one "
                "(--chapters)");
    }
    // The cells are contiguous by now, so the two ends describe the whole title.
    const uint32_t firstSector = cells.front().first, lastSector = cells.back().last;

    // The title set's VOB files through the reader, and their size in sectors. (Not
    // through DVDFileStat: its sizes are off_t, whose width differs between builds on
    // Windows.)
    std::unique_ptr<dvd_file_t, FileCloser> file(
        DVDOpenFile(r.dvd, info.title_set_nr, DVD_READ_TITLE_VOBS));
    const ssize_t setSectors = file ? DVDFileSize(file.get()) : -1;
    if (setSectors <= 0)
        throw IndexError(which + ": the title set's VOB files (" + vtsName(info.title_set_nr, 1) +
                         "...) are missing" + r.said());
    const uint64_t setSize = static_cast<uint64_t>(setSectors) * kSector;
    // `last` is inclusive, hence the + 1; the cast comes before it so that the sum cannot wrap at
    // 32 bits.
    if ((static_cast<uint64_t>(lastSector) + 1) * kSector > setSize)
        throw IndexError(which + ": the IFO places it at sectors " + std::to_string(firstSector) +
                         " to " + std::to_string(lastSector) + ", beyond the end of the title " +
                         "set's VOB files (" + std::to_string(setSize / kSector) +
                         " sectors): VOB files are missing or cut short");

    // Where the title's bytes lie in the files the project names: the VOB files it spans,
    // or the image, where a title set's VOB files lie one after the other.
    std::vector<std::string> inputs;
    std::vector<uint64_t> fileStarts;  // offset of each input's first byte in the VOB set
    uint64_t imageBase = 0;
    const uint64_t firstByte = static_cast<uint64_t>(firstSector) * kSector;
    // One past the title's last byte: together with `firstByte` a half-open range, whose length is
    // the difference of the two.
    const uint64_t endByte = (static_cast<uint64_t>(lastSector) + 1) * kSector;
    if (image_) {
        uint32_t size = 0;
        const std::string vob = "/VIDEO_TS/" + vtsName(info.title_set_nr, 1);
        // Gives the sector in the image where the file begins, 0 when it is not there. The size is
        // a required argument and is not used further.
        const uint32_t lba = UDFFindFile(r.dvd, vob.c_str(), &size);
        if (lba == 0) throw IndexError(which + ": the image holds no " + vob + r.said());
        imageBase = static_cast<uint64_t>(lba) * kSector;
        inputs.push_back(path_);
        fileStarts.push_back(0);
    } else {
        // The parts VTS_nn_1.VOB ... VTS_nn_9.VOB, read as one by the reader.
        uint64_t start = 0;
        // Stops once the title's end is covered, so later parts may be missing. With parts of 1000
        // sectors each and a title at sectors 1200 to 2500, part 1 is passed over, parts 2 and 3
        // are kept with starts at sectors 1000 and 2000, and part 4 is not looked for.
        for (int part = 1; part <= 9 && start < endByte; ++part) {
            const fs::path vob = findEntry(videoTs_, vtsName(info.title_set_nr, part));
            std::error_code error;
            const uint64_t size = vob.empty() ? 0 : fs::file_size(vob, error);
            if (vob.empty() || error)
                throw IndexError(which + ": " + vtsName(info.title_set_nr, part) + " is missing");
            if (start + size > firstByte) {
                inputs.push_back(vob.string());
                fileStarts.push_back(start);
            }
            start += size;
        }
    }
    for (const std::string& input : inputs) {
        std::error_code error;
        // When the output does not exist yet the call sets `error` and returns false, which is the
        // right answer: there is nothing to overwrite.
        if (fs::equivalent(input, output, error))
            throw IndexError(output + ": the output file is one of the inputs");
    }

    TitleSectors sectors(file.get(), firstSector, title.number, path_);
    // A single piece as long as the title, so the positions in the project's lines start at 0 for
    // the title's first byte and need `place` before they are of use to a reader.
    mpeg::SourceFiles pieces({which}, {endByte - firstByte}, sectors);
    d2v::Project project;
    try {
        project = indexSourceFiles(pieces, progress);
    } catch (const mpeg::StreamError& error) {
        throw IndexError(error.what());
    }

    // Every picture group must be one of the title's cells, by the navigation packets the
    // VOB files carry: a disc whose VOB files do not match its IFO is refused.
    std::set<std::pair<int, int>> own;
    for (const Cell& cell : cells) own.insert({cell.vob, cell.cell});
    for (const d2v::DataLine& line : project.lines) {
        // A line with 0 for both ids is let through, as it names no cell to compare.
        if ((line.vob != 0 || line.cell != 0) && !own.count({line.vob, line.cell}))
            throw IndexError(which + ": the VOB files hold VOB " + std::to_string(line.vob) +
                             " cell " + std::to_string(line.cell) +
                             " where the IFO places the title's cells: the IFO and the VOB "
                             "files disagree");
    }

    // The positions, from offsets in the title to offsets in the files named.
    auto place = [&](uint64_t setOffset, int& fileIndex, uint64_t& offset) {
        if (image_) {
            fileIndex = 0;
            offset = imageBase + setOffset;
            return;
        }
        // Searches from the back for the last file that starts at or before the offset. With
        // starts at sectors 1000 and 2000, sector 2500 of the set is sector 500 of the second
        // file.
        size_t i = fileStarts.size() - 1;
        while (i > 0 && fileStarts[i] > setOffset) --i;
        fileIndex = static_cast<int>(i);
        offset = setOffset - fileStarts[i];
    };
    for (size_t i = 0; i < project.lines.size(); ++i) {
        d2v::DataLine& line = project.lines[i];
        uint64_t offset = 0;
        // Reads the position as an offset in the title and replaces it by one in the named file,
        // so this pass must run exactly once.
        place(firstByte + line.position, line.file, offset);
        line.position = offset;
    }
    d2v::Settings& s = project.settings;
    uint64_t offset = 0;
    place(firstByte, s.locationStartFile, offset);
    s.locationStartSector = offset / kSector;
    // Places the last byte rather than the one after it: a title that fills its file to the end
    // then stays in that file instead of pointing into the next. If its last byte is in sector
    // 999, the end sector written is 1000.
    place(endByte - 1, s.locationEndFile, offset);
    s.locationEndSector = offset / kSector + 1;

    for (const std::string& input : inputs) {
        if (input.find_first_of("\r\n") != std::string::npos)
            throw IndexError(input +
                             ": the path holds a line break, which a .d2v file list "
                             "cannot hold");
        // The path is resolved again the way a reader of the .d2v would do it, and must lead back
        // to the same file. Otherwise the project would open with another file or none.
        const std::string written = writtenPath(input, output, relative);
        std::string resolved;
        try {
            resolved = d2v::resolveSourcePath(written, output);
        } catch (const d2v::FormatError& error) {
            throw IndexError(input + ": the .d2v file list cannot name this file (" + error.what() +
                             ")");
        }
        if (!platform::sameFile(resolved, input))
            throw IndexError(input + ": the .d2v file list cannot name this file: \"" + written +
                             "\" would be read as " + resolved);
        // One entry per input and in the same order, because the file numbers that `place` gave to
        // the lines are indexes into this list.
        project.files.push_back(written);
    }

    // A part that starts inside a stream may start with an open picture group: the B
    // pictures before its first I picture are shown before it and belong to the part
    // before. A .d2v counts them all the same (its readers serve the first picture that
    // can be decoded in their place).
    if (!project.lines.empty()) {
        const d2v::DataLine& first = project.lines.front();
        size_t leading = 0;
        while (leading < first.flags.size() && !(first.flags[leading] & d2v::kFlagDecodable))
            ++leading;
        // In a closed group the first pictures do not refer to the part before, so no warning is
        // due.
        if (leading > 0 && !(first.info & d2v::kInfoClosedGop))
            warnings.push_back(which + ": begins with an open picture group: its first " +
                               std::to_string(leading) +
                               (leading == 1 ? " frame is" : " frames are") +
                               " the part before, which cannot be decoded from here, and "
                               "repeat the first picture that can");
    }

    // The frames the frame source will serve against the cell table: a disc whose VOB
    // files hold fewer or more pictures than its IFO says is damaged or cut. A frame per
    // cell is allowed for how the authoring rounds the cells' times.
    {
        uint64_t ifoFrames = 0;
        for (const Cell& cell : cells) ifoFrames += cell.frames;
        uint64_t served = 0;
        try {
            served = d2v::FrameMap(project).frameCount();
        } catch (const d2v::FormatError&) {
        }
        // The leading pictures that cannot be decoded belong to the part before, so the IFO does
        // not count them in these cells and they are taken off the served count.
        const uint64_t leading = project.lines.empty() ? 0 : [&] {
            uint64_t n = 0;
            const d2v::DataLine& first = project.lines.front();
            while (n < first.flags.size() && !(first.flags[n] & d2v::kFlagDecodable)) ++n;
            return (first.info & d2v::kInfoClosedGop) ? 0 : n;
        }();
        const uint64_t own = served > leading ? served - leading : 0;
        // The values are unsigned, so the smaller is subtracted from the larger; a plain
        // difference could wrap to a huge number.
        const uint64_t apart = own > ifoFrames ? own - ifoFrames : ifoFrames - own;
        // With 12 cells a difference of 12 frames passes and 13 gives the warning. Cells without a
        // playback time leave nothing to compare with.
        if (ifoFrames > 0 && apart > cells.size())
            warnings.push_back(which + ": the IFO gives its cells " + std::to_string(ifoFrames) +
                               " frames, the VOB files hold " + std::to_string(own) +
                               ": the disc may be damaged or cut short");
    }

    // Players show the title as the IFO says; the sequence header's flag may be wrong.
    if (project.settings.mpegType == 2 && s.aspectRatio != title.aspect) {
        warnings.push_back(which + ": the IFO gives the display aspect " + title.aspect +
                           ", the video stream's sequence header " + s.aspectRatio + "; " +
                           title.aspect + " written, as players show it");
        // `s` refers to the settings inside `project`, so this changes what is returned and later
        // written.
        s.aspectRatio = title.aspect;
    }
    return project;
}

// Creates the .d2v file for one title and returns its path. The output path is checked before the
// indexing, which reads the whole title. `written` and `warnings` are touched after the file is in
// place, so a call that throws leaves both as they were.
std::string writeTitleIndex(Disc& disc, const TitleChoice& choice, const std::string& output,
                            bool relative, d2v::Project& written,
                            std::vector<std::string>& warnings, const ProgressFunction& progress) {
    if (output.find_first_of("\r\n") != std::string::npos)
        throw IndexError("the output path holds a line break");
    // An empty text means that the output path is accepted; otherwise it is the reason for the
    // refusal.
    const std::string refusal = refusedOutput(output);
    if (!refusal.empty()) throw IndexError(refusal);
    std::vector<std::string> said;
    d2v::Project project = disc.index(choice, output, relative, said, progress);
    // Comes after `index`, whose comparison with the IFO's frame count therefore sees the flags as
    // they were read from the stream, and before the project is formatted, so that the file holds
    // the chosen operation.
    applyFieldOperation(project, choice.fieldOperation);
    std::string error;
    if (!platform::replaceFileAtomically(output, d2v::formatProject(project), &error))
        throw IndexError(output + ": cannot write the file: " + error);
    warnings.insert(warnings.end(), said.begin(), said.end());
    written = std::move(project);
    return output;
}

}  // namespace indexer
