#pragma once
// Windows only: paths reach the platform layer in the system's ANSI code page, as the
// program's arguments and the toolkit's conversion give them; the wide calls take them
// without a length limit.

#include <windows.h>

#include <string>

namespace platform {
namespace os {

inline std::wstring wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &result[0], length);
    return result;
}

}  // namespace os
}  // namespace platform
