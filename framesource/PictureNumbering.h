#pragma once
// Which display slot each coded picture of a decoding run is shown in.
//
// A run starts at the I picture of a data line (after a seek) and goes on line by line.
// Slots are the project's pictures in display order (see d2v::FrameMap); coded pictures
// come in decode order, each with a key of the caller's (the decoder hands decoded
// pictures back by that key), and get the slot they are shown in.
//
// With the picture types in the index (FrameMap::typed), each picture takes the next slot
// of its type in the line at once, and its temporal reference must agree: the decoder can
// hand out I and P pictures as soon as they are decoded. Without them, a B picture takes
// the slot the count has reached, and an I or P picture is held until the next I or P
// picture, the end of its line or the end of the stream shows where it goes.
//
// A picture that does not fit the index (a type the index has not there, B pictures
// outside their two reference pictures, a temporal reference that disagrees, a line left
// with a slot nobody took) gets no slot, and nor does any picture after it in the run: a
// damaged stream or index never has one picture taken for another.
//
// Pure bookkeeping: no decoding and no reading. Not thread-safe; one per decoder.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "d2v/FrameMap.h"

namespace framesource {

class PictureNumbering {
public:
    // Numbers the pictures of `map`, which must outlive it. Until the first seek() the
    // run stands at line 0.
    explicit PictureNumbering(const d2v::FrameMap& map);

    // Starts a run at the I picture of `line` (< map.lineCount()): every slot not taken
    // yet is forgotten.
    void seek(size_t line);

    // The next coded picture of the current line: its key, PictureType, temporal
    // reference, and whether a GOP header precedes it (temporal references start over).
    // Returns where a B picture is shown, when that is known now (numbered from the
    // types: its slot, none when it gets none; numbered by count: its place in the count),
    // so that a B picture shown before the pictures wanted can be passed over undecoded.
    // For I and P pictures: their slot when numbered from the types, else none (held).
    std::optional<uint32_t> add(int64_t key, int type, int temporalReference, bool gopHeader);

    // The current line has had all its pictures: the next one added belongs to the next
    // line. A held picture takes its slot. False when no line follows (the stream goes on
    // beyond the index, and nothing more is numbered).
    bool nextLine();
    // The stream has ended: a held picture takes its slot.
    void endOfStream();

    // The slot of the picture with `key`, handed out once: none when it has none.
    std::optional<uint32_t> take(int64_t key);
    // Drops the slot of `key` (a picture passed over undecoded).
    void forget(int64_t key) { slots_.erase(key); }

    // The line whose pictures are being numbered (lineCount() after the last).
    size_t line() const { return line_; }
    // Whether the run has left the index: nothing more of it is numbered.
    bool lost() const { return lost_; }
    // Numbered from the types: whether the run has gone past `picture` (its slot, or its
    // line), so that it can only come back through a seek.
    bool passed(uint32_t picture) const;

private:
    // The first slot from `from` on in the current line that holds a B picture (`b`) or
    // an I or P picture; the line's end when there is none.
    uint32_t nextOf(uint32_t from, bool b) const;
    bool numberFromTypes(int64_t key, int type, int temporalReference, bool gopHeader,
                         uint32_t& slot);
    void numberByCount(int64_t key, int type);
    void startLine();

    const d2v::FrameMap& map_;
    bool fromTypes_ = false;
    size_t line_ = 0;
    bool lost_ = false;
    // From the types: the next slots to look at for a B and for an I or P picture, and
    // the slots of the last two I or P pictures of the line (-1: none).
    uint32_t nextB_ = 0;
    uint32_t nextAnchor_ = 0;
    int64_t lastAnchorSlot_ = -1;
    int64_t prevAnchorSlot_ = -1;
    // The slot of the current GOP's temporal reference 0, once known in this run.
    int64_t gopBase_ = 0;
    bool gopBaseKnown_ = false;
    // By count: the slot the next B or held picture gets, and the held one.
    uint32_t nextDisplay_ = 0;
    std::optional<int64_t> heldKey_;  // the I or P picture waiting for its slot
    int heldType_ = 0;                // its PictureType
    std::map<int64_t, uint32_t> slots_;
};

}  // namespace framesource
