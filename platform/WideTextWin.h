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

// The ANSI code page's form of `text`; false when some character of it has none there
// (it would come out as a question mark).
inline bool narrow(const std::wstring& text, std::string& out) {
    out.clear();
    if (text.empty()) return true;
    BOOL lossy = FALSE;
    const int length =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(),
                            static_cast<int>(text.size()), nullptr, 0, nullptr, &lossy);
    if (length <= 0 || lossy) return false;
    out.assign(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                        &out[0], length, nullptr, &lossy);
    return !lossy;
}

// "<what>: <the system's text for `code`> (error <code>)": the words, and the number to
// look up where the words are in another language.
inline std::string systemError(const std::string& what, DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring words = length > 0 && text ? std::wstring(text, length) : std::wstring();
    if (text) LocalFree(text);
    while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' ||
                              words.back() == L' ' || words.back() == L'.'))
        words.pop_back();
    std::string shown;
    if (words.empty() || !narrow(words, shown))
        return what + " (error " + std::to_string(code) + ")";
    return what + ": " + shown + " (error " + std::to_string(code) + ")";
}

}  // namespace os
}  // namespace platform
