#include <windows.h>

#include <utility>

#include "platform/DynamicLibrary.h"

namespace platform {

DynamicLibrary::DynamicLibrary(const std::string& fileName) noexcept
    : handle_(reinterpret_cast<void*>(LoadLibraryA(fileName.c_str()))) {}

DynamicLibrary::~DynamicLibrary() {
    reset();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        reset();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

void* DynamicLibrary::symbol(const char* name) const noexcept {
    if (!handle_) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void DynamicLibrary::reset() noexcept {
    if (handle_) {
        FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = nullptr;
    }
}

}  // namespace platform
