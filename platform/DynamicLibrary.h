#pragma once
// A loaded shared library (dlopen / LoadLibraryA), released when the owner goes.

#include <string>
#include <utility>

namespace platform {

// Why a library could not be loaded. Running out of memory or file handles is told
// apart from a library that is not there or cannot be used.
enum class LoadFailure { None, NotFound, OutOfMemory, TooManyOpenFiles, Other };

class DynamicLibrary {
public:
    DynamicLibrary() noexcept = default;
    // Loads `fileName` through the platform's ordinary library search when it is a
    // bare name, or from the given path otherwise. Check isLoaded() afterwards.
    explicit DynamicLibrary(const std::string& fileName) noexcept;
    ~DynamicLibrary() { reset(); }

    DynamicLibrary(DynamicLibrary&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)),
          failure_(std::exchange(other.failure_, LoadFailure::None)),
          failureText_(std::move(other.failureText_)) {}
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
            failure_ = std::exchange(other.failure_, LoadFailure::None);
            failureText_ = std::move(other.failureText_);
        }
        return *this;
    }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool isLoaded() const noexcept { return handle_ != nullptr; }
    // After a failed load: its kind, and the system loader's words for it (may be empty).
    LoadFailure loadFailure() const noexcept { return failure_; }
    const std::string& loadFailureText() const noexcept { return failureText_; }
    // The address of an exported symbol, or null when the library lacks it.
    void* symbol(const char* name) const noexcept;
    // Unloads the library now; afterwards isLoaded() is false.
    void reset() noexcept;

private:
    void* handle_ = nullptr;
    LoadFailure failure_ = LoadFailure::None;
    std::string failureText_;
};

}  // namespace platform
