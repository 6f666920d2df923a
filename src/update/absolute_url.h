#pragma once
// Whether a manifest's "url" is an absolute address: a scheme, "://", an authority with a host
// (and a port of at most 65535), then an optional path, query and fragment, without blanks or
// control characters. Any scheme passes; the download decides what it can fetch. The same rule
// on every platform (it agrees with libcurl's parser on the cases in the unit tests).
#include <string_view>

namespace corvane::update {

bool is_absolute_url(std::string_view text);

} // namespace corvane::update
