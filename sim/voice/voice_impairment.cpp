#include "voice/voice_impairment.h"

#include <algorithm>
#include <cmath>

namespace corvane::sim {

double mulberry32::operator()() {
  state_ += 0x6d2b79f5u;
  std::uint32_t t = state_;
  t = (t ^ (t >> 15)) * (t | 1u);
  t ^= t + (t ^ (t >> 7)) * (t | 61u);
  return static_cast<double>(t ^ (t >> 14)) / 4294967296.0;
}

voice_impairment::voice_impairment(const impairment_settings& settings)
    : settings_(settings), random_(settings.seed) {
  if (settings_.burst_loss > 0) {
    // Two-state (Gilbert) model, every frame lost in the bad state: the mean burst is
    // 1 / bad_to_good and the long-run loss good_to_bad / (good_to_bad + bad_to_good).
    bad_to_good_ = 1 / settings_.mean_burst;
    good_to_bad_ = (settings_.burst_loss * bad_to_good_) / (1 - settings_.burst_loss);
  }
}

std::optional<double> voice_impairment::next(double entry_ms) {
  // Every draw is made, dropped frame or not, in this order, so that the sequence of draws
  // matches the anchor's for the same seed.
  const auto& s = settings_;
  bool drop = false;
  double release = entry_ms;
  if (s.loss_rate > 0) drop = random_() < s.loss_rate;
  if (s.burst_loss > 0) {
    bad_ = bad_ ? random_() >= bad_to_good_ : random_() < good_to_bad_;
    drop = bad_;
  }
  if (s.jitter_ms > 0) release = entry_ms + random_() * s.jitter_ms;
  if (s.hold_ms > 0) {
    double k = std::floor((entry_ms - s.hold_first_ms) / s.hold_every_ms);
    double hold_start = s.hold_first_ms + k * s.hold_every_ms;
    if (k >= 0 && entry_ms < hold_start + s.hold_ms) release = hold_start + s.hold_ms;
  }
  if (drop) return std::nullopt;
  release = std::max(release, last_release_);
  last_release_ = release;
  return release;
}

} // namespace corvane::sim
