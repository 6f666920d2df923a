#include "traffic/scenario_player.h"

namespace corvane::sim {

scenario_player::scenario_player(boost::asio::io_context& ioc,
                                 std::vector<scenario_step_output> steps, sink deliver)
    : timer_(ioc), steps_(std::move(steps)), deliver_(std::move(deliver)) {}

void scenario_player::start() {
  start_ = std::chrono::steady_clock::now();
  arm();
}

void scenario_player::stop() {
  stopped_ = true;
  timer_.cancel();
}

void scenario_player::arm() {
  // Everything already due goes out now, in file order: steps at the same time stay together.
  while (!stopped_ && next_ < steps_.size() &&
         start_ + steps_[next_].at <= std::chrono::steady_clock::now())
    deliver_(steps_[next_++]);
  if (stopped_ || next_ >= steps_.size()) return;
  timer_.expires_at(start_ + steps_[next_].at);
  timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (!ec) self->arm();
  });
}

} // namespace corvane::sim
