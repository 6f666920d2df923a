#pragma once
// Address and certificate checks of the WebView2 host, kept free of Windows types so that they
// run in the Linux unit tests too.
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform::win32 {

// The path of `uri` when it lies under `origin` ("corvane://localhost"), leading "/" included
// and query and fragment removed: "corvane://localhost/client.html?x#y" gives "/client.html".
// Anything else, "corvane://localhost.evil/" or "corvane://localhost" without a path among
// them, gives nothing.
std::optional<std::string> path_within_origin(std::string_view uri, std::string_view origin);

// The host name of an absolute URI in lower case, without user information, port or the
// brackets of an IPv6 literal: "wss://LocalHost:20014/" gives "localhost". Empty when the URI
// has no authority.
std::string host_of(std::string_view uri);

// Whether `pem` holds at least one well-formed certificate block.
bool holds_certificate(std::string_view pem);

// Whether the certificate `pem` (the first one in it) is one of the certificates in
// `trusted_pem`. The base64 bodies are compared, so line breaks and their style do not matter.
bool is_trusted_certificate(std::string_view pem, std::string_view trusted_pem);

} // namespace corvane::platform::win32
