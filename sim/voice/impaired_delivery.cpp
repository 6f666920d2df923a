/*
 * Delays or drops voice messages according to a model and passes other messages on without loss,
 * in their place behind voice already waiting. One timer serves the queue and is set for its front
 * entry; when it fires, due entries go to the sink and the timer is set again if any remain.
 * Flushing empties the queue at once, regardless of release times.
 */
#include "voice/impaired_delivery.h"

namespace corvane::sim {
namespace {

double ms_between(impaired_delivery::clock::time_point from,
                  impaired_delivery::clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

impaired_delivery::impaired_delivery(const boost::asio::any_io_executor& executor,
                                     const impairment_settings& settings, double frame_ms,
                                     std::weak_ptr<void> owner, sink out)
    : timer_(executor), model_(settings),
      clock_(settings.clock_ppm, settings.clock_reserve_ms(), frame_ms), owner_(std::move(owner)),
      out_(std::move(out)) {}

void impaired_delivery::push(std::shared_ptr<const std::string> text, bool is_voice,
                             std::string_view talkspurt) {
  if (!is_voice) {
    if (queue_.empty()) return out_(std::move(text), false);
    // Takes the last entry's release time, so it cannot overtake queued voice. The queue was not
    // empty, so no new timer is needed.
    queue_.push_back({queue_.back().release, std::move(text), false});
    return;
  }
  auto now = clock::now();
  // The first voice message sets time zero for the model's milliseconds.
  if (!start_) start_ = now;
  double now_ms = ms_between(*start_, now);
  auto release = model_.next(now_ms + clock_.next_shift_ms(talkspurt, now));
  if (!release) return; // lost on the way
  // Being due is not enough: with entries waiting, sending directly would break the order.
  if (queue_.empty() && *release <= now_ms) return out_(std::move(text), true);
  auto at = *start_ + std::chrono::duration_cast<clock::duration>(
                          std::chrono::duration<double, std::milli>(*release));
  queue_.push_back({at, std::move(text), true});
  // With more than one entry, a wait for the front is already under way.
  if (queue_.size() == 1) arm();
}

// Delivers waiting messages early rather than discarding them.
void impaired_delivery::flush() {
  timer_.cancel();
  while (!queue_.empty()) {
    auto front = std::move(queue_.front());
    queue_.pop_front();
    out_(std::move(front.text), front.is_voice);
  }
}

void impaired_delivery::arm() {
  timer_.expires_at(queue_.front().release);
  // The handler holds a weak reference, so a pending wait does not prolong the owner's life. It
  // locks that before touching `this`, which may be gone along with the owner.
  timer_.async_wait([this, owner = owner_](const boost::system::error_code& ec) {
    auto alive = owner.lock();
    if (ec || !alive) return;
    release_due();
  });
}

void impaired_delivery::release_due() {
  // Everything due goes at once: after a hold, the held frames arrive as one clump.
  auto now = clock::now();
  while (!queue_.empty() && queue_.front().release <= now) {
    auto front = std::move(queue_.front());
    queue_.pop_front();
    out_(std::move(front.text), front.is_voice);
  }
  // Entries not yet due need a fresh wait, as each one fires once.
  if (!queue_.empty()) arm();
}

} // namespace corvane::sim
