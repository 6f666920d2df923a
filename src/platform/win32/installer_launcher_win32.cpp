#include "platform/installer_launcher.h"

#include <windows.h>
// shellapi.h needs the definitions of windows.h first.
#include <shellapi.h>

#include "platform/win32/wide_text.h"

namespace corvane::platform {
namespace {

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? win32::narrow(std::wstring_view(buffer, length)) : "";
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}

// Windows Installer packages are opened by msiexec from the system directory, not by whatever
// program happens to be associated with ".msi".
std::wstring msiexec_path() {
  DWORD length = GetEnvironmentVariableW(L"SYSTEMROOT", nullptr, 0);
  if (length == 0) return L"msiexec.exe";
  std::wstring root(length, L'\0');
  length = GetEnvironmentVariableW(L"SYSTEMROOT", root.data(), length);
  root.resize(length);
  return root + L"\\System32\\msiexec.exe";
}

} // namespace

Outcome launch_installer(const InstallerLaunch& launch) {
  const std::wstring file =
      launch.windows_installer_package ? msiexec_path() : launch.installer.wstring();
  const std::wstring parameters = win32::widen(launch.parameter_text);
  // Started in the program's own folder: our installer updates the install (per user or all
  // users) whose folder that is.
  std::wstring folder;
  if (const auto self = current_executable_path()) folder = self->parent_path().wstring();
  // ShellExecuteW reports success as a value above 32; smaller values are error codes.
  auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", file.c_str(), parameters.c_str(),
                                              folder.empty() ? nullptr : folder.c_str(), SW_SHOW));
  if (result <= 32) return fail("could not start the installer: " + system_message(GetLastError()));
  return Done{};
}

std::optional<std::filesystem::path> current_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

} // namespace corvane::platform
