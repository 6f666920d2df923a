/*
 * Creates the main window and turns its messages into the owner's callbacks. `create` passes the
 * object to CreateWindowExW, `window_procedure` ties it to the handle on WM_NCCREATE, and later
 * messages go to `on_message`. Sizes are kept in logical pixels and pass through `outer_size`,
 * which needs a live window to read its DPI and styles. `window_` is set during creation and
 * cleared on WM_DESTROY, so it tells whether the window still exists. The version macro has to be
 * settled before windows.h is first included.
 */
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0A00
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00 // GetDpiForWindow, AdjustWindowRectExForDpi: Windows 10 1607
#endif
#include "platform/win32/main_window.h"

#include <string>

#include "platform/win32/wide_text.h"

namespace corvane::platform::win32 {

namespace {

constexpr wchar_t window_class_name[] = L"CorvaneMainWindow";
constexpr int icon_size = 32; // [pixels] of the window icon

// Call it directly after the failing function: another Windows call in between may overwrite the
// last error.
Error system_failure(const char* what) {
  return Error{std::string(what) + " (" + describe_hresult(HRESULT_FROM_WIN32(GetLastError())) +
               ")"};
}

// 800 logical pixels at 144 DPI give 800 * 144 / 96 = 1200; MulDiv rounds to the nearest integer.
int scaled(int logical, UINT dpi) {
  return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

} // namespace

Result<std::unique_ptr<MainWindow>> MainWindow::create(const WindowSpec& window_spec,
                                                       std::string_view icon_image,
                                                       MainWindowEvents events) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &MainWindow::window_procedure;
  window_class.hInstance = instance;
  // IDC_ARROW is an integer resource id in a pointer, of the narrow type without UNICODE.
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // A system colour index plus one stands for a brush here; the offset keeps index 0 apart from a
  // null brush.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = window_class_name;
  // A second window in the same process (test programs) finds the class registered already.
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return system_failure("cannot register the main window class");

  // The object exists before its window because messages reach it while CreateWindowExW is still
  // running. The callbacks are in place too, so they can be called before `create` returns.
  std::unique_ptr<MainWindow> self(
      new MainWindow(window_spec.min_width, window_spec.min_height, std::move(events)));
  DWORD style = WS_OVERLAPPEDWINDOW;
  // The title bar, the system menu and the minimise box remain.
  if (!window_spec.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  const std::wstring title = widen(window_spec.title);
  // The system places the window; its size follows once the window knows its monitor's scale.
  if (!CreateWindowExW(0, window_class_name, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                       window_spec.width, window_spec.height, nullptr, nullptr, instance,
                       self.get()))
    return system_failure("cannot create the main window");
  const SIZE outer = self->outer_size(window_spec.width, window_spec.height);
  // The zero position is ignored because of SWP_NOMOVE, which keeps the place the system chose.
  SetWindowPos(self->window_, nullptr, 0, 0, outer.cx, outer.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

  self->icon_ = make_window_icon(icon_image, icon_size);
  if (self->icon_.get()) {
    const auto icon = reinterpret_cast<LPARAM>(self->icon_.get());
    // WM_SETICON does not hand over ownership: `icon_` has to keep the icon alive as long as the
    // window uses it.
    SendMessageW(self->window_, WM_SETICON, ICON_BIG, icon);
    SendMessageW(self->window_, WM_SETICON, ICON_SMALL, icon);
  }
  return self;
}

MainWindow::~MainWindow() {
  if (!window_) return;
  // Closing from here is the owner's doing, not the user's: no event.
  events_ = {};
  // Sends WM_DESTROY before it returns, so `on_message` still runs on this object, now with empty
  // callbacks.
  DestroyWindow(window_);
}

RECT MainWindow::client_area() const {
  RECT client{};
  // After closing, the result is an empty rectangle.
  if (window_) GetClientRect(window_, &client);
  return client;
}

void MainWindow::show() {
  ShowWindow(window_, SW_SHOWDEFAULT);
  // Paints at once instead of when the queue runs empty.
  UpdateWindow(window_);
  SetForegroundWindow(window_);
}

void MainWindow::set_always_on_top(bool on_top) {
  if (window_)
    SetWindowPos(window_, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// The outer size of a window whose client area is `width` by `height` logical pixels.
SIZE MainWindow::outer_size(int width, int height) const {
  UINT dpi = GetDpiForWindow(window_);
  // GetDpiForWindow returns 0 for an invalid handle; the size is then taken as unscaled.
  if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
  RECT frame{0, 0, scaled(width, dpi), scaled(height, dpi)};
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE)), dpi);
  // The adjustment grows the rectangle outwards from the client area, so left and top usually
  // become negative and right and bottom alone would fall short.
  return {frame.right - frame.left, frame.bottom - frame.top};
}

LRESULT MainWindow::on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
  case WM_GETMINMAXINFO: {
    auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
    // Worked out at each request, so the minimum follows the window to a monitor with another
    // scale.
    const SIZE minimum = outer_size(min_width_, min_height_);
    limits->ptMinTrackSize = {minimum.cx, minimum.cy};
    return 0;
  }
  case WM_DPICHANGED: {
    const auto* suggested = reinterpret_cast<const RECT*>(lparam);
    // The suggested rectangle suits the new DPI. A change of size here also brings WM_SIZE, and
    // with it `resized`.
    SetWindowPos(window, nullptr, suggested->left, suggested->top,
                 suggested->right - suggested->left, suggested->bottom - suggested->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
  }
  case WM_SIZE:
    if (wparam != SIZE_MINIMIZED && events_.resized) events_.resized();
    return 0;
  case WM_MOVE:
    if (events_.moved) events_.moved();
    return 0;
  case WM_SETFOCUS:
    if (events_.focused) events_.focused();
    return 0;
  case WM_DESTROY:
    // Cleared before the callback, which therefore sees a null `handle()`, and so that the
    // destructor does not destroy the window again. The callback must not delete this object:
    // WM_NCDESTROY still follows through the stored pointer.
    window_ = nullptr;
    if (events_.destroyed) events_.destroyed();
    return 0;
  }
  // WM_CLOSE ends up here; the default destroys the window, which leads to WM_DESTROY above.
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK MainWindow::window_procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    // Set here and not from CreateWindowExW's result, because `outer_size` may be needed during
    // creation.
    self->window_ = window;
  }
  // Messages before WM_NCCREATE (the first WM_GETMINMAXINFO) take the default.
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  return self->on_message(window, message, wparam, lparam);
}

} // namespace corvane::platform::win32
