#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/process.h"
#include "update/installer_arguments.h"

namespace corvane::platform {
namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

} // namespace

Error restart_program(const std::vector<std::string>& args) {
  // Windows cannot replace a running image: a fresh copy is started and this one ends. The new
  // copy may find F3 still held for a moment; the old one ends right here, so that is brief.
  wchar_t self[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  if (length == 0 || length == MAX_PATH * 4)
    return Error{"restart failed: the program's own path is unknown"};
  std::string arguments;
  for (const std::string& arg : args)
    arguments.append(" ").append(update::quote_command_line_argument(arg));
  std::wstring command_line(L"\"");
  command_line.append(self).append(L"\"").append(widen(arguments));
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
