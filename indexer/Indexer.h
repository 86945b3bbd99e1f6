#pragma once
// tavelkin-index's work: scanning an MPEG-1/2 stream (elementary, program or transport,
// possibly split over several files) and describing it as a .d2v project.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "d2v/D2vProject.h"
#include "mpeg/SourceFiles.h"

namespace indexer {

// Input that cannot be indexed or an output that cannot be written; what() names the file
// and what is wrong.
class IndexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Called now and then while scanning with the bytes read so far and the total.
using ProgressFunction = std::function<void(uint64_t done, uint64_t total)>;

// Scans `inputs` as one stream and returns the project, with `writtenPaths` (one per input,
// as they are to stand in the file list) as its files. Throws IndexError (or
// mpeg::StreamError) for a missing or unreadable input, a stream that is not MPEG-1/2 video,
// a stream without a sequence header or I picture, or an I picture followed by more pictures
// than a data line may hold.
d2v::Project indexStream(const std::vector<std::string>& inputs,
                         const std::vector<std::string>& writtenPaths,
                         const ProgressFunction& progress = {});

// The same over `files` as they are (plain files or pieces read through a ByteSource);
// the project's file list is left empty for the caller to fill in.
d2v::Project indexSourceFiles(mpeg::SourceFiles& files, const ProgressFunction& progress = {});

// Why an existing file at `output` may not be replaced by a project (it is not one, or
// not a regular file); empty when it may, or when there is none.
std::string refusedOutput(const std::string& output);

// What the project's Field_Operation is to be: 0 (pulldown honoured, the default), 1 (film
// forced: the coded pictures at the film rate), 2 (pulldown ignored), or by the film share
// (1 from 95 % of the pictures in 3:2 pulldown on, else 0).
enum class FieldOperationChoice { Honour, Film, Ignore, Auto };

// The choice named "honour", "film", "ignore" or "auto"; false for any other name.
bool parseFieldOperation(const std::string& name, FieldOperationChoice& choice);

// Sets Field_Operation of `project` (indexed as its stream is, at the stream's rate) for
// `choice`; forced film also gets the film rate as its Frame_Rate: 0.8 times the stream's,
// 24000/1001 for 23.976 and <rate*1000>/1000 otherwise.
void applyFieldOperation(d2v::Project& project, FieldOperationChoice choice);

struct Options {
    std::vector<std::string> inputs;
    std::string output;          // empty: defaultOutputPath(inputs[0])
    bool relativePaths = false;  // file list relative to the output's folder
    FieldOperationChoice fieldOperation = FieldOperationChoice::Honour;
    ProgressFunction progress;
    // Told what is written but may not be what was meant (an input given twice).
    std::function<void(const std::string&)> warn;
};

// The first input's name with its extension replaced by ".d2v".
std::string defaultOutputPath(const std::string& firstInput);

// How `input` stands in the file list of a project written to `output`: its absolute,
// normalised path (its real path where normalising crossed a link back), or with
// `relative` its real path relative to the output folder's real path (throws IndexError
// when either cannot be resolved).
std::string writtenPath(const std::string& input, const std::string& output, bool relative);

// Indexes the inputs and writes the project file atomically: on any failure an existing
// file at the output path is left as it was and no partial file is left behind. Refuses an
// output that is one of the inputs, an existing output that is not a project file (read
// through a link; a link to nothing or anything but a regular file is refused too), a later
// input in which no picture of the stream is found, paths that the file list cannot hold (line
// breaks, and entries that read back as the frame source reads them would not lead to the same
// file), and inputs that differ in picture size or frame rate. Returns the path written. Throws
// IndexError or mpeg::StreamError.
std::string writeIndex(const Options& options);
// The same, giving the project as written in `written`. (A name of its own, so that
// writeIndex stays one function that callers can pass around.)
std::string writeIndexGivingProject(const Options& options, d2v::Project& written);

}  // namespace indexer
