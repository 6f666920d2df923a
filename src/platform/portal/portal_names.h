#pragma once
// The desktop portal's D-Bus names (xdg-desktop-portal's org.freedesktop.portal.* API).
namespace corvane::platform::portal {

inline constexpr const char* bus_name = "org.freedesktop.portal.Desktop";
inline constexpr const char* object_path = "/org/freedesktop/portal/desktop";
inline constexpr const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr const char* request_interface = "org.freedesktop.portal.Request";
inline constexpr const char* session_interface = "org.freedesktop.portal.Session";
// Newer frontends (1.20+) let an unsandboxed program say which desktop entry it is.
inline constexpr const char* registry_interface = "org.freedesktop.host.portal.Registry";

} // namespace corvane::platform::portal
