#pragma once
// Changing the process environment, which POSIX and Windows spell differently
// (EnvironmentPosix.cpp, EnvironmentWin.cpp).

#include <string>

namespace testsupport {

// Sets `name` to `value` for this process and the processes it starts.
void setEnvironment(const std::string& name, const std::string& value);
// Removes `name` from the environment.
void unsetEnvironment(const std::string& name);

}  // namespace testsupport
