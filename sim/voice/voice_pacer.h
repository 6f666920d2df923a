#pragma once
// The real-time clock of all outgoing voice: one timer ticking every frame period, and at each
// tick every active stream sends its next frame. Deadlines are absolute (start + k * period),
// so the pace does not drift however long a tick's work takes.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

namespace corvane::sim {

struct pacing_stats {
  std::uint64_t ticks = 0;
  std::uint64_t frames = 0;
  // Frames queued more than two frame periods after their due time. A listener holds three
  // frames before it starts playing, so a frame this late can already leave a gap.
  std::uint64_t late_frames = 0;
  // Ticks given up after the process stood still for longer than the catch-up window.
  std::uint64_t skipped_ticks = 0;
  std::chrono::microseconds max_lateness{0};
};

class voice_pacer {
public:
  // Sends one frame per call; returns false when the stream has ended (it is then dropped).
  using stream = std::function<bool()>;

  voice_pacer(boost::asio::io_context& ioc, std::chrono::microseconds period);

  std::uint64_t add(stream s);
  void remove(std::uint64_t id);
  void stop();
  const pacing_stats& stats() const { return stats_; }
  void reset_max_lateness() { stats_.max_lateness = {}; }
  std::size_t active_streams() const { return streams_.size(); }

private:
  void arm();
  void on_tick(const boost::system::error_code& ec);

  boost::asio::steady_timer timer_;
  std::chrono::microseconds period_;
  std::chrono::steady_clock::time_point next_deadline_;
  std::map<std::uint64_t, stream> streams_;
  std::uint64_t next_id_ = 1;
  bool armed_ = false;
  bool stopped_ = false;
  pacing_stats stats_;
};

} // namespace corvane::sim
