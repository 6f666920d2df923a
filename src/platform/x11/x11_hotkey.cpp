// The hotkey facility on X11: a passive grab of the key on the root window, which takes the key
// from whatever window has the focus, and a watcher thread per press that polls the keyboard
// state for the release (X reports no release that auto-repeat cannot fake). Press and release
// both reach the handler on the main thread, where the X events are read.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <glib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/hotkey.h"
#include "platform/linux/hotkey_routes.h"
#include "platform/x11/x11_display.h"

namespace corvane::platform {

namespace {

using x11::DisplayConnection;

KeySym keysym_of(Key key) {
  switch (key) {
  case Key::f3:
    return XK_F3;
  }
  return NoSymbol;
}

unsigned x_modifiers_of(std::uint16_t modifiers) {
  unsigned mask = 0;
  if (modifiers & modifier::shift) mask |= ShiftMask;
  if (modifiers & modifier::control) mask |= ControlMask;
  if (modifiers & modifier::alt) mask |= Mod1Mask;
  if (modifiers & modifier::super) mask |= Mod4Mask;
  return mask;
}

// The modifier bit Num Lock sits on; it varies between keyboard maps.
unsigned num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  for (int modifier_index = 0; modifier_index < 8 && num_lock != 0; ++modifier_index) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[modifier_index * map->max_keypermod + k] == num_lock)
        mask = 1u << modifier_index;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// Xlib reports protocol errors through one process-wide handler; a grab refused because another
// client holds the key comes back as BadAccess once the request has been processed (XSync).
std::atomic<int> trapped_error{Success};

int trap_error(Display*, XErrorEvent* event) {
  trapped_error = event->error_code;
  return 0;
}

bool key_is_down(Display* display, KeyCode keycode) {
  std::array<char, 32> keys{};
  XQueryKeymap(display, keys.data());
  return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

struct Grab {
  Shortcut shortcut;
  KeyCode keycode = 0;
  unsigned modifiers = 0;
  // Held keys repeat their KeyPress; only the first press of a hold counts.
  std::atomic<bool> down{false};
};

class X11Hotkey final : public HotkeyFacility {
public:
  X11Hotkey(HotkeyHandler handler, const char* display_name)
      : handler_(std::make_shared<HotkeyHandler>(std::move(handler))), display_(display_name) {}

  ~X11Hotkey() override {
    if (source_) g_source_remove(source_);
  }

  Outcome start() {
    if (!display_) return Error{"cannot open the X display for the hotkey"};
    display_name_ = DisplayString(display_.get());
    root_ = DefaultRootWindow(display_.get());
    ignored_locks_ = LockMask | num_lock_mask(display_.get());
    source_ =
        g_unix_fd_add(ConnectionNumber(display_.get()), G_IO_IN, &X11Hotkey::on_readable, this);
    return Done{};
  }

  Outcome register_shortcut(const Shortcut& shortcut) override {
    Display* display = display_.get();
    auto grab = std::make_shared<Grab>();
    grab->shortcut = shortcut;
    grab->keycode = XKeysymToKeycode(display, keysym_of(shortcut.key));
    grab->modifiers = x_modifiers_of(shortcut.modifiers);
    if (grab->keycode == 0) return Error{"the hotkey's key is not on this keyboard"};

    const int error = grab_with_locks(*grab, true);
    drain();
    if (error != Success) {
      grab_with_locks(*grab, false);
      drain();
      if (error == BadAccess)
        return Error{"the hotkey F3 is already registered by another program"};
      return Error{"the hotkey could not be registered (X error " + std::to_string(error) + ")"};
    }
    grabs_.push_back(std::move(grab));
    return Done{};
  }

private:
  // Grabs (or releases) the key under every combination of Caps Lock and Num Lock, so that a
  // lit lock key does not turn the key into a different shortcut. Returns the first X error.
  int grab_with_locks(const Grab& grab, bool take) {
    Display* display = display_.get();
    const unsigned num_lock = ignored_locks_ & ~static_cast<unsigned>(LockMask);
    const std::array<unsigned, 4> variants{0u, static_cast<unsigned>(LockMask), num_lock,
                                           LockMask | num_lock};
    trapped_error = Success;
    XErrorHandler previous = XSetErrorHandler(&trap_error);
    for (unsigned locks : variants) {
      if (take)
        XGrabKey(display, grab.keycode, grab.modifiers | locks, root_, True, GrabModeAsync,
                 GrabModeAsync);
      else
        XUngrabKey(display, grab.keycode, grab.modifiers | locks, root_);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    return trapped_error;
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    static_cast<X11Hotkey*>(data)->drain();
    return G_SOURCE_CONTINUE;
  }

  // Xlib may have read events into its queue during any call, so the queue is emptied after
  // each one rather than only when the socket becomes readable.
  void drain() {
    Display* display = display_.get();
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == KeyPress) on_key_press(event.xkey);
    }
  }

  void on_key_press(const XKeyEvent& key) {
    for (const auto& grab : grabs_) {
      if (key.keycode != grab->keycode) continue;
      if ((key.state & ~ignored_locks_) != grab->modifiers) continue;
      if (grab->down.exchange(true)) return; // auto-repeat of a held key
      (*handler_)({grab->shortcut, grab->shortcut.id(), KeyState::pressed});
      watch_release(grab);
      return;
    }
  }

  // One short-lived watcher per press, with its own connection: the first query is made at once,
  // so a tap shorter than the polling interval still ends in a release.
  void watch_release(const std::shared_ptr<Grab>& grab) {
    std::thread([this, grab, name = display_name_] {
      {
        DisplayConnection display(name.c_str());
        while (display && key_is_down(display.get(), grab->keycode))
          std::this_thread::sleep_for(std::chrono::milliseconds(release_poll_ms));
      }
      auto* release = new std::function<void()>([this, grab] { end_press(*grab); });
      g_idle_add_full(G_PRIORITY_DEFAULT, &X11Hotkey::run_once, release, &X11Hotkey::free_work);
    }).detach();
  }

  // On the main thread, once the watcher saw the key up. Auto-repeated presses sent before the
  // release may still wait in the queue; taking them in while the key still counts as down
  // keeps them from starting a press of their own.
  void end_press(Grab& grab) {
    XSync(display_.get(), False);
    drain();
    grab.down = false;
    (*handler_)({grab.shortcut, grab.shortcut.id(), KeyState::released});
  }

  static gboolean run_once(gpointer work) {
    (*static_cast<std::function<void()>*>(work))();
    return G_SOURCE_REMOVE;
  }
  static void free_work(gpointer work) { delete static_cast<std::function<void()>*>(work); }

  std::shared_ptr<HotkeyHandler> handler_;
  DisplayConnection display_;
  std::string display_name_;
  Window root_ = 0;
  unsigned ignored_locks_ = LockMask;
  guint source_ = 0;
  std::vector<std::shared_ptr<Grab>> grabs_;
};

} // namespace

Result<std::unique_ptr<HotkeyFacility>> create_x11_hotkey_facility(HotkeyHandler handler) {
  auto facility = std::make_unique<X11Hotkey>(std::move(handler), nullptr);
  if (Outcome started = facility->start(); !started.ok()) return started.error();
  return std::unique_ptr<HotkeyFacility>(std::move(facility));
}

} // namespace corvane::platform
