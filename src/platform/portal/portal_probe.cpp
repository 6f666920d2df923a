#include "platform/portal/portal_probe.h"

#include <gio/gio.h>

#include "platform/gtk/gobject_ptr.h"
#include "platform/portal/portal_names.h"

namespace corvane::platform::portal {

namespace {

// [ms] The first call may start the portal through D-Bus activation, which takes a moment; a
// portal that has not answered by then is taken as absent rather than holding up the start.
constexpr int probe_timeout_ms = 3000;

} // namespace

bool has_global_shortcuts() {
  using gtk::GlibPtr;
  using gtk::GObjectPtr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  GlibPtr<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
      bus.get(), bus_name, object_path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", shortcuts_interface, "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, probe_timeout_ms, nullptr, nullptr));
  return reply != nullptr;
}

} // namespace corvane::platform::portal
