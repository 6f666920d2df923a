#include "voice/voice_pacer.h"

#include <vector>

namespace corvane::sim {
namespace {

// After a longer stall (a suspended process, a debugger) the missed frames are not all sent
// at once: listeners' playout buffers hold about 11 frames and would drop the rest anyway.
constexpr long long catch_up_ticks = 25;

} // namespace

voice_pacer::voice_pacer(boost::asio::io_context& ioc, std::chrono::microseconds period)
    : timer_(ioc), period_(period) {}

std::uint64_t voice_pacer::add(stream s) {
  auto id = next_id_++;
  streams_.emplace(id, std::move(s));
  if (!armed_ && !stopped_) {
    next_deadline_ = std::chrono::steady_clock::now() + period_;
    arm();
  }
  return id;
}

void voice_pacer::remove(std::uint64_t id) {
  streams_.erase(id);
}

void voice_pacer::stop() {
  stopped_ = true;
  streams_.clear();
  timer_.cancel();
}

void voice_pacer::arm() {
  armed_ = true;
  timer_.expires_at(next_deadline_);
  timer_.async_wait([this](const boost::system::error_code& ec) { on_tick(ec); });
}

void voice_pacer::on_tick(const boost::system::error_code& ec) {
  armed_ = false;
  if (ec || stopped_) return;
  auto now = std::chrono::steady_clock::now();
  long long due = 1 + (now - next_deadline_) / period_;
  if (due > catch_up_ticks) {
    stats_.skipped_ticks += static_cast<std::uint64_t>(due - catch_up_ticks);
    next_deadline_ += period_ * (due - catch_up_ticks);
    due = catch_up_ticks;
  }
  for (long long tick = 0; tick < due; ++tick) {
    auto deadline = next_deadline_ + period_ * tick;
    // A stream may end others or start new ones while it runs: walk a snapshot of the ids.
    std::vector<std::uint64_t> ids;
    ids.reserve(streams_.size());
    for (const auto& entry : streams_)
      ids.push_back(entry.first);
    std::uint64_t sent = 0;
    for (auto id : ids) {
      auto it = streams_.find(id);
      if (it == streams_.end()) continue;
      ++sent;
      if (!it->second()) streams_.erase(id);
    }
    auto lateness = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - deadline);
    ++stats_.ticks;
    stats_.frames += sent;
    if (lateness > 2 * period_) stats_.late_frames += sent;
    if (sent > 0 && lateness > stats_.max_lateness) stats_.max_lateness = lateness;
  }
  next_deadline_ += period_ * due;
  if (!streams_.empty()) arm();
}

} // namespace corvane::sim
