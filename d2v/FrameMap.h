#pragma once
// Output frames of a .d2v project mapped onto its pictures, and where decoding must start
// to reach each of them.
//
// Pictures are numbered in display order over the whole project (the concatenation of
// all data lines' flags). Output frames follow the project's Field_Operation: pulldown
// honoured (fields paired into frames), film forced (whole pictures, dropped or repeated
// to stay in step) or pulldown ignored (one frame per picture).

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "d2v/D2vProject.h"

namespace d2v {

// Makes sure each data line of `lines` starts after the one before it in the stream,
// since pictures are numbered by counting forward from a line's start. In a project of a
// version before 16, which has no skip field, lines that share a position get the count
// of the lines before them at that position, the I pictures to pass over; from version 16
// on the file says it itself, and a line that repeats the place of the one before with
// skip 0 is damage (a line duplicated in place would count its pictures twice). Throws
// d2v::FormatError naming the first line that starts in an earlier file, at an earlier
// position, or at the same position without passing over more I pictures.
void checkSeekPoints(d2v::LineTable& lines, int version);

// The pictures whose fields make up one output frame. Equal for a whole picture.
struct FrameFields {
    uint32_t top = 0;
    uint32_t bottom = 0;

    uint32_t first() const { return top < bottom ? top : bottom; }
    uint32_t last() const { return top < bottom ? bottom : top; }
};

class FrameMap {
public:
    // Builds the map of the lines `lines`, which it keeps, read with `operation`. Throws
    // d2v::FormatError when they give no frame at all or more pictures than can be
    // numbered.
    FrameMap(d2v::LineTable lines, d2v::FieldOperation operation);
    // The same for the lines and Field_Operation of `project`, copied.
    explicit FrameMap(const d2v::Project& project);

    size_t frameCount() const { return frameCount_; }
    size_t pictureCount() const { return lines_.flags.size(); }
    size_t lineCount() const { return lines_.size(); }
    // Where line `line` (< lineCount()) starts in the stream.
    const d2v::LineStart& line(size_t line) const { return lines_.lines[line]; }
    // Gives the lines up, for their storage to be reused; the map is spent.
    d2v::LineTable releaseLines() && { return std::move(lines_); }

    // The pictures of frame `frame` (< frameCount()). Frames built from the leading
    // pictures of an open first GOP, which cannot be decoded, give the first frame that can.
    FrameFields frame(size_t frame) const;

    // Whether every flag names its picture's coding type (old indexers leave it 0).
    bool typed() const { return typed_; }

    // Undecodable leading pictures of the first line (0 when its GOP is closed).
    size_t undecodablePictures() const { return undecodable_; }

    uint8_t flag(size_t picture) const { return lines_.flags[picture]; }
    size_t lineOfPicture(size_t picture) const;
    size_t firstPictureOfLine(size_t line) const { return lines_.firstFlag(line); }
    // One past the last picture of `line`.
    size_t endPictureOfLine(size_t line) const { return lines_.endFlag(line); }

    // The line to seek to for output frame `frame`: the line holding its later picture,
    // or the one before it when that picture, or the one before it, needs a reference
    // from the previous line, or when the frame weaves a field of the previous line in.
    size_t startLine(size_t frame) const;

private:
    // Adds the next output frame.
    void push(FrameFields fields) {
        if (identity_ && fields.top == frameCount_ && fields.bottom == frameCount_)
            ++frameCount_;
        else
            pushListed(fields);
    }
    void pushListed(FrameFields fields);
    // The pictures of output frame `frame` as listed, undecodable ones included.
    FrameFields fields(size_t frame) const;

    // A byte a picture and a few numbers a line, as the reader gave them: a long project's
    // map stays small, so that opening it costs little more than reading it. A picture's
    // line is looked up.
    d2v::LineTable lines_;
    // Output frame k is picture k whole until the first frame that is not (the pulldown
    // of a film, a dropped or repeated picture): only from then on are frames listed,
    // all of them.
    size_t frameCount_ = 0;
    bool identity_ = true;
    std::vector<FrameFields> frames_;
    size_t undecodable_ = 0;
    bool typed_ = true;
    size_t firstGoodFrame_ = 0;
};

}  // namespace d2v
