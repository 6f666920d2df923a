#include <windows.h>

#include "platform/fatal_notice.h"
#include "platform/win32/wide_text.h"

namespace corvane::platform {

namespace {

// Someone reads the standard error stream when it leads to a file or a pipe: a script, a test
// harness, a service wrapper. Started from Explorer, a shortcut or the installer, a program of
// the graphical subsystem has no such handle (or a console it is not attached to), and only a
// message box reaches the user. Tests capture standard error and so never meet a box that would
// wait for a click.
bool standard_error_is_read() {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(error);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

} // namespace

void show_fatal_error(std::string_view title, std::string_view message) {
  if (standard_error_is_read()) return;
  const std::wstring wide_title = win32::widen(title);
  const std::wstring wide_message = win32::widen(message);
  MessageBoxW(nullptr, wide_message.c_str(), wide_title.c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
}

} // namespace corvane::platform
