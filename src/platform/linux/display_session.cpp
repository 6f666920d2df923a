/*
 * Gathers four environment variables into plain facts, has plan_display decide on them, and keeps
 * the result for the whole process, handed out by reference.
 */
#include "platform/linux/display_session.h"

#include <gdk/gdk.h>
#include <glib.h>

#include "platform/portal/portal_probe.h"

namespace corvane::platform {

namespace {

DisplayPlan plan_made;

std::string environment(const char* name) {
  const char* value = g_getenv(name);
  // g_getenv returns null for an unset variable, and a std::string must not be built from null.
  return value ? value : "";
}

} // namespace

void prepare_display() {
  const SessionFacts facts{.gdk_backend = environment("GDK_BACKEND"),
                           .session_type = environment("XDG_SESSION_TYPE"),
                           .wayland_display = environment("WAYLAND_DISPLAY"),
                           .x_display = environment("DISPLAY")};
  plan_made = plan_display(facts, [] { return portal::has_global_shortcuts(); });
  if (plan_made.x11_only) gdk_set_allowed_backends("x11");
}

const DisplayPlan& display_plan() {
  return plan_made;
}

} // namespace corvane::platform
