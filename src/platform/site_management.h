#pragma once
// Whether the site updates this install itself, so that the program's own update check loop
// stays idle (at run time, where -DCORVANE_SELF_UPDATE=OFF decides at build time).
namespace corvane::platform {

bool updates_managed_by_site();

} // namespace corvane::platform
