#pragma once
// A job template for the program's tests: a two-line job list header, one job per clip
// with its script between "// $script" and "// $endjob", and codec data carrying the
// dummy size 1234567890.

namespace testsupport {

inline const char* const jobTemplate =
    "// VirtualDub job list\n"
    "// $numjobs 0\n"
    "// $job \"Job 1\"\n"
    "// $script\n"
    "VirtualDub.Open(\"$input-AVS-filename-double-backspace$\");\n"
    "VirtualDub.video.SetCompData(4,\"0gKWSQ==\");\n"
    "VirtualDub.subset.AddRange(0,1);\n"
    "VirtualDub.SaveAVI(\"$output-final-AVI-double-backspace$\");\n"
    "// $endjob\n"
    "// $done\n";

}  // namespace testsupport
