/*
 * Decides whether the running program is the centrally updated install by comparing its folder
 * with the machine's record, character by character and without touching the disk.
 */
#include "platform/win32/install_policy.h"

#include <algorithm>

namespace corvane::platform::win32 {

namespace {

wchar_t fold(wchar_t c) {
  if (c == L'/') return L'\\';
  return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

std::wstring_view without_trailing_slashes(std::wstring_view path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
    path.remove_suffix(1);
  return path;
}

bool same_folder(std::wstring_view a, std::wstring_view b) {
  a = without_trailing_slashes(a);
  b = without_trailing_slashes(b);
  // Sizes must match first, since std::equal reads as many characters from `b` as `a` has.
  // "c:/Corvane/" and "C:\CORVANE" both come to 10 characters and match.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return fold(x) == fold(y); });
}

} // namespace

bool site_manages_updates(std::wstring_view program_folder, const MachineInstall& machine) {
  if (!machine.managed_updates || machine.folder.empty() || program_folder.empty()) return false;
  return same_folder(program_folder, machine.folder);
}

} // namespace corvane::platform::win32
