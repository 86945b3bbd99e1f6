/*
 * Hands both calls straight to setenv and unsetenv; a value already set is replaced.
 */
#include <stdlib.h>

#include "support/Environment.h"

namespace testsupport {

void setEnvironment(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnvironment(const std::string& name) {
    unsetenv(name.c_str());
}

}  // namespace testsupport
