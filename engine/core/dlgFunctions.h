#pragma once
// The job template's file names, placeholders and marker texts, shared by the writers
// (writers/JobTemplate.h, writers/JobList.h) and the checks of the names that job lines
// carry (ClipNames.h).

#include <cstdint>
#include <string>

namespace dlgFunctions {

// "VirtualDub.jobs.template", opened in the working directory.
extern const std::string templateFileName;
// Where decodeMimeToFile writes its bytes: platform::decodedFilePath(), fixed at start-up.
extern const std::string decodedFileName;

// Placeholders of the clip's file names; the "-double-backspace" forms take the same
// name with every backslash doubled. None is a part of another.
extern const std::string inputAvsPlaceholder;         // "$input-AVS-filename$"
extern const std::string inputAvsEscapedPlaceholder;  // "$input-AVS-filename-double-backspace$"
extern const std::string tmpAviPlaceholder;           // "$output-tmp-AVI$"
extern const std::string tmpAviEscapedPlaceholder;    // "$output-tmp-AVI-double-backspace$"
extern const std::string finalAviPlaceholder;         // "$output-final-AVI$"
extern const std::string finalAviEscapedPlaceholder;  // "$output-final-AVI-double-backspace$"

// Marker texts; a marker counts wherever it occurs in a line.
extern const std::string compDataMarker;  // "VirtualDub.video.SetCompData("
extern const std::string jobMarker;       // "// $job"
extern const std::string numJobsMarker;   // "// $numjobs"
extern const std::string addRangeMarker;  // "VirtualDub.subset.AddRange"
extern const std::string doneMarker;      // "// $done"

// The compressor's target size in the template's codec data, replaced for every clip.
inline constexpr uint32_t dummyFileSize = 1234567890u;

}  // namespace dlgFunctions
