#include "traffic/radio_traffic.h"

#include "hub/dispatch_hub.h"

#include <algorithm>

namespace corvane::sim {
namespace {

// Mean pauses, in milliseconds: a busy shift on a handful of channels.
constexpr int talk_pause_min_ms = 2500, talk_pause_max_ms = 8000;
constexpr int change_pause_min_ms = 15000, change_pause_max_ms = 35000;
// One talk event in this many is a radio calling a console 1:1.
constexpr int private_call_one_in = 8;

bool is_busy(const std::vector<std::string>& busy, const std::string& id) {
  return std::find(busy.begin(), busy.end(), id) != busy.end();
}

} // namespace

radio_traffic::radio_traffic(boost::asio::io_context& ioc, dispatch_hub& hub,
                             const voice_library& voices, std::uint32_t seed)
    : hub_(hub), voices_(voices), rng_(seed), talk_timer_(ioc), change_timer_(ioc) {}

void radio_traffic::start() {
  schedule_talk();
  schedule_change();
}

void radio_traffic::stop() {
  stopped_ = true;
  talk_timer_.cancel();
  change_timer_.cancel();
}

void radio_traffic::schedule_talk() {
  if (stopped_) return;
  talk_timer_.expires_after(std::chrono::milliseconds(
      std::uniform_int_distribution<int>(talk_pause_min_ms, talk_pause_max_ms)(rng_)));
  talk_timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) on_talk();
  });
}

void radio_traffic::schedule_change() {
  if (stopped_) return;
  change_timer_.expires_after(std::chrono::milliseconds(
      std::uniform_int_distribution<int>(change_pause_min_ms, change_pause_max_ms)(rng_)));
  change_timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) on_change();
  });
}

void radio_traffic::on_talk() {
  auto busy = hub_.busy_ids();
  std::vector<const device_entry*> radios;
  for (const auto& d : hub_.dir().devices())
    if (d.talks && !is_busy(busy, d.id)) radios.push_back(&d);
  std::vector<const channel_entry*> channels;
  for (const auto& c : hub_.dir().channels())
    if (!is_busy(busy, c.id)) channels.push_back(&c);
  auto consoles = hub_.signed_in_consoles();
  // Draw every choice whether or not it can be used, so a seed gives the same sequence.
  int kind = std::uniform_int_distribution<int>(1, private_call_one_in)(rng_);
  std::size_t radio_pick = rng_(), channel_pick = rng_(), console_pick = rng_();
  const auto& clip = voices_.pick(rng_);
  if (!radios.empty() && !consoles.empty()) {
    const auto* radio = radios[radio_pick % radios.size()];
    if (kind == 1)
      hub_.radio_call_console(radio->id, consoles[console_pick % consoles.size()], clip);
    else if (!channels.empty())
      hub_.radio_talk_on_channel(radio->id, channels[channel_pick % channels.size()]->id, clip);
  }
  schedule_talk();
}

void radio_traffic::on_change() {
  // The directory changes only while someone is watching.
  if (!hub_.signed_in_consoles().empty()) hub_.random_directory_change(rng_);
  schedule_change();
}

} // namespace corvane::sim
