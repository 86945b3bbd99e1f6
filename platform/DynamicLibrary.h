#pragma once
// A loaded shared library (dlopen / LoadLibraryA), released when the owner goes.

#include <string>
#include <utility>

namespace platform {

class DynamicLibrary {
public:
    DynamicLibrary() noexcept = default;
    // Loads `fileName` through the platform's ordinary library search when it is a
    // bare name, or from the given path otherwise. Check isLoaded() afterwards.
    explicit DynamicLibrary(const std::string& fileName) noexcept;
    ~DynamicLibrary() { reset(); }

    DynamicLibrary(DynamicLibrary&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)) {}
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool isLoaded() const noexcept { return handle_ != nullptr; }
    // The address of an exported symbol, or null when the library lacks it.
    void* symbol(const char* name) const noexcept;
    // Unloads the library now; afterwards isLoaded() is false.
    void reset() noexcept;

private:
    void* handle_ = nullptr;
};

}  // namespace platform
