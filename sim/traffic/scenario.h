#pragma once
// Scripted mode: a scenario file says which messages go to each console and when, counted in
// milliseconds from that console's connection ("after": "connect") or from its successful
// login ("after": "login", the default). Example:
//
//   {"lists": true,
//    "steps": [
//      {"at": 500, "send": [{"MessageID": "PTT_CONTROL", "Control": 10, "SourceID": "dev-2401",
//                            "SourceName": "24A1", "TargetID": "grp-1002", "CallID": "s-1"}]},
//      {"at": 600, "voice": {"call": "s-1", "frames": 50, "tone": 440}},
//      {"at": 1700, "raw": "not json"},
//      {"at": 2000, "close": 1000}]}
//
// "send" goes out as one batch; "voice" as one "VOICE_PACKET" per frame period; "raw" as the
// text exactly; "close" ends the connection with that close code. Two steps let the simulated
// service act as it would on its own: {"radio_talk": {"radio": "dev-2401", "channel":
// "grp-1002"}} keys a radio up on a channel with a voice clip (to every console), and
// {"radio_call": {"radio": "dev-2401"}} has a radio call this console 1:1. In message texts,
// ${console} stands for the console's device id, ${login} for its login, ${user} for its user id.
#include "session/messages.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::sim {

enum class scenario_phase { connect, login };

enum class scenario_action { text, close, radio_talk, radio_call };

struct scenario_step_output {
  std::chrono::milliseconds at{0};
  scenario_phase after = scenario_phase::login;
  scenario_action action = scenario_action::text;
  std::string text;    // text: the WebSocket text message
  int close_code = 0;  // close
  std::string radio;   // radio_talk, radio_call: the radio's device id
  std::string channel; // radio_talk
};

struct scenario_context {
  std::string console_id;
  std::string login;
  std::string user_id;
  int sample_rate_hz = 8000;
  int frame_ms = 20;
};

class scenario {
public:
  // Throws std::runtime_error naming the step and the fault.
  static scenario parse(const std::string& json_text);
  static scenario load(const std::string& path);

  // Send the channel and device lists right after the login (default true).
  bool sends_lists() const { return lists_; }

  // Every output for one console, ordered by phase, then time, then file order.
  std::vector<scenario_step_output> expand(const scenario_context& context) const;

private:
  bool lists_ = true;
  ordered_json steps_ = ordered_json::array();
};

} // namespace corvane::sim
