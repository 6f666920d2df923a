/*
 * Walks a list of outputs with a single timer: starting fixes time zero, then arming delivers
 * whatever is due and waits for the next entry.
 */
#pragma once
// Plays one console's expanded scenario outputs at their times, counted from start().
#include "traffic/scenario.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace corvane::sim {

// Must be owned by a shared_ptr before start(): the pending timer handler holds a reference that
// keeps the player alive.
class scenario_player : public std::enable_shared_from_this<scenario_player> {
public:
  using sink = std::function<void(const scenario_step_output&)>;

  scenario_player(boost::asio::io_context& ioc, std::vector<scenario_step_output> steps,
                  sink deliver);
  void start();
  void stop();

private:
  void arm();

  boost::asio::steady_timer timer_;
  // Must be in ascending time order, because arm() stops at the first entry not yet due.
  std::vector<scenario_step_output> steps_;
  sink deliver_;
  std::size_t next_ = 0;
  std::chrono::steady_clock::time_point start_;
  bool stopped_ = false;
};

} // namespace corvane::sim
