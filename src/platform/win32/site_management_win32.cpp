/*
 * Tells whether the site manages updates for the running copy, by handing its folder and the
 * machine-wide registry record to the install policy. Values that cannot be read count as an empty
 * folder and an unset flag.
 */
#include "platform/site_management.h"

#include <windows.h>

#include <string>

#include "platform/installer_launcher.h"
#include "platform/win32/install_policy.h"

namespace corvane::platform {

namespace {

// The installer's record (a 64-bit program reads the registry's 64-bit view).
constexpr wchar_t settings_key[] = L"Software\\tarnwell\\MCPTT Corvane";

std::wstring machine_string(const wchar_t* name) {
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, settings_key, name, RRF_RT_REG_SZ, nullptr, nullptr,
                   &bytes) != ERROR_SUCCESS)
    return {};
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, settings_key, name, RRF_RT_REG_SZ, nullptr, text.data(),
                   &bytes) != ERROR_SUCCESS)
    return {};
  // The byte count includes the terminator: a four-character value takes 10 bytes, so 5 units
  // remain here and the loop below trims them to 4. A leftover null would break comparisons with
  // the folder.
  text.resize(bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0')
    text.pop_back();
  return text;
}

// A missing value, one that is not a DWORD, and a stored 0 all give false.
bool machine_flag(const wchar_t* name) {
  DWORD value = 0;
  DWORD bytes = sizeof value;
  return RegGetValueW(HKEY_LOCAL_MACHINE, settings_key, name, RRF_RT_REG_DWORD, nullptr, &value,
                      &bytes) == ERROR_SUCCESS &&
         value != 0;
}

} // namespace

bool updates_managed_by_site() {
  const auto self = current_executable_path();
  if (!self) return false;
  const std::wstring folder = self->parent_path().wstring();
  const std::wstring machine_folder = machine_string(L"InstallDir");
  return win32::site_manages_updates(
      folder, {.folder = machine_folder, .managed_updates = machine_flag(L"ManagedUpdates")});
}

} // namespace corvane::platform
