/*
 * Works out how late each frame enters the link from a frame count kept per talkspurt;
 * next_shift_ms advances the count, shift_ms only computes.
 */
#include "voice/stream_clock.h"

#include <algorithm>
#include <cmath>

namespace corvane::sim {
namespace {

// A call that has sent nothing for this long has ended; its count is forgotten.
constexpr auto forget_after = std::chrono::seconds(5);

} // namespace

stream_clock::stream_clock(double ppm, double reserve_ms, double frame_ms)
    : ppm_(ppm), reserve_ms_(reserve_ms), frame_ms_(frame_ms) {}

double stream_clock::shift_ms(std::uint64_t k) const {
  // At 100 ppm and 20 ms frames, frame 500 has drifted 1 ms.
  double drift = static_cast<double>(k) * frame_ms_ * std::abs(ppm_) * 1e-6;
  return ppm_ < 0 ? drift : std::max(0.0, reserve_ms_ - drift);
}

double stream_clock::next_shift_ms(std::string_view talkspurt, time_point now) {
  if (ppm_ == 0) return 0;
  auto it = talkspurts_.find(talkspurt);
  if (it == talkspurts_.end()) {
    // Runs only when an unknown talkspurt arrives; one still in the map keeps its count however
    // long it paused.
    std::erase_if(talkspurts_,
                  [&](const auto& entry) { return now - entry.second.last > forget_after; });
    it = talkspurts_.emplace(std::string(talkspurt), progress{}).first;
  }
  it->second.last = now;
  return shift_ms(it->second.frames++);
}

} // namespace corvane::sim
