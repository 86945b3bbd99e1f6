// The system's layer of the file writer, compiled once more under the name
// platform::real_os, so that the power-cut model's layer (PowerCutModel.cpp) can stand in
// for it as platform::os and still do every call for real. The system headers come first,
// so the renaming touches only the writer's own code.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#define os real_os
#include "platform/atomicfile_posix.cpp"  // NOLINT(bugprone-suspicious-include)
#undef os
