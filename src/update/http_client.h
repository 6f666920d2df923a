#pragma once
// HTTPS GET for the updater, on libcurl (Linux) or WinHTTP (Windows): certificate and host-name
// checks on (unless a "dangerous" setting says otherwise), an extra trusted authority for test
// builds (Linux only), and time limits so that a silent server cannot hold the update loop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"

namespace corvane::update {

struct HttpOptions {
  std::string user_agent;   // "name/version"
  std::string extra_ca_pem; // trusted in addition to the system's authorities
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  std::chrono::seconds connect_time_limit{30}; // TCP and TLS set-up
  std::chrono::seconds stall_time_limit{120};  // no bytes at all for this long
};

struct HttpRequest {
  std::string url;
  std::string accept;            // the Accept header
  bool allow_plain_http = false; // otherwise only https addresses (and redirects) are fetched
  // The whole request, from connecting to the last byte; zero sets none. Every client ends
  // the transfer with a failure when it runs out.
  std::chrono::milliseconds time_limit{0};
};

struct ResponseHead {
  long status = 0;
  std::string reason;                          // reason phrase of the status
  std::optional<std::uint64_t> content_length; // when announced as a plain decimal number
};

// Receives the body piece by piece once the head is known; returns false to stop the
// transfer (the result is then the head with `stopped` set).
using BodySink = std::function<bool(const ResponseHead& head, std::span<const std::uint8_t> piece)>;

struct HttpResult {
  ResponseHead head;
  bool stopped = false; // the sink asked to stop
};

class HttpClient {
public:
  explicit HttpClient(HttpOptions options);

  // Fails only when no complete answer arrived (connection, TLS, time limit, broken transfer).
  // Statuses are for the caller to judge; the sink sees the body of every status.
  Result<HttpResult> get(const HttpRequest& request, const BodySink& sink) const;

private:
  HttpOptions options_;
  std::string trust_bundle_; // system authorities followed by the extra one; empty: defaults
};

// "+123" and "123" give 123; anything else (blank, sign "-", junk, overflow) gives nothing.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The standard reason phrase of a status ("404" -> "Not Found"), or the server's own words
// when the status is not a standard one.
std::string reason_phrase(long status, std::string_view server_reason);

} // namespace corvane::update
