#pragma once
// The voice impairment of one console connection: each voice frame is dropped or waits here
// until its release time, then goes to the connection's write queue. One timer per connection.
// Whatever else the connection sends waits behind the frames held before it, so the order of
// everything on the connection is kept, as on the one TCP stream a console has.
#include "voice/impairment_settings.h"
#include "voice/stream_clock.h"
#include "voice/voice_impairment.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::sim {

class impaired_delivery {
public:
  using clock = std::chrono::steady_clock;
  using sink = std::function<void(std::shared_ptr<const std::string> text, bool is_voice)>;

  // `owner` is the connection: a timer that fires after it has gone does nothing.
  impaired_delivery(const boost::asio::any_io_executor& executor,
                    const impairment_settings& settings, double frame_ms, std::weak_ptr<void> owner,
                    sink out);

  // `talkspurt` names the call a voice frame belongs to (for the clock offset).
  void push(std::shared_ptr<const std::string> text, bool is_voice, std::string_view talkspurt);
  // Everything held goes out now, in order (the connection is closing).
  void flush();

private:
  struct held {
    clock::time_point release;
    std::shared_ptr<const std::string> text;
    bool is_voice;
  };

  void arm();
  void release_due();

  boost::asio::steady_timer timer_;
  voice_impairment model_;
  stream_clock clock_;
  std::weak_ptr<void> owner_;
  sink out_;
  std::optional<clock::time_point> start_; // the connection's first voice frame
  std::deque<held> queue_;
};

} // namespace corvane::sim
