#pragma once
// The life of the simulated service between the consoles' own actions: radios keying up on
// channels now and then, a radio calling a console 1:1, and the directories changing (radios
// going offline and coming back, units changing radios, a temporary channel opening and
// closing). A seed makes the whole sequence repeatable.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <random>

namespace corvane::sim {

class dispatch_hub;
class voice_library;

class radio_traffic {
public:
  radio_traffic(boost::asio::io_context& ioc, dispatch_hub& hub, const voice_library& voices,
                std::uint32_t seed);
  void start();
  void stop();

private:
  void schedule_talk();
  void schedule_change();
  void on_talk();
  void on_change();

  dispatch_hub& hub_;
  const voice_library& voices_;
  std::mt19937 rng_;
  boost::asio::steady_timer talk_timer_;
  boost::asio::steady_timer change_timer_;
  bool stopped_ = false;
};

} // namespace corvane::sim
