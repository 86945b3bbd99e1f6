/*
 * Sorts the exception in flight by type to find its words, then shows them, falling back to fixed
 * text when that throws too.
 */
#include "app/Unexpected.h"

#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

#include "engine/core/FailureCauses.h"
#include "ui/MessageBox.h"

namespace startup {

std::string describeCurrentException(const std::string& context) {
    try {
        // Rethrows what the caller's catch block holds; with no exception being handled this ends
        // in std::terminate.
        throw;
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base, whose handler would drop the context.
        return causes::outOfMemoryWhile(context);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return causes::withCause("Unexpected error", context);
    }
}

void reportCurrentException(const std::string& context) noexcept {
    try {
        ui::showError(describeCurrentException(context));
    } catch (...) {
        // Nothing that needs memory is left to try; the caption and the words are fixed.
        std::fputs(ui::errorCaption, stderr);
        std::fputs(": ", stderr);
        std::fputs(causes::outOfMemory, stderr);
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
}

}  // namespace startup
