// Cross-built with the Windows program (scripts/build-windows.sh) and run under Wine, where no
// WebView2 runtime exists. Runs what of the WebView2 host works without one: the main thread's
// loop with work posted from other threads, the main window from the window table, the
// environment options as the runtime reads them, the handler objects, the window icon decoded
// from the service logo, and the start-up failure for a missing runtime with the fatal path,
// whose message box stays away while standard error is captured. Prints one line per check;
// exit status 0 when everything behaved.
//
// Usage: webview2_host_probe.exe <service logo image>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/fatal_notice.h"
#include "platform/host.h"
#include "platform/installer_launcher.h"
#include "platform/site_management.h"
#include "platform/win32/com_callback.h"
#include "platform/win32/main_thread.h"
#include "platform/win32/main_window.h"
#include "platform/win32/webview2_environment_options.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/window_icon.h"

using namespace corvane::platform;
using namespace corvane::platform::win32;

namespace {

int failures = 0;

void check(bool passed, const std::string& what) {
  std::printf("%s: %s\n", passed ? "ok" : "FAILED", what.c_str());
  if (!passed) ++failures;
}

std::string read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Work posted from other threads runs on the main thread, in each thread's order; a wait ends
// when its flag is set or its time is up; delayed work waits for its time; quit ends the loop
// with its status.
void check_main_thread() {
  MainThread loop;
  check(loop.start().ok(), "main thread loop starts");
  const DWORD main_id = GetCurrentThreadId();
  constexpr int per_thread = 500;
  std::vector<int> seen_a, seen_b;
  bool all_on_main = true;
  std::vector<std::thread> posters;
  for (std::vector<int>* seen : {&seen_a, &seen_b})
    posters.emplace_back([&loop, seen, &all_on_main, main_id] {
      for (int i = 0; i < per_thread; ++i)
        loop.post([seen, i, &all_on_main, main_id] {
          all_on_main = all_on_main && GetCurrentThreadId() == main_id;
          seen->push_back(i);
        });
    });
  for (auto& poster : posters)
    poster.join();

  bool flag = false;
  loop.post([&flag] { flag = true; });
  check(loop.wait_for(flag, std::chrono::seconds(5)) == MainThread::WaitEnd::done,
        "a wait ends when a handler sets its flag");
  bool never = false;
  const auto started = std::chrono::steady_clock::now();
  check(loop.wait_for(never, std::chrono::milliseconds(300)) == MainThread::WaitEnd::timed_out &&
            std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(300),
        "a wait gives up when its time is up");
  std::vector<int> expected(per_thread);
  for (int i = 0; i < per_thread; ++i)
    expected[i] = i;
  check(all_on_main && seen_a == expected && seen_b == expected,
        "posted work ran on the main thread, in order");

  // Delayed work (the unresponsive page's grace period) runs once its time has come, in the
  // order of its times; a pause runs posted work and ends on time.
  std::vector<int> delayed;
  const auto posted_at = std::chrono::steady_clock::now();
  loop.post_after(std::chrono::milliseconds(400), [&delayed] { delayed.push_back(2); });
  loop.post_after(std::chrono::milliseconds(200), [&delayed] { delayed.push_back(1); });
  bool posted_ran = false;
  loop.post([&posted_ran] { posted_ran = true; });
  check(loop.pause(std::chrono::milliseconds(100)) == MainThread::WaitEnd::done && posted_ran &&
            delayed.empty(),
        "a pause runs posted work, and delayed work waits for its time");
  bool both = false;
  loop.post_after(std::chrono::milliseconds(450), [&both] { both = true; });
  (void)loop.wait_for(both, std::chrono::seconds(5));
  check(delayed == std::vector<int>{1, 2} &&
            std::chrono::steady_clock::now() - posted_at >= std::chrono::milliseconds(400),
        "delayed work runs after its delay, in the order of its times");

  loop.post([&loop] { loop.quit(3); });
  loop.post([&loop] { loop.quit(4); }); // only the first quit counts
  check(loop.run() == 3, "quit ends the loop with its status");

  // A quit while start-up waits for the runtime (the window closed) ends the wait, then the loop.
  MainThread second;
  (void)second.start();
  second.post([&second] { second.quit(5); });
  bool never_set = false;
  const bool wait_ended =
      second.wait_for(never_set, std::chrono::seconds(5)) == MainThread::WaitEnd::quit;
  MSG message;
  bool put_back = false;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    put_back = put_back || (message.message == WM_QUIT && message.wParam == 5);
  check(wait_ended && put_back && second.run() == 5,
        "a quit during a wait ends the wait and is put back for the loop");
}

// The window from the window table, at 96 dpi under Wine.
void check_main_window(const std::string& logo) {
  const corvane::WindowSpec window_spec{.label = "main",
                                        .start_page = "index.html",
                                        .title = "MCPTT Corvane",
                                        .width = 640,
                                        .height = 820,
                                        .min_width = 520,
                                        .min_height = 600,
                                        .resizable = true,
                                        .zoom_hotkeys = false};
  int resized = 0, destroyed = 0;
  MainWindowEvents events;
  events.resized = [&resized] { ++resized; };
  events.destroyed = [&destroyed] { ++destroyed; };
  auto made = MainWindow::create(window_spec, logo, std::move(events));
  check(made.ok(), "main window created");
  if (!made.ok()) return;
  MainWindow& window = *made.value();
  HWND handle = window.handle();
  window.show();
  const RECT client = window.client_area();
  check(client.right - client.left == 640 && client.bottom - client.top == 820,
        "client area 640x820 (" + std::to_string(client.right - client.left) + "x" +
            std::to_string(client.bottom - client.top) + ")");
  check(resized > 0, "resizing is reported");

  MINMAXINFO limits{};
  SendMessageW(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  RECT minimum{0, 0, 520, 600};
  AdjustWindowRectEx(&minimum, static_cast<DWORD>(GetWindowLongPtrW(handle, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(handle, GWL_EXSTYLE)));
  check(limits.ptMinTrackSize.x == minimum.right - minimum.left &&
            limits.ptMinTrackSize.y == minimum.bottom - minimum.top,
        "minimum size keeps a client area of 520x600");

  wchar_t title[64] = {};
  GetWindowTextW(handle, title, 64);
  check(std::wstring(title) == L"MCPTT Corvane", "title");
  const LONG_PTR style = GetWindowLongPtrW(handle, GWL_STYLE);
  check((style & WS_THICKFRAME) && (style & WS_MAXIMIZEBOX) && (style & WS_MINIMIZEBOX) &&
            (style & WS_CAPTION) && IsWindowVisible(handle),
        "visible, resizable, maximizable, minimizable, with a title bar");
  check(SendMessageW(handle, WM_GETICON, ICON_BIG, 0) != 0 &&
            SendMessageW(handle, WM_GETICON, ICON_SMALL, 0) != 0,
        "window icon set");

  const auto topmost = [handle] {
    return (GetWindowLongPtrW(handle, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  };
  check(!topmost(), "not on top at start");
  window.set_always_on_top(true);
  check(topmost(), "always on top on");
  window.set_always_on_top(false);
  check(!topmost(), "always on top off");

  DestroyWindow(handle); // as closing it does
  check(destroyed == 1 && !window.handle(), "closing is reported and the handle dropped");

  auto fixed_window = window_spec;
  fixed_window.resizable = false;
  auto fixed = MainWindow::create(fixed_window, "", {});
  check(fixed.ok() && !(GetWindowLongPtrW(fixed.value()->handle(), GWL_STYLE) & WS_THICKFRAME) &&
            !SendMessageW(fixed.value()->handle(), WM_GETICON, ICON_BIG, 0),
        "a fixed-size window without an icon");
}

// The options as the runtime reads them: every string a fresh CoTaskMemAlloc copy, every scheme
// registration with a reference of its own, the unimplemented option interfaces refused.
void check_environment_options() {
  auto options = make_environment_options(
      {.additional_browser_arguments = L"--autoplay-policy=no-user-gesture-required",
       .schemes = {make_scheme_registration(
           {.scheme = L"corvane", .allowed_origins = {L"corvane://localhost"}})}});
  LPWSTR arguments = nullptr;
  options->get_AdditionalBrowserArguments(&arguments);
  check(arguments && std::wstring(arguments) == L"--autoplay-policy=no-user-gesture-required",
        "browser arguments");
  CoTaskMemFree(arguments);
  LPWSTR version = nullptr;
  options->get_TargetCompatibleBrowserVersion(&version);
  check(version && std::wstring(version) == target_runtime_version, "target runtime version");
  CoTaskMemFree(version);

  auto schemes =
      options.query<ICoreWebView2EnvironmentOptions4>(IID_ICoreWebView2EnvironmentOptions4);
  check(bool(schemes), "options answer for the scheme interface");
  check(!options.query<ICoreWebView2EnvironmentOptions2>(IID_ICoreWebView2EnvironmentOptions2),
        "options refuse an interface they lack");
  if (!schemes) return;
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** list = nullptr;
  schemes->GetCustomSchemeRegistrations(&count, &list);
  check(count == 1 && list && list[0], "one scheme registration");
  if (count != 1 || !list) return;
  LPWSTR name = nullptr;
  list[0]->get_SchemeName(&name);
  check(name && std::wstring(name) == L"corvane", "scheme name");
  CoTaskMemFree(name);
  BOOL secure = FALSE, authority = FALSE;
  list[0]->get_TreatAsSecure(&secure);
  list[0]->get_HasAuthorityComponent(&authority);
  check(secure && authority, "scheme secure, with an authority");
  UINT32 origin_count = 0;
  LPWSTR* origins = nullptr;
  list[0]->GetAllowedOrigins(&origin_count, &origins);
  check(origin_count == 1 && std::wstring(origins[0]) == L"corvane://localhost", "allowed origin");
  for (UINT32 i = 0; i < origin_count; ++i)
    CoTaskMemFree(origins[i]);
  CoTaskMemFree(origins);
  // The registration's own reference plus the one handed out: releasing ours leaves one.
  check(list[0]->Release() == 1, "registration handed out with a reference of its own");
  CoTaskMemFree(list);
}

void check_callback_objects() {
  int calls = 0;
  auto handler = make_callback<ICoreWebView2ExecuteScriptCompletedHandler,
                               IID_ICoreWebView2ExecuteScriptCompletedHandler>(
      [&calls](HRESULT, LPCWSTR result) -> HRESULT {
        ++calls;
        if (result) throw std::runtime_error("a failing handler");
        return S_OK;
      });
  check(handler->Invoke(S_OK, nullptr) == S_OK && calls == 1, "handler runs its function");
  check(handler->Invoke(S_OK, L"x") == E_FAIL, "an exception stays inside the handler");
  IUnknown* unknown = nullptr;
  check(handler->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)) == S_OK,
        "handler answers for IUnknown");
  if (unknown) unknown->Release();
  void* other = nullptr;
  check(handler->QueryInterface(IID_ICoreWebView2WebMessageReceivedEventHandler, &other) ==
                E_NOINTERFACE &&
            !other,
        "handler refuses other interfaces");
}

void check_window_icon(const std::string& logo) {
  const OwnedIcon icon = make_window_icon(logo, 32);
  ICONINFO info{};
  BITMAP bitmap{};
  const bool made = icon.get() && GetIconInfo(icon.get(), &info) &&
                    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) == sizeof bitmap;
  check(made && bitmap.bmWidth == 32 && bitmap.bmHeight == 32 && bitmap.bmBitsPixel == 32,
        "window icon 32x32 RGBA from the logo");
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  check(!make_window_icon("not an image", 32).get(), "unreadable icon data gives no icon");
}

// What the program's start-up does when the host cannot be built.
void check_missing_runtime() {
  HostOptions options;
  options.identifier = "com.tarnwell.corvane";
  options.content = [](std::string_view) { return ContentResponse{}; };
  auto host = create_host(std::move(options));
  check(!host.ok(), "the host is not built without a runtime");
  if (host.ok()) return;
  const std::string& message = host.error().message;
  check(message.find("WebView2 Runtime is not installed") != std::string::npos &&
            message.find("0x80070002") != std::string::npos &&
            message.find("https://developer.microsoft.com/microsoft-edge/webview2/") !=
                std::string::npos,
        "the error names the runtime and where to get it");
  const std::string text = "error while running MCPTT Corvane: " + message;
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  // Would wait for a click if standard error were not captured: the probe then hangs.
  show_fatal_error("MCPTT Corvane", text);
  check(true, "no message box while standard error is captured");
}

} // namespace

// The installer's machine record as the program reads it: the site manages updates only for
// the all-users install that /MANAGED recorded, here this probe's own folder. Whatever record
// was there before is put back.
void check_site_managed_updates() {
  const wchar_t* key = L"Software\\tarnwell\\MCPTT Corvane";
  const std::wstring own = current_executable_path().value().parent_path().wstring();
  const auto record = [&](const std::wstring& folder, DWORD managed) {
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, L"InstallDir", REG_SZ, folder.c_str(),
                    static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, L"ManagedUpdates", REG_DWORD, &managed,
                    sizeof managed);
  };
  wchar_t before_folder[1024] = L"";
  DWORD folder_bytes = sizeof before_folder;
  DWORD before_managed = 0;
  DWORD managed_bytes = sizeof before_managed;
  const bool had_folder = RegGetValueW(HKEY_LOCAL_MACHINE, key, L"InstallDir", RRF_RT_REG_SZ,
                                       nullptr, before_folder, &folder_bytes) == ERROR_SUCCESS;
  const bool had_managed =
      RegGetValueW(HKEY_LOCAL_MACHINE, key, L"ManagedUpdates", RRF_RT_REG_DWORD, nullptr,
                   &before_managed, &managed_bytes) == ERROR_SUCCESS;

  record(own, 1);
  check(updates_managed_by_site(), "the managed all-users install leaves updates to the site");
  record(own, 0);
  check(!updates_managed_by_site(), "an all-users install without the option updates itself");
  record(L"C:\\Program Files\\MCPTT Corvane Elsewhere", 1);
  check(!updates_managed_by_site(), "another folder's record does not apply");

  if (had_folder)
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, L"InstallDir", REG_SZ, before_folder, folder_bytes);
  else
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key, L"InstallDir");
  if (had_managed)
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, L"ManagedUpdates", REG_DWORD, &before_managed,
                    sizeof before_managed);
  else
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key, L"ManagedUpdates");
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: webview2_host_probe.exe <service logo image>\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::string logo = read_file(argv[1]);
  check(!logo.empty(), std::string("read ") + argv[1]);
  check_main_thread();
  check_main_window(logo);
  check_environment_options();
  check_callback_objects();
  check_window_icon(logo);
  check_missing_runtime();
  check_site_managed_updates();
  std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks FAILED");
  return failures == 0 ? 0 : 1;
}
