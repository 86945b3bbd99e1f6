/*
 * Loads a library through LoadLibraryW and keeps the module handle as a plain void*, which
 * symbol() and reset() cast back to HMODULE. A failed load leaves the handle null and is sorted
 * into one of the LoadFailure kinds.
 */
#include <windows.h>

#include "platform/DynamicLibrary.h"
#include "platform/WideTextWin.h"

namespace platform {

DynamicLibrary::DynamicLibrary(const std::string& fileName) noexcept
    : handle_(reinterpret_cast<void*>(LoadLibraryW(os::wide(fileName).c_str()))) {
    if (handle_) return;
    const DWORD code = GetLastError();
    // The constructor is noexcept, so running out of memory for the text is swallowed here; the
    // kind below is still set.
    try {
        failureText_ = os::systemError(fileName, code);
    } catch (...) {
    }
    switch (code) {
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            failure_ = LoadFailure::OutOfMemory;
            break;
        case ERROR_TOO_MANY_OPEN_FILES:
            failure_ = LoadFailure::TooManyOpenFiles;
            break;
        // Windows also gives this code when the library exists but one it depends on is missing.
        case ERROR_MOD_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            failure_ = LoadFailure::NotFound;
            break;
        default:
            failure_ = LoadFailure::Other;
            break;
    }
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
