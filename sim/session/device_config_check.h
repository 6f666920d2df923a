#pragma once
// The strict server's check of a console's "DEVICE_CONFIG": every member present, in order,
// with its JSON type and value as the protocol fixes them. The simulator refuses anything
// else with a "Reason" that names the fault, so a console under test learns exactly what it
// got wrong.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace corvane::sim {

// None when the message conforms; else the reason, e.g.
// `member "AppName" must be the string "ApiClientWEB"`.
std::optional<std::string> check_device_config(const nlohmann::ordered_json& message);

// The console writes its batches compactly; white space between tokens is a conformance fault.
bool has_whitespace_between_tokens(std::string_view json_text);

// A base64 text of 16 bytes: 24 characters ending in "==".
bool is_base64_id(std::string_view text);

} // namespace corvane::sim
