/*
 * Calls malloc_trim(0) where __GLIBC__ is defined, and does nothing otherwise.
 */
#include "platform/Memory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace platform {

void returnFreeMemory() noexcept {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace platform
