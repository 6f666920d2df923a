#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/process.h"

namespace corvane::platform {

Error restart_program(const std::vector<std::string>& args) {
  // Every connection of ours (the X display holding the hotkey grab, the web view's helper
  // processes) is close-on-exec, so the new image starts as a first copy would.
  static const char self[] = "/proc/self/exe";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(self));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  execv(self, argv.data());
  return Error{std::string("restart failed: ") + std::strerror(errno)};
}

} // namespace corvane::platform
