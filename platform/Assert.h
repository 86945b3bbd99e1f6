#pragma once
// Internal consistency checks that stay active in every build type. A failed check
// names the expression, the source module and the line on standard error, then
// aborts: a broken invariant must never let a decoder read outside its table.

#include <cstdio>
#include <cstdlib>

namespace platform {

[[noreturn]] inline void assertionFailed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace platform

#define TAVELKIN_ASSERT(expression)      \
    ((expression) ? static_cast<void>(0) \
                  : ::platform::assertionFailed(#expression, __FILE__, __LINE__))
