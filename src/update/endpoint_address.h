#pragma once
// Endpoint addresses may carry placeholders that the updater fills in before each check.
#include <string>
#include <string_view>

namespace corvane::update {

struct EndpointFacts {
  std::string_view current_version; // the running version
  std::string_view target;          // operating-system name, "windows"
  std::string_view arch;            // "x86_64"
  std::string_view bundle_type;     // installer kind, or "unknown"
};

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}", each also in
// its percent-encoded spelling ("%7B%7Btarget%7D%7D"), because a configured address may have
// been through a URL encoder. The version's control characters, "+" and non-ASCII bytes are
// percent-encoded so that build metadata survives in a query ("1.0.0+7" becomes "1.0.0%2B7").
std::string expand_endpoint(std::string_view address, const EndpointFacts& facts);

} // namespace corvane::update
