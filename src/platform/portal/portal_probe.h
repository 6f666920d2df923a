#pragma once
// Whether the desktop portal on the session bus offers global shortcuts.
namespace corvane::platform::portal {

// A bounded round trip to the portal (its GlobalShortcuts "version" property). False when there
// is no session bus, no portal, no backend for the interface ("No such interface"), or no answer
// in time. Any thread; runs no main loop.
bool has_global_shortcuts();

} // namespace corvane::platform::portal
