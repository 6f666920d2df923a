#pragma once
// The voice impairment a simulator run applies to every console connection, as its command
// line sets it: what a radio network in front of a TCP stream does to voice, seeded so that a
// run can be repeated frame for frame.
#include <cstdint>
#include <optional>
#include <string>

namespace corvane::sim {

struct impairment_settings {
  int jitter_ms = 0;           // extra delay per frame, drawn from 0..jitter_ms
  double loss_rate = 0;        // random loss, 0..1
  double burst_loss = 0;       // long-run loss of the two-state model, 0..1
  double mean_burst = 3;       // its mean burst, in frames
  int hold_ms = 0;             // delivery held this long ...
  double hold_every_ms = 0;    // ... this often ...
  double hold_first_ms = 5000; // ... first this long after the connection's first voice frame
  double clock_ppm = 0;        // sender clock offset; positive is fast
  std::uint32_t seed = 1;

  bool active() const;
  // A fast stream can only be sent ahead of its frames' arrival out of a delay held back at
  // the start of each talkspurt: this much, enough for ten minutes of talk at that offset.
  double clock_reserve_ms() const;
  // "voice impairment: jitter 0-40 ms, loss 2 %, seed 1"
  std::string describe() const;
};

// Parsers for the option values; each returns the message for a bad value.
std::optional<std::string> parse_jitter(const std::string& text, impairment_settings& s);
std::optional<std::string> parse_loss(const std::string& text, impairment_settings& s);
std::optional<std::string> parse_burst_loss(const std::string& text, impairment_settings& s);
std::optional<std::string> parse_hold(const std::string& text, impairment_settings& s);
std::optional<std::string> parse_clock_ppm(const std::string& text, impairment_settings& s);
// Errors of the options taken together.
std::optional<std::string> check_impairment(const impairment_settings& s);

} // namespace corvane::sim
