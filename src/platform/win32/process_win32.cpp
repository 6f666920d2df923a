#include <windows.h>

#include <cstdio>
#include <string>

#include "common/command_line.h"
#include "platform/process.h"
#include "platform/win32/wide_text.h"

namespace corvane::platform {
Error restart_program(const std::vector<std::string>& args) {
  // Windows cannot replace a running image: a fresh copy is started and this one ends. The new
  // copy knows this one as its parent and waits for it to end (profile_handover.h) before it
  // takes the WebView2 profile, and so F3 too.
  wchar_t self[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  if (length == 0 || length == MAX_PATH * 4)
    return Error{"restart failed: the program's own path is unknown"};
  std::string arguments;
  for (const std::string& arg : args)
    arguments.append(" ").append(quote_command_line_argument(arg));
  std::wstring command_line(L"\"");
  command_line.append(self).append(L"\"").append(win32::widen(arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::fflush(nullptr);
  if (!CreateProcessW(self, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return Error{"restart failed: error " + std::to_string(GetLastError())};
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ExitProcess(0);
}

} // namespace corvane::platform
