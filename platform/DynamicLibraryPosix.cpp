#include <dlfcn.h>

#include <cerrno>

#include "platform/DynamicLibrary.h"

namespace platform {

DynamicLibrary::DynamicLibrary(const std::string& fileName) noexcept {
    // RTLD_NOW: a library with unresolved symbols is refused here rather than failing
    // later inside a call. dlopen searches the usual places for a bare name and takes a
    // name containing a slash as a path, which is the contract of the header.
    errno = 0;
    handle_ = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_) return;
    // The loader keeps the errno of the open or mapping that failed; its text says the
    // same in words, and is the only sign left when errno was not set.
    const int error = errno;
    const char* text = dlerror();
    try {
        failureText_ = text ? text : "";
    } catch (...) {
    }
    const auto says = [&](const char* words) {
        return failureText_.find(words) != std::string::npos;
    };
    if (error == EMFILE || error == ENFILE || says("Too many open files"))
        failure_ = LoadFailure::TooManyOpenFiles;
    else if (error == ENOMEM || says("Cannot allocate memory") || says("out of memory"))
        failure_ = LoadFailure::OutOfMemory;
    else if (error == ENOENT || says("No such file or directory"))
        failure_ = LoadFailure::NotFound;
    else
        failure_ = LoadFailure::Other;
}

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
