#pragma once
// The environment options that CreateCoreWebView2EnvironmentWithOptions reads. The SDK's
// header declares the interfaces only (its WebView2EnvironmentOptions.h with the stock classes
// needs WRL and is not in the SDK copy we build with), so the host implements the two it uses:
// the browser arguments with the compatible runtime version, and the custom scheme list.
#include <string>
#include <vector>

#include "WebView2.h"
#include "platform/win32/com_ptr.h"

namespace corvane::platform::win32 {

// The runtime version that matches SDK 1.0.2903.40, which the host is built against; what the
// stock options class reports by default.
inline constexpr wchar_t target_runtime_version[] = L"131.0.2903.40";

struct SchemeRegistrationSettings {
  std::wstring scheme;
  // Pages under the scheme count as a secure context (microphone, wake lock, secure sockets).
  bool treat_as_secure = true;
  // URIs take the "scheme://host/path" form, so the pages have an origin of their own.
  bool has_authority_component = true;
  // Origins whose requests (those with an Origin header) may reach the scheme.
  std::vector<std::wstring> allowed_origins;
};

ComPtr<ICoreWebView2CustomSchemeRegistration>
make_scheme_registration(SchemeRegistrationSettings settings);

struct EnvironmentSettings {
  std::wstring additional_browser_arguments;
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes;
};

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(EnvironmentSettings settings);

} // namespace corvane::platform::win32
