#include "d2v/FrameMap.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace d2v {
namespace {

bool decodable(uint8_t flag) {
    return (flag & d2v::kFlagDecodable) != 0;
}
bool topFieldFirst(uint8_t flag) {
    return (flag & d2v::kFlagTopFieldFirst) != 0;
}
bool repeatFirstField(uint8_t flag) {
    return (flag & d2v::kFlagRepeatFirstField) != 0;
}

// Pairs consecutive fields into frames. A pair of two fields of the same parity (a break
// in the field order) cannot be woven; it shows the earlier field's picture whole.
template <typename Push>
class FieldPairer {
public:
    explicit FieldPairer(Push push) : push_(push) {}

    void add(uint32_t picture, bool top) {
        if (!pending_) {
            pending_ = true;
            pendingPicture_ = picture;
            pendingTop_ = top;
            return;
        }
        pending_ = false;
        if (pendingTop_ == top)
            push_({pendingPicture_, pendingPicture_});
        else if (pendingTop_)
            push_({pendingPicture_, picture});
        else
            push_({picture, pendingPicture_});
    }

private:
    Push push_;
    bool pending_ = false;
    uint32_t pendingPicture_ = 0;
    bool pendingTop_ = false;
};

}  // namespace

void checkSeekPoints(d2v::LineTable& table, int version) {
    std::vector<d2v::LineStart>& lines = table.lines;
    // Decoding numbers pictures by counting forward from a line's start; a line that
    // starts before the one above it would make those counts name other pictures. Lines
    // share a position only when it holds several I pictures: each passes over the ones
    // of the lines before it. Versions without a skip field leave it 0 on all of them.
    const bool countsSkip = version < 16;
    int zeroRun = 0;  // lines before this one at its position that all say skip 0
    for (size_t l = 1; l < lines.size(); ++l) {
        const d2v::LineStart& before = lines[l - 1];
        d2v::LineStart& line = lines[l];
        const bool samePlace = line.file == before.file && line.position == before.position;
        zeroRun = countsSkip && samePlace && line.skip == 0 && (zeroRun > 0 || before.skip == 0)
                      ? zeroRun + 1
                      : 0;
        if (zeroRun > 0) {
            line.skip = zeroRun;
            continue;
        }
        const bool back = line.file < before.file ||
                          (line.file == before.file && line.position < before.position) ||
                          (samePlace && line.skip <= before.skip);
        if (back)
            throw d2v::FormatError(
                "data line " + std::to_string(l + 1) + " (file " + std::to_string(line.file) +
                " position " + std::to_string(line.position) + " skip " +
                std::to_string(line.skip) + ") does not start after the line before it (file " +
                std::to_string(before.file) + " position " + std::to_string(before.position) +
                " skip " + std::to_string(before.skip) + ")");
    }
}

FrameMap::FrameMap(const d2v::Project& project)
    : FrameMap(d2v::packLines(project.lines), project.settings.fieldOperation) {}

