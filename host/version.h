// The --version text: the program's version, how it was built and the libraries it was built
// against and runs with (the two differ when a library was updated after the build).
#pragma once

#include <string>

namespace host {

std::string versionText(const char* program);

}  // namespace host
