#pragma once
// Where the fatal start-up message goes besides the standard error stream. A Windows program of
// the graphical subsystem has no console: its standard error is seen by nobody, so there the
// message is also shown in a message box. On Linux the standard error stream is enough.
#include <string_view>

namespace corvane::platform {

// Shows `message` to the user and returns once it has been acknowledged. Main thread, or any
// thread once nothing else runs.
void show_fatal_error(std::string_view title, std::string_view message);

} // namespace corvane::platform
