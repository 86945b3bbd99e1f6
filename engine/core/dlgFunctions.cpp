/*
 * Defines the fixed texts that job template and job list lines are searched for, plus the path for
 * decoded codec data.
 */
#include "engine/core/dlgFunctions.h"

#include "platform/Paths.h"

namespace dlgFunctions {

const std::string templateFileName = "VirtualDub.jobs.template";
// Filled by a call during static initialisation, so initialisers of globals in other source files
// must not rely on it.
const std::string decodedFileName = platform::decodedFilePath();

const std::string inputAvsPlaceholder = "$input-AVS-filename$";
const std::string inputAvsEscapedPlaceholder = "$input-AVS-filename-double-backspace$";
const std::string tmpAviPlaceholder = "$output-tmp-AVI$";
const std::string tmpAviEscapedPlaceholder = "$output-tmp-AVI-double-backspace$";
const std::string finalAviPlaceholder = "$output-final-AVI$";
const std::string finalAviEscapedPlaceholder = "$output-final-AVI-double-backspace$";

const std::string compDataMarker = "VirtualDub.video.SetCompData(";
// Not a part of "// $numjobs", so a substring search for it passes over the count line.
const std::string jobMarker = "// $job";
const std::string numJobsMarker = "// $numjobs";
const std::string addRangeMarker = "VirtualDub.subset.AddRange";
const std::string doneMarker = "// $done";

}  // namespace dlgFunctions
