/*
 * Loads a DLL on construction and holds its module handle until reset frees it; a failed load
 * leaves the handle null, which symbol and reset test before use.
 */
#include <windows.h>

#include "platform/DynamicLibrary.h"

namespace platform {

DynamicLibrary::DynamicLibrary(const std::string& fileName) noexcept
    : handle_(reinterpret_cast<void*>(LoadLibraryA(fileName.c_str()))) {}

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