FrameMap::FrameMap(d2v::LineTable lines, d2v::FieldOperation operation) : lines_(std::move(lines)) {
    const std::vector<uint8_t>& flags = lines_.flags;
    const size_t total = flags.size();
    if (total == 0) throw d2v::FormatError("the project lists no pictures");
    // Frames can be up to three per picture; keep every index within 32 bits.
    if (total > std::numeric_limits<uint32_t>::max() / 4)
        throw d2v::FormatError("the project lists too many pictures");
    // One look at every flag: whether any repeats a field, and whether all name their
    // picture's type.
    bool repeats = false;
    typed_ = true;
    for (const uint8_t flag : flags) {
        repeats |= (flag & d2v::kFlagRepeatFirstField) != 0;
        typed_ &= (flag & d2v::kFlagTypeMask) != 0;
    }

    switch (operation) {
        case d2v::FieldOperation::IgnorePulldown:
            frameCount_ = total;
            break;
        case d2v::FieldOperation::HonourPulldown: {
            // Without a repeated field every picture is a frame of its own: its two fields,
            // or the picture whole in a progressive sequence.
            if (!repeats) {
                frameCount_ = total;
                break;
            }
            auto push = [this](FrameFields fields) { this->push(fields); };
            FieldPairer<decltype(push)> pairer(push);
            for (size_t l = 0; l < lines_.size(); ++l) {
                const bool progressiveSequence =
                    lines_.lines[l].info & d2v::kInfoProgressiveSequence;
                for (size_t p = lines_.firstFlag(l), end = lines_.endFlag(l); p < end; ++p) {
                    const uint8_t flag = flags[p];
                    const uint32_t picture = static_cast<uint32_t>(p);
                    const bool tff = topFieldFirst(flag);
                    if (progressiveSequence) {
                        // Progressive sequences repeat whole frames instead of fields.
                        const int copies = repeatFirstField(flag) ? (tff ? 3 : 2) : 1;
                        for (int i = 0; i < copies; ++i) push({picture, picture});
                    } else {
                        pairer.add(picture, tff);
                        pairer.add(picture, !tff);
                        if (repeatFirstField(flag)) pairer.add(picture, tff);
                    }
                }
            }
            break;
        }
        case d2v::FieldOperation::ForceFilm: {
            // Drop or repeat a picture whenever the pictures with and without the repeat
            // flag drift apart, so 3:2 material comes out at four frames in five and the
            // output stays in step with the stream; the first correction locks the
            // cadence and widens the tolerance.
            int withRepeat = 0, withoutRepeat = 0, threshold = 3;
            for (uint32_t p = 0; p < total; ++p) {
                if (repeatFirstField(flags[p]))
                    ++withRepeat;
                else
                    ++withoutRepeat;
                int copies = 1;
                if (withoutRepeat - withRepeat >= threshold)
                    copies = 0;
                else if (withRepeat - withoutRepeat >= threshold)
                    copies = 2;
                if (copies != 1) {
                    withRepeat = withoutRepeat = 0;
                    threshold = 5;
                }
                for (int i = 0; i < copies; ++i) push({p, p});
            }
            break;
        }
    }

    if (!(lines_.lines[0].info & d2v::kInfoClosedGop)) {
        const size_t end = lines_.endFlag(0);
        while (undecodable_ < end && !decodable(flags[undecodable_])) ++undecodable_;
    }
    firstGoodFrame_ = 0;
    while (firstGoodFrame_ < frameCount_ && fields(firstGoodFrame_).first() < undecodable_)
        ++firstGoodFrame_;
    if (firstGoodFrame_ == frameCount_)
        throw d2v::FormatError("the project lists no decodable frame");
}

void FrameMap::pushListed(FrameFields fields) {
    if (identity_) {
        // The first frame that is not its own picture: list the ones before it.
        frames_.reserve(lines_.flags.size() + lines_.flags.size() / 4 + 1);
        for (uint32_t k = 0; k < frameCount_; ++k) frames_.push_back({k, k});
        identity_ = false;
    }
    frames_.push_back(fields);
    ++frameCount_;
}

FrameFields FrameMap::fields(size_t frame) const {
    if (identity_) return {static_cast<uint32_t>(frame), static_cast<uint32_t>(frame)};
    return frames_[frame];
}

FrameFields FrameMap::frame(size_t frame) const {
    return fields(std::max(frame, firstGoodFrame_));
}

size_t FrameMap::lineOfPicture(size_t picture) const {
    // The last line that starts at or before the picture (lines are never empty).
    return static_cast<size_t>(std::upper_bound(lines_.firstFlags.begin(), lines_.firstFlags.end(),
                                                static_cast<uint32_t>(picture)) -
                               lines_.firstFlags.begin() - 1);
}

size_t FrameMap::startLine(size_t frameNumber) const {
    // Each picture is reached from its own line, or from the line before when it lacks
    // the decodable bit (a leading B picture of an open GOP refers back into that line).
    const FrameFields fields = frame(frameNumber);
    auto lineFor = [this](uint32_t picture) {
        size_t line = lineOfPicture(picture);
        if (line > 0 && !decodable(lines_.flags[picture])) --line;
        return line;
    };
    return std::min(lineFor(fields.top), lineFor(fields.bottom));
}

}  // namespace d2v
