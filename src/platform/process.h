#pragma once
// The process facility: the orderly restart the updater may ask for.
#include <string>
#include <vector>

#include "common/result.h"

namespace corvane::platform {

// Replaces the running program with a fresh start of the same executable, with `args` (the
// arguments after the program name). Returns only when that fails.
Error restart_program(const std::vector<std::string>& args);

} // namespace corvane::platform
