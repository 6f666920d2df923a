#include "platform/fatal_notice.h"

namespace corvane::platform {

// The message has gone to the standard error stream, which the terminal or the session's
// journal keeps.
void show_fatal_error(std::string_view, std::string_view) {}

} // namespace corvane::platform
