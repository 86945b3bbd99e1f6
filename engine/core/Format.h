#pragma once
// Numbers as the files and messages write them.

#include <cstdint>
#include <string>

// sprintf "%d".
std::string formatInt(int32_t value);
// sprintf "%f" of a single-precision value (callers holding a double narrow it first).
std::string formatFloat(float value);
