// The hotkey facility on Windows: RegisterHotKey with MOD_NOREPEAT on a hidden message-only
// window, so one physical press gives one WM_HOTKEY; a watcher thread per press polls
// GetAsyncKeyState for the release, because Windows reports no release of a hotkey.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/hotkey.h"

namespace corvane::platform {

namespace {

constexpr wchar_t window_class_name[] = L"CorvaneHotkeyWindow";

UINT virtual_key_of(Key key) {
  switch (key) {
  case Key::f3:
    return VK_F3;
  }
  return 0;
}

UINT win32_modifiers_of(std::uint16_t modifiers) {
  UINT flags = MOD_NOREPEAT; // holding the key sends no further WM_HOTKEY
  if (modifiers & modifier::shift) flags |= MOD_SHIFT;
  if (modifiers & modifier::control) flags |= MOD_CONTROL;
  if (modifiers & modifier::alt) flags |= MOD_ALT;
  if (modifiers & modifier::super) flags |= MOD_WIN;
  return flags;
}

std::string system_message(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message(text ? text : "", length);
  if (text) LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message;
}

class Win32Hotkey final : public HotkeyFacility {
public:
  explicit Win32Hotkey(HotkeyHandler handler)
      : handler_(std::make_shared<HotkeyHandler>(std::move(handler))) {}

  ~Win32Hotkey() override {
    if (!window_) return;
    for (const auto& [id, shortcut] : shortcuts_)
      UnregisterHotKey(window_, id);
    DestroyWindow(window_);
  }

  Outcome start() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &Win32Hotkey::window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = window_class_name;
    // A second facility in the same process finds the class registered already.
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return failure("cannot register the hotkey window class");
    window_ = CreateWindowExW(0, window_class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              instance, this);
    if (!window_) return failure("cannot create the hotkey window");
    return Done{};
  }

  Outcome register_shortcut(const Shortcut& shortcut) override {
    // Application hotkey ids must lie in 0x0000..0xBFFF; ours count up from 1.
    const int id = next_id_++;
    if (!RegisterHotKey(window_, id, win32_modifiers_of(shortcut.modifiers),
                        virtual_key_of(shortcut.key)))
      return failure("the hotkey F3 could not be registered"); // 1409: taken by another program
    shortcuts_[id] = shortcut;
    return Done{};
  }

private:
  static Error failure(const char* what) {
    const DWORD code = GetLastError();
    return Error{std::string(what) + " (error " + std::to_string(code) + ": " +
                 system_message(code) + ")"};
  }

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_HOTKEY) {
      auto* self = reinterpret_cast<Win32Hotkey*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (self) self->on_hotkey(static_cast<int>(wparam));
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  void on_hotkey(int id) {
    const auto found = shortcuts_.find(id);
    if (found == shortcuts_.end()) return;
    const Shortcut shortcut = found->second;
    (*handler_)({shortcut, shortcut.id(), KeyState::pressed});
    watch_release(shortcut);
  }

  // The first query is made at once: a tap shorter than the interval is still seen to end.
  // GetAsyncKeyState is non-zero while the key is down or when it was pressed since the last
  // query, so a quick second press keeps this watcher going.
  void watch_release(Shortcut shortcut) {
    std::thread([shortcut, handler = handler_] {
      const int key = static_cast<int>(virtual_key_of(shortcut.key));
      while (GetAsyncKeyState(key) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(release_poll_ms));
      (*handler)({shortcut, shortcut.id(), KeyState::released});
    }).detach();
  }

  std::shared_ptr<HotkeyHandler> handler_;
  HWND window_ = nullptr;
  int next_id_ = 1;
  std::map<int, Shortcut> shortcuts_;
};

} // namespace

// RegisterHotKey works whichever window has the focus: there is nothing to tell the dispatcher.
Result<std::unique_ptr<HotkeyFacility>> create_hotkey_facility(HotkeyHandler handler,
                                                               HotkeyNoticeHandler /*notices*/) {
  auto facility = std::make_unique<Win32Hotkey>(std::move(handler));
  if (Outcome started = facility->start(); !started.ok()) return started.error();
  return std::unique_ptr<HotkeyFacility>(std::move(facility));
}

} // namespace corvane::platform
