#pragma once
// The main window, as the window table describes it: title, client size and minimum size in
// logical pixels scaled by the monitor's DPI, resizable or not, placed by the system, with the
// window icon. It tells its owner what happens to it; the web view inside is the owner's.
#include <windows.h>

#include <functional>
#include <memory>
#include <string_view>

#include "app/config.h"
#include "common/result.h"
#include "platform/win32/window_icon.h"

namespace corvane::platform::win32 {

struct MainWindowEvents {
  std::function<void()> resized;   // the client area changed size (not when minimised)
  std::function<void()> moved;     // the window moved on the screen
  std::function<void()> focused;   // the window took the keyboard focus
  std::function<void()> destroyed; // closed: the handle is gone
};

class MainWindow {
public:
  // Creates the window hidden; `show` shows it. `icon_image` is encoded image data (the service
  // logo); an unreadable one leaves the window without an icon.
  static Result<std::unique_ptr<MainWindow>>
  create(const WindowSpec& window_spec, std::string_view icon_image, MainWindowEvents events);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow();

  // Null once the window has been closed.
  HWND handle() const { return window_; }
  RECT client_area() const;

  // Shows the window as the starting program was asked to (normally as it is) and gives it the
  // focus.
  void show();
  // Keeps the window above all others that are not themselves on top, or ends that.
  void set_always_on_top(bool on_top);

private:
  MainWindow(int min_width, int min_height, MainWindowEvents events)
      : min_width_(min_width), min_height_(min_height), events_(std::move(events)) {}

  SIZE outer_size(int width, int height) const;
  LRESULT on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  int min_width_, min_height_; // [logical pixels] of the client area
  MainWindowEvents events_;
  HWND window_ = nullptr;
  OwnedIcon icon_;
};

} // namespace corvane::platform::win32
