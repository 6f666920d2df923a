// Cross-built for Windows (scripts/cross-win32-webview2.sh) and run under Wine, where no
// WebView2 runtime exists. Runs what of the WebView2 host works without one: the environment
// options as the runtime reads them, the handler objects, the window icon decoded from the
// service logo, and the start-up failure for a missing runtime with the fatal path, whose
// message box stays away while standard error is captured. Prints one line per check; exit
// status 0 when everything behaved.
//
// Usage: webview2_host_probe.exe <service logo image>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/fatal_notice.h"
#include "platform/host.h"
#include "platform/win32/com_callback.h"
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

void check_window_icon(const char* logo_path) {
  std::ifstream file(logo_path, std::ios::binary);
  const std::string logo((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  check(!logo.empty(), std::string("read ") + logo_path);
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

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: webview2_host_probe.exe <service logo image>\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  check_environment_options();
  check_callback_objects();
  check_window_icon(argv[1]);
  check_missing_runtime();
  std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks FAILED");
  return failures == 0 ? 0 : 1;
}
