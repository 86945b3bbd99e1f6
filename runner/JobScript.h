#pragma once
// A job's script as the job list holds it (VirtualDub.Open, SetCompression, SetCompData,
// the frame range, SaveAVI): what the runner needs of it. Statements run one to a line
// and end with ";", a comment may follow. Strings take the escapes \a \b \f \n \r \t \v,
// \xHH and \c for any other c; numbers are decimal, 0x hexadecimal or, with a leading
// 0, octal.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace runner {

struct FrameRange {
    int64_t start = 0;
    int64_t count = 0;
};

struct JobScript {
    std::string open;                // the script the job opens (VirtualDub.Open)
    std::string output;              // the file it writes (VirtualDub.SaveAVI)
    std::optional<uint32_t> fourcc;  // the compressor of SetCompression(fourcc, ...)
    std::vector<uint8_t> codecData;  // the bytes of SetCompData(n, "...")
    bool codecDataGiven = false;
    std::vector<FrameRange> ranges;  // AddRange(start, count), in order
};

// Reads a job's script lines. Throws std::runtime_error naming the line that cannot be
// read or a statement that would change the output in a way the runner cannot follow
// (a VirtualDub filter).
JobScript readJobScript(const std::vector<std::string>& lines);

// "xvid" for 0x64697678: the four characters of a FOURCC, low byte first, with any byte
// that is no printable character written as \xHH.
std::string fourccText(uint32_t fourcc);

}  // namespace runner
