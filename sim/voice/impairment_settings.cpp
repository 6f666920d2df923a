/*
 * Reads the values of the --voice-* options into impairment_settings and writes settings back as
 * one line of text. Each parser returns a message for a bad value, or nothing once the value is
 * stored; percentages become fractions and the seconds of a hold become milliseconds. Both number
 * readers refuse a text they cannot use up to its last character. check_impairment judges options
 * in combination, so it has to run after the parsers.
 */
#include "voice/impairment_settings.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace corvane::sim {
namespace {

// The longest talkspurt a fast clock is kept up for (see clock_reserve_ms).
constexpr double reserve_talkspurt_ms = 600'000;

// The fixed format stops at an exponent, so "1e3" is refused for its unread rest, as is "2x". The
// range test is written in the negative so that a NaN, which from_chars can read, fails it too.
std::optional<double> parse_decimal(std::string_view text, double low, double high) {
  double value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc{} || end != text.data() + text.size() || !(value >= low && value <= high))
    return std::nullopt;
  return value;
}

std::optional<int> parse_whole(std::string_view text, int low, int high) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

// Gives at least one part even for an empty text, so callers may read parts[0] unchecked; "5:"
// gives "5" and an empty part. The parts point into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

} // namespace

bool impairment_settings::active() const {
  return jitter_ms > 0 || loss_rate > 0 || burst_loss > 0 || hold_ms > 0 || clock_ppm != 0;
}

double impairment_settings::clock_reserve_ms() const {
  // At +100 ppm this is 600000 * 100 * 1e-6 = 60 ms.
  return clock_ppm > 0 ? reserve_talkspurt_ms * clock_ppm * 1e-6 : 0;
}

std::string impairment_settings::describe() const {
  std::vector<std::string> parts;
  if (jitter_ms > 0) parts.push_back("jitter 0-" + std::to_string(jitter_ms) + " ms");
  if (loss_rate > 0) parts.push_back("loss " + number(loss_rate * 100) + " %");
  if (burst_loss > 0)
    parts.push_back("burst loss " + number(burst_loss * 100) + " % (mean burst " +
                    number(mean_burst) + " frames)");
  if (hold_ms > 0)
    parts.push_back("hold " + std::to_string(hold_ms) + " ms every " +
                    number(hold_every_ms / 1000) + " s (first at " + number(hold_first_ms / 1000) +
                    " s)");
  if (clock_ppm > 0)
    parts.push_back("clock +" + number(clock_ppm) + " ppm (talkspurts start " +
                    number(clock_reserve_ms()) + " ms late)");
  if (clock_ppm < 0) parts.push_back("clock " + number(clock_ppm) + " ppm");
  std::string text = "voice impairment:";
  for (std::size_t i = 0; i < parts.size(); ++i)
    text += (i ? ", " : " ") + parts[i];
  return text + (parts.empty() ? " off" : "") + ", seed " + std::to_string(seed);
}

std::optional<std::string> parse_jitter(const std::string& text, impairment_settings& s) {
  auto value = parse_whole(text, 0, 2000);
  if (!value) return "--voice-jitter-ms must be a whole number of milliseconds from 0 to 2000";
  s.jitter_ms = *value;
  return std::nullopt;
}

std::optional<std::string> parse_loss(const std::string& text, impairment_settings& s) {
  auto value = parse_decimal(text, 0, 100);
  if (!value) return "--voice-loss must be a percentage from 0 to 100 (e.g. 2 or 0.5)";
  s.loss_rate = *value / 100;
  return std::nullopt;
}

std::optional<std::string> parse_burst_loss(const std::string& text, impairment_settings& s) {
  auto parts = split(text, ':');
  // Stopping at 99 keeps 1 - rate above zero, here and where voice_impairment divides by it.
  auto pct = parse_decimal(parts[0], 0, 99);
  auto mean = parts.size() > 1 ? parse_decimal(parts[1], 1, 1000) : std::optional<double>(3.0);
  if (parts.size() > 2 || !pct || !mean)
    return "--voice-burst-loss must be PCT[:MEAN]: a loss percentage from 0 to 99 and a mean "
           "burst from 1 to 1000 frames (default 3), e.g. 5:3";
  // The good state must be left often enough: at most once a frame.
  double rate = *pct / 100;
  // The quotient is the chance per frame of entering the bad state. 80:3 gives 0.8 / 0.2 / 3 =
  // 1.33 and is refused, as 75 % is the limit for a mean of 3.
  if (rate / (1 - rate) / *mean > 1)
    return "--voice-burst-loss " + text + ": with a mean burst of " + number(*mean) +
           " frames the loss can be at most " + number(100 * *mean / (*mean + 1)) + " %";
  s.burst_loss = rate;
  s.mean_burst = *mean;
  return std::nullopt;
}

std::optional<std::string> parse_hold(const std::string& text, impairment_settings& s) {
  auto parts = split(text, ':');
  auto ms = parse_whole(parts[0], 0, 60000);
  // At least 0.001 s, so hold_every_ms is 1 or more: voice_impairment::next divides by it.
  auto every = parse_decimal(parts.size() > 1 ? parts[1] : "", 0.001, 86400);
  auto first = parts.size() > 2 ? parse_decimal(parts[2], 0, 86400) : std::optional<double>(5.0);
  if (parts.size() > 3 || !ms || !every || !first)
    return "--voice-hold must be MS:EVERY_S[:FIRST_S]: hold for 0 to 60000 ms every EVERY_S "
           "seconds, the first FIRST_S seconds after the first frame (default 5), e.g. 250:10";
  s.hold_ms = *ms;
  s.hold_every_ms = *every * 1000;
  s.hold_first_ms = *first * 1000;
  // With a hold as long as its period, every frame from the first hold on would be held. The
  // fields are already set when this refuses them.
  if (s.hold_ms >= s.hold_every_ms)
    return "--voice-hold " + text + ": the hold must be shorter than its period";
  return std::nullopt;
}

std::optional<std::string> parse_clock_ppm(const std::string& text, impairment_settings& s) {
  // from_chars takes no leading plus sign, so it is cut off here. text[0] of an empty std::string
  // is the null character.
  auto value = parse_decimal(text[0] == '+' ? std::string_view(text).substr(1) : text, -1000, 1000);
  if (text.empty() || !value)
    return "--voice-clock-ppm must be parts per million from -1000 to 1000 (positive: fast)";
  s.clock_ppm = *value;
  return std::nullopt;
}

std::optional<std::string> check_impairment(const impairment_settings& s) {
  // voice_impairment::next lets the burst state overwrite the random draw, so with both set the
  // random loss would have no effect.
  if (s.loss_rate > 0 && s.burst_loss > 0)
    return "--voice-loss and --voice-burst-loss do not go together: choose one loss model";
  return std::nullopt;
}

} // namespace corvane::sim
