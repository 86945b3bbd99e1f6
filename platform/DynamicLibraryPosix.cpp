#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/DynamicLibrary.h"

namespace platform {

// Built with AddressSanitizer, whose runtime intercepts dlopen and so becomes the caller
// whose run path counts: the program's own ($ORIGIN, the library beside it) is skipped.
#if defined(__SANITIZE_ADDRESS__)
#define TAVELKIN_DLOPEN_SKIPS_RUNPATH 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVELKIN_DLOPEN_SKIPS_RUNPATH 1
#endif
#endif

#ifdef TAVELKIN_DLOPEN_SKIPS_RUNPATH
namespace {

// Where the run path $ORIGIN leads: the running program's own folder; empty when unknown.
std::string programFolder() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    const std::string program(path, static_cast<std::size_t>(length));
    const auto slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

}  // namespace
#endif

DynamicLibrary::DynamicLibrary(const std::string& fileName) noexcept {
    // RTLD_NOW: a library with unresolved symbols is refused here rather than failing
    // later inside a call. dlopen searches the usual places for a bare name and takes a
    // name containing a slash as a path, which is the contract of the header.
    errno = 0;
    handle_ = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_) return;
#ifdef TAVELKIN_DLOPEN_SKIPS_RUNPATH
    // What the run path would have found: the bare name beside the program.
    if (fileName.find('/') == std::string::npos) {
        try {
            const std::string folder = programFolder();
            if (!folder.empty()) {
                handle_ = dlopen((folder + "/" + fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
                if (handle_) return;
            }
        } catch (...) {
        }
        errno = 0;
        handle_ = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);  // its failure, as reported
    }
#endif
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
    // A segment the loader could not map for want of address space leaves no reason of
    // its own (another refusal, such as a file system that forbids running code, does).
    else if (error == ENOMEM || says("Cannot allocate memory") || says("out of memory") ||
             (error == 0 && says("failed to map segment from shared object") &&
              !says("shared object: ")))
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
