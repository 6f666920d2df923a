#pragma once
// Which install the running program is, kept free of Windows types so that it runs in the Linux
// unit tests too. A site that deploys and updates the console centrally installs it for all
// users with the installer's /MANAGED option, recorded in the machine's part of the registry;
// that install leaves its update check loop idle, as the Debian package does, so that no
// dispatcher meets an administrator's prompt for an update the site brings anyway.
#include <string_view>

namespace corvane::platform::win32 {

// The machine's record of the all-users install: its folder and the site's option.
struct MachineInstall {
  std::wstring_view folder;     // empty: no all-users install
  bool managed_updates = false; // installed with /MANAGED
};

// Whether the program in `program_folder` is the all-users install that the site updates.
// Folders are compared as Windows does: without regard to case, either kind of slash, and a
// trailing one or not. A per-user install on the same machine still updates itself.
bool site_manages_updates(std::wstring_view program_folder, const MachineInstall& machine);

} // namespace corvane::platform::win32
