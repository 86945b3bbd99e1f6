#include "engine/core/Format.h"

#include <cstdio>

std::string formatInt(int32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(value));
    return buffer;
}

std::string formatFloat(float value) {
    // The largest float has 39 digits before the point; with sign, point and six
    // decimals that stays below 64.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    return buffer;
}
