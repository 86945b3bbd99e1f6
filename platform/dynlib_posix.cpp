#include <dlfcn.h>

#include "platform/DynamicLibrary.h"

namespace platform {

DynamicLibrary::DynamicLibrary(const std::string& fileName) noexcept
    // RTLD_NOW: a library with unresolved symbols is refused here rather than failing
    // later inside a call. dlopen searches the usual places for a bare name and takes a
    // name containing a slash as a path, which is the contract of the header.
    : handle_(dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

void* DynamicLibrary::symbol(const char* name) const noexcept {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

void DynamicLibrary::reset() noexcept {
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

}  // namespace platform
