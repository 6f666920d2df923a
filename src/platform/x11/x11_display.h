/*
 * The constructor opens the connection and the destructor closes it; when opening fails, the
 * pointer stays null and the bool conversion gives false.
 */
#pragma once
// Owns one connection to the X server.
#include <X11/Xlib.h>

#include <utility>

namespace corvane::platform::x11 {

class DisplayConnection {
public:
  // A null name makes Xlib read DISPLAY.
  explicit DisplayConnection(const char* name) : display_(XOpenDisplay(name)) {}
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;
  ~DisplayConnection() {
    if (display_) XCloseDisplay(display_);
  }

  Display* get() const { return display_; }
  explicit operator bool() const { return display_ != nullptr; }

private:
  Display* display_;
};

} // namespace corvane::platform::x11
