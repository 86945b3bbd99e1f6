#include "platform/Memory.h"

namespace platform {

// The Windows heap returns large free blocks by itself.
void returnFreeMemory() noexcept {}

}  // namespace platform
