#include "framesource/PictureNumbering.h"

#include "d2v/D2vProject.h"
#include "mpeg/MpegSyntax.h"

namespace framesource {

namespace {

bool isAnchor(uint8_t flag) {
    const uint8_t type = flag & d2v::kFlagTypeMask;
    return type == d2v::kFlagTypeI || type == d2v::kFlagTypeP;
}
bool isB(uint8_t flag) {
    return (flag & d2v::kFlagTypeMask) == d2v::kFlagTypeB;
}

}  // namespace

PictureNumbering::PictureNumbering(const d2v::FrameMap& map) : map_(map), fromTypes_(map.typed()) {
    startLine();
}

void PictureNumbering::seek(size_t line) {
    slots_.clear();
    line_ = line;
    lost_ = false;
    heldKey_.reset();
    gopBaseKnown_ = false;
    startLine();
}

void PictureNumbering::startLine() {
    nextDisplay_ = static_cast<uint32_t>(map_.firstPictureOfLine(line_));
    nextB_ = nextAnchor_ = nextDisplay_;
    lastAnchorSlot_ = prevAnchorSlot_ = -1;
}

uint32_t PictureNumbering::nextOf(uint32_t from, bool b) const {
    const uint32_t end = static_cast<uint32_t>(map_.endPictureOfLine(line_));
    while (from < end && (b ? !isB(map_.flag(from)) : !isAnchor(map_.flag(from)))) ++from;
    return from;
}

std::optional<uint32_t> PictureNumbering::add(int64_t key, int type, int temporalReference,
                                              bool gopHeader) {
    if (fromTypes_) {
        uint32_t slot = 0;
        if (!numberFromTypes(key, type, temporalReference, gopHeader, slot)) return std::nullopt;
        return slot;
    }
    if (type == mpeg::kPictureB) {
        const uint32_t display = nextDisplay_;
        numberByCount(key, type);
        return display;
    }
    if (heldKey_) numberByCount(*heldKey_, heldType_);
    heldKey_ = key;
    heldType_ = type;
    return std::nullopt;
}

bool PictureNumbering::numberFromTypes(int64_t key, int type, int temporalReference, bool gopHeader,
                                       uint32_t& slot) {
    // Each picture takes the next slot of its type in the line. In display order a B
    // picture lies between the two I or P pictures decoded before it, and an I or P
    // picture comes only once the B pictures before the previous one are all there; a
    // stream that breaks this does not match the index, and nothing more of this run
    // gets a number, so no picture can be taken for another.
    if (lost_) return false;
    const uint32_t end = static_cast<uint32_t>(map_.endPictureOfLine(line_));
    if (type == mpeg::kPictureB) {
        slot = nextOf(nextB_, true);
        if (slot >= end || static_cast<int64_t>(slot) >= lastAnchorSlot_ ||
            static_cast<int64_t>(slot) <= prevAnchorSlot_) {
            lost_ = true;
            return false;
        }
    } else {
        slot = nextOf(nextAnchor_, false);
        if (slot >= end ||
            (map_.flag(slot) & d2v::kFlagTypeMask) != static_cast<uint8_t>(type << 4) ||
            static_cast<int64_t>(nextOf(nextB_, true)) < lastAnchorSlot_) {
            lost_ = true;
            return false;
        }
    }
    // The stream says where in its GOP each picture is shown: the slot must be as far
    // from that GOP's first slot as the picture's temporal reference says. An I picture
    // sets where the count began (streams cut without their GOP headers count again from
    // an I picture), as does the first picture since the seek.
    const int64_t base = static_cast<int64_t>(slot) - temporalReference;
    if (gopHeader || type == mpeg::kPictureI || !gopBaseKnown_) {
        gopBase_ = base;
        gopBaseKnown_ = true;
    } else if ((base - gopBase_) % 1024 != 0) {
        lost_ = true;
        return false;
    }
    if (type == mpeg::kPictureB) {
        nextB_ = slot + 1;
    } else {
        nextAnchor_ = slot + 1;
        prevAnchorSlot_ = lastAnchorSlot_;
        lastAnchorSlot_ = slot;
    }
    slots_[key] = slot;
    return true;
}

void PictureNumbering::numberByCount(int64_t key, int type) {
    // A picture the index does not list gets no number, so it can never be taken for
    // another picture. Nor does one whose coding type differs from the index's flag for
    // its slot: the count has gone wrong there (a damaged stream or index), and every
    // picture after it in this run is left unnumbered as well.
    if (!lost_ && nextDisplay_ < map_.endPictureOfLine(line_)) {
        const uint8_t indexed = map_.flag(nextDisplay_) & d2v::kFlagTypeMask;
        // Old indexers leave the type bits 0; then the count alone decides.
        if (indexed != 0 && indexed != static_cast<uint8_t>(type << 4))
            lost_ = true;
        else
            slots_[key] = nextDisplay_;
    }
    ++nextDisplay_;
}

bool PictureNumbering::nextLine() {
    // A line ends after as many pictures as it has flags. The reference indexer starts a
    // line at every I picture, others only at GOP starts (an extra I picture stays inside
    // the line), and counting serves both.
    if (heldKey_) numberByCount(*heldKey_, heldType_);
    heldKey_.reset();
    // Numbered from the types, a line is complete when every slot has been taken.
    const uint32_t end = static_cast<uint32_t>(map_.endPictureOfLine(line_));
    if (fromTypes_ && !lost_) {
        for (uint32_t p = std::min(nextB_, nextAnchor_); p < end; ++p)
            if (p >= (isB(map_.flag(p)) ? nextB_ : nextAnchor_)) lost_ = true;
    }
    ++line_;
    if (line_ >= map_.lineCount()) return false;
    startLine();
    return true;
}

void PictureNumbering::endOfStream() {
    if (heldKey_) numberByCount(*heldKey_, heldType_);
    heldKey_.reset();
}

std::optional<uint32_t> PictureNumbering::take(int64_t key) {
    auto it = slots_.find(key);
    if (it == slots_.end()) return std::nullopt;
    const uint32_t slot = it->second;
    slots_.erase(it);
    return slot;
}

bool PictureNumbering::passed(uint32_t picture) const {
    if (map_.lineOfPicture(picture) != line_) return map_.lineOfPicture(picture) < line_;
    return picture < (isB(map_.flag(picture)) ? nextB_ : nextAnchor_);
}

}  // namespace framesource
