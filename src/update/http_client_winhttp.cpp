// The updater's HTTPS GET on Windows, on WinHTTP: the system's certificate store and the
// system's proxy settings (dispatch centres reach the internet through them), with the same
// time limits, https-only rule, headers and results as the libcurl client on Linux.
#include <windows.h>
// winhttp.h needs the definitions of windows.h first.
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/win32/wide_text.h"
#include "update/http_client.h"

namespace corvane::update {
using platform::win32::narrow;
using platform::win32::widen;

namespace {

using Clock = std::chrono::steady_clock;

struct HandleCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The system's words for a WinHTTP or Windows error, followed by its number.
std::string describe(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE;
  const DWORD length = FormatMessageW(flags, GetModuleHandleW(L"winhttp.dll"), code, 0,
                                      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words = length ? narrow(std::wstring_view(text, length)) : "";
  if (text) LocalFree(text);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.' ||
                            words.back() == ' '))
    words.pop_back();
  if (code == ERROR_WINHTTP_TIMEOUT) words = "the time limit ran out";
  if (code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
    words = words.empty() ? "the server's certificate is not trusted" : words;
  return (words.empty() ? "error" : words) + " (" + std::to_string(code) + ")";
}

// One time limit in milliseconds for WinHTTP: the per-step limit, cut to what is left of the
// whole request's deadline when there is one.
int step_limit_ms(std::chrono::seconds step, std::optional<Clock::time_point> deadline) {
  auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(step);
  if (deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    limit = std::min(limit, std::max(left, std::chrono::milliseconds(1)));
  }
  return static_cast<int>(std::min<long long>(limit.count(), 0x7fffffff));
}

// The session, with the system's proxy settings: the automatic kind (Windows 8.1 and later)
// follows the user's configuration and proxy scripts; older systems take WinHTTP's default.
Handle open_session(const std::string& user_agent) {
  const std::wstring agent = widen(user_agent);
  HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session)
    session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  return Handle(session);
}

std::optional<std::wstring> query_text(HINTERNET request, DWORD what) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  text.resize(bytes / sizeof(wchar_t));
  return text;
}

} // namespace

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {}

Result<HttpResult> HttpClient::get(const HttpRequest& request, const BodySink& sink) const {
  const std::string& url = request.url;
  auto failed = [&url](const std::string& detail) {
    return fail("request to " + url + " failed: " + detail);
  };
  auto failed_with = [&failed](DWORD code) { return failed(describe(code)); };
  // Only the system's authorities are trusted here: a test authority is added to the system's
  // store instead (as the Wine tests do).
  if (!options_.extra_ca_pem.empty())
    return failed("an extra certificate authority is not supported on Windows");

  const std::optional<Clock::time_point> deadline =
      request.time_limit.count() > 0 ? std::optional(Clock::now() + request.time_limit)
                                     : std::nullopt;

  std::wstring wide_url = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  parts.dwSchemeLength = DWORD(-1);
  if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) return failed("not a valid address");
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  if (!secure && !(request.allow_plain_http && parts.nScheme == INTERNET_SCHEME_HTTP))
    return failed(request.allow_plain_http ? "only http and https addresses are fetched"
                                           : "only https addresses are fetched");
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  Handle session = open_session(options_.user_agent);
  if (!session) return failed_with(GetLastError());
  const int connect_ms = step_limit_ms(options_.connect_time_limit, deadline);
  const int stall_ms = step_limit_ms(options_.stall_time_limit, deadline);
  WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, stall_ms, stall_ms);

  Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return failed_with(GetLastError());
  Handle handle(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   secure ? WINHTTP_FLAG_SECURE : 0));
  if (!handle) return failed_with(GetLastError());
  HINTERNET h = handle.get();

  // Redirects are followed (up to WinHTTP's ten), never from https to plain http unless plain
  // http is allowed.
  DWORD redirects = request.allow_plain_http
                        ? WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS
                        : WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(h, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  DWORD relaxed = 0;
  if (options_.accept_invalid_certs)
    relaxed |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
               SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
  if (options_.accept_invalid_hostnames) relaxed |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  if (relaxed && secure &&
      !WinHttpSetOption(h, WINHTTP_OPTION_SECURITY_FLAGS, &relaxed, sizeof relaxed))
    return failed_with(GetLastError());

  const std::wstring accept = L"Accept: " + widen(request.accept);
  if (!WinHttpSendRequest(h, accept.c_str(), DWORD(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(h, nullptr))
    return failed_with(GetLastError());

  ResponseHead head;
  DWORD status = 0, status_size = sizeof status;
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                           WINHTTP_NO_HEADER_INDEX))
    return failed_with(GetLastError());
  head.status = static_cast<long>(status);
  if (auto reason = query_text(h, WINHTTP_QUERY_STATUS_TEXT)) head.reason = narrow(*reason);
  if (auto length = query_text(h, WINHTTP_QUERY_CONTENT_LENGTH))
    head.content_length = parse_content_length(narrow(*length));

  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    // Each read may wait the stall limit, but never past the whole request's deadline.
    int read_ms = step_limit_ms(options_.stall_time_limit, deadline);
    WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &read_ms, sizeof read_ms);
    if (deadline && Clock::now() >= *deadline) return failed_with(ERROR_WINHTTP_TIMEOUT);
    DWORD received = 0;
    if (!WinHttpReadData(h, buffer.data(), static_cast<DWORD>(buffer.size()), &received))
      return failed_with(GetLastError());
    if (received == 0) break;
    if (!sink(head, std::span<const std::uint8_t>(buffer.data(), received)))
      return HttpResult{std::move(head), true};
  }
  return HttpResult{std::move(head), false};
}

} // namespace corvane::update
