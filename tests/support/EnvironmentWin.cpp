#include <stdlib.h>

#include "support/Environment.h"

namespace testsupport {

void setEnvironment(const std::string& name, const std::string& value) {
    _putenv_s(name.c_str(), value.c_str());
}

// An empty value removes the variable.
void unsetEnvironment(const std::string& name) {
    _putenv_s(name.c_str(), "");
}

}  // namespace testsupport
