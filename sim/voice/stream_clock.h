#pragma once
// A sender clock off by some parts per million, applied to the frames the simulator sends:
// frame k of a talkspurt leaves k * period * ppm * 1e-6 early (fast) or late (slow). A slow
// stream only adds delay. A fast one cannot send a frame before it has it, so each talkspurt
// starts `reserve` late and spends that reserve as it runs ahead; once it is spent (after ten
// minutes of talk), frames leave as they come.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace corvane::sim {

class stream_clock {
public:
  using time_point = std::chrono::steady_clock::time_point;

  stream_clock(double ppm, double reserve_ms, double frame_ms);

  // How much later than now the next frame of `talkspurt` enters the link, in ms (never less
  // than 0). A talkspurt is one call: a call id seen for the first time starts one at frame 0.
  double next_shift_ms(std::string_view talkspurt, time_point now);
  // The shift of frame k of a talkspurt.
  double shift_ms(std::uint64_t k) const;

private:
  struct progress {
    std::uint64_t frames = 0;
    time_point last;
  };

  double ppm_;
  double reserve_ms_;
  double frame_ms_;
  std::map<std::string, progress, std::less<>> talkspurts_;
};

} // namespace corvane::sim
