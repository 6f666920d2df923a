// The updater's HTTPS GET on Linux, on libcurl.
#include "update/http_client.h"

#include <cctype>
#include <curl/curl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace corvane::update {
namespace {

// libcurl's global set-up must come before its other calls; the once flag runs it a single time
// even when clients are built on several threads.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// CURLOPT_CAINFO_BLOB replaces the default bundle, so the system's authorities are read and
// put in front of the extra one: the extra authority is added, never substituted.
std::string system_bundle_with(const std::string& extra_pem) {
  std::string bundle;
  // This handle sends nothing and only asks libcurl for the path of its default CA file. The
  // returned string belongs to libcurl and may be null.
  std::unique_ptr<CURL, EasyCleanup> probe(curl_easy_init());
  char* default_path = nullptr;
  if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &default_path) == CURLE_OK &&
      default_path) {
    std::ifstream file(default_path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    bundle = text.str();
  }
  // Each PEM block has to begin on a line of its own, so a missing final newline is added before
  // joining.
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  return bundle + extra_pem;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// libcurl hands over header lines with their CR LF. Left in place, it would make
// parse_content_length refuse "123\r\n", since characters remain after the digits.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// State that get shares with both callbacks through the user pointer. It lives on get's stack,
// which is long enough because curl_easy_perform returns only after the transfer ends.
struct Transfer {
  CURL* easy;
  const BodySink* sink;
  ResponseHead head;
  bool stopped = false;
};

// Called once per header line; a new status line (after a redirect or "100 Continue") starts
// a fresh head, so only the final answer's headers count.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer->head = {};
    auto first_space = line.find(' ');
    // The text after the second space is the reason: "HTTP/1.1 404 Not Found" gives "Not Found".
    // Without a second space it stays empty. The status number is not read here but taken from
    // libcurl.
    auto second_space =
        first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
    if (second_space != std::string_view::npos)
      transfer->head.reason = std::string(trim(line.substr(second_space + 1)));
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos &&
      equals_ignoring_case(line.substr(0, colon), "Content-Length"))
    transfer->head.content_length = parse_content_length(trim(line.substr(colon + 1)));
  // Returning less than the full byte count would make libcurl abort the transfer.
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // on_header leaves the status at zero, so it is filled in before the sink sees the head.
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &transfer->head.status);
  std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(data), size * count);
  if (!(*transfer->sink)(transfer->head, piece)) {
    transfer->stopped = true;
    // Makes curl_easy_perform fail; the flag set above lets get tell this stop from a broken
    // transfer.
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

} // namespace

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {
  ensure_curl();
  if (!options_.extra_ca_pem.empty()) trust_bundle_ = system_bundle_with(options_.extra_ca_pem);
}

Result<HttpResult> HttpClient::get(const HttpRequest& request, const BodySink& sink) const {
  const std::string& url = request.url;
  std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
  if (!easy) return fail("could not start an HTTP request");
  // libcurl keeps only the pointer to this list, so it must live until the transfer has ended.
  std::unique_ptr<curl_slist, ListCleanup> headers(
      curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  Transfer transfer{easy.get(), &sink, {}, false};
  char error_text[CURL_ERROR_SIZE] = "";
  const char* protocols = request.allow_plain_http ? "http,https" : "https";

  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirects follow the same list, so an https address cannot lead to plain http unless the
  // request allows it.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, options_.accept_invalid_certs ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, options_.accept_invalid_hostnames ? 0L : 2L);
  if (!trust_bundle_.empty()) {
    // CURL_BLOB_COPY has libcurl take its own copy, so the local blob may go out of scope before
    // the transfer starts.
    curl_blob blob{const_cast<char*>(trust_bundle_.data()), trust_bundle_.size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(options_.connect_time_limit.count()));
  // Below one byte per second for the whole stall limit counts as a stalled transfer.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_time_limit.count()));
  if (request.time_limit.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L); // curl runs on the update thread, not the main one
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  CURLcode code = curl_easy_perform(h);
  // Read again because on_body never runs for an answer without a body.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.head.status);
  // Tested before the code, which reports a write error after a wanted stop.
  if (transfer.stopped) return HttpResult{std::move(transfer.head), true};
  if (code != CURLE_OK) {
    // The buffer stays empty when libcurl has no detail to give, and the generic text for the code
    // is used.
    std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
    return fail("request to " + url + " failed: " + detail);
  }
  return HttpResult{std::move(transfer.head), false};
}

} // namespace corvane::update
