#pragma once
// The script bridge between the pages and the shell, kept apart from any web view: the script
// every page receives before its own scripts, the scripts that deliver events and replies, and
// the policy for what a page may ask (event emission; always-on-top for its own window).
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::platform {

class Host;

// The bridge script. `post_expression` is the web view's way to hand a string to the shell, a
// JavaScript function expression taking one string argument. `lasting_events` is a JSON object
// of the lasting events sent so far (name: payload), which the page hands to its listeners as
// they register.
std::string bridge_script(std::string_view post_expression, std::string_view lasting_events = "{}");

// Event names are short ASCII words ("deskmic-down", "update-installing").
bool is_valid_event_name(std::string_view name);

// The script that hands one event to the page's listeners, with name and payload as JSON
// literals. An invalid name or a payload that is not JSON gives an error: nothing is sent.
Result<std::string> event_delivery_script(std::string_view name, std::string_view json_payload);

// The script that hands a lasting event to the page's listeners and keeps it for listeners that
// register later; the same checks as event_delivery_script.
Result<std::string> lasting_event_script(std::string_view name, std::string_view json_payload);

// `lasting_events` (a JSON object, as bridge_script takes it) with this event set to this
// payload, for the bridge script of pages loaded from now on.
Result<std::string> add_lasting_event(std::string_view lasting_events, std::string_view name,
                                      std::string_view json_payload);

// Carries out one message a page posted through the bridge and returns the script that settles
// the page's promise (empty when the message cannot be answered). Only the commands that the
// capability grants are carried out; everything else is refused and changes nothing.
std::string handle_page_message(Host& host, std::string_view window_label, std::string_view text);

} // namespace corvane::platform
