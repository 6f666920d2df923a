#pragma once
// The seeded impairment of one stream of voice frames: given when a frame entered the link
// (ms since the stream's first frame), drop it or give its release time. A frame is never
// released before the one before it, as on a single FIFO link. The draws, their order and the
// hold timing are those of the WebRTC anchor's impairment, so a seed drops and delays the same
// frames there and here.
#include "voice/impairment_settings.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace corvane::sim {

// The small 32-bit generator the anchor draws from (mulberry32): [0, 1) per call.
class mulberry32 {
public:
  explicit mulberry32(std::uint32_t seed) : state_(seed) {}
  double operator()();

private:
  std::uint32_t state_;
};

class voice_impairment {
public:
  explicit voice_impairment(const impairment_settings& settings);

  // None to drop the frame, else its release time in ms on the same clock as entry_ms.
  std::optional<double> next(double entry_ms);

private:
  impairment_settings settings_;
  mulberry32 random_;
  double last_release_ = -std::numeric_limits<double>::infinity();
  bool bad_ = false;
  double bad_to_good_ = 0;
  double good_to_bad_ = 0;
};

} // namespace corvane::sim
