#pragma once
// The display plan of this process: made once before GTK starts, read by the hotkey facility.
#include "platform/linux/display_plan.h"

namespace corvane::platform {

// Reads the environment, asks the session bus about the portal where it matters, and restricts
// GTK to X11 where the plan says so. Call before gtk_init.
void prepare_display();

// The plan prepare_display made; X11 with the grab, as before, when it was never called.
const DisplayPlan& display_plan();

} // namespace corvane::platform
