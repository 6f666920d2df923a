// Floor control as the dispatch server runs it: who may talk on a channel, the private calls
// between consoles and radios, and the voice that flows in each call.
#include "hub/dispatch_hub.h"
#include "session/console_session.h"
#include "voice/alaw.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

namespace corvane::sim {
namespace {

// How long a radio's 1:1 call waits for the console's "PTT_RESPONSE".
constexpr auto ring_timeout = std::chrono::seconds(10);
// A paced relay holds at most this many frames (2 s); older ones are dropped and counted.
constexpr std::size_t relay_queue_limit = 100;

// Makes one part of a file name: "Ops 1/B" becomes "Ops_1_B". The cut at 40 and the replacement
// count bytes, so a character of several bytes can turn into several underscores. Empty text gives
// "_", so the part does not vanish from the name.
std::string file_safe(std::string_view text) {
  std::string out;
  // std::isalnum is undefined for negative values, which a plain char above 127 can be; hence the
  // cast.
  for (char c : text.substr(0, 40))
    out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
  return out.empty() ? "_" : out;
}

std::uint32_t ssrc_for(const std::string& device_id) {
  // A stable SSRC per simulated radio (FNV-1a of its id).
  std::uint32_t hash = 2166136261u;
  // Read as unsigned char so that bytes above 127 change only the low 8 bits in the XOR. The
  // product wraps modulo 2^32, which the hash relies on.
  for (unsigned char c : device_id)
    hash = (hash ^ c) * 16777619u;
  return hash;
}

} // namespace

// A missing member makes at() throw, which on_text turns into a skipped message; a member of the
// wrong kind is reported here.
void dispatch_hub::on_ptt_request(console& c, const ordered_json& message) {
  int number = c.session->number();
  const auto& destination = message.at("Destination");
  const auto& type = message.at("Type");
  if (!destination.is_string() || !type.is_number_integer())
    return log_.note(
        number,
        "malformed PTT_REQUEST skipped: \"Destination\" must be a string, \"Type\" a number");
  const auto& target = destination.get_ref<const std::string&>();
  switch (type.get<int>()) {
  case static_cast<int>(ptt_request_type::group_press):
    return grant_channel(c, target);
  case static_cast<int>(ptt_request_type::group_release):
    return release_channel(c, target);
  case static_cast<int>(ptt_request_type::private_press):
    return open_private_call(c, target);
  case static_cast<int>(ptt_request_type::private_release):
    return release_private_call(c, target);
  default:
    return log_.note(number, "PTT_REQUEST of unknown type skipped");
  }
}

// The grant is the broadcast itself, which also reaches the console that asked. A denial is only
// logged, and the console gets no answer.
void dispatch_hub::grant_channel(console& c, const std::string& channel_id) {
  int number = c.session->number();
  const auto* channel = directory_.find_channel(channel_id);
  if (!channel) return log_.note(number, "not granted: no channel " + channel_id);
  // Busy includes a call this same console holds, and one whose release waits for its queue to
  // empty. A second press therefore neither restarts the call nor gives it a new id.
  if (auto busy = group_calls_.find(channel_id); busy != group_calls_.end())
    return log_.note(number, "not granted: " + channel->name + " is busy (" +
                                 busy->second.talker_name + " talks)");
  // Creates the entry, so it must come after the checks: an entry in this map is what marks the
  // channel as busy.
  auto& call = group_calls_[channel_id];
  call.call_id = new_call_id();
  call.channel_id = channel_id;
  call.talker_id = c.device_id;
  call.talker_name = c.login;
  call.console_number = number;
  call.recording = open_recording(c, channel->name, call.call_id);
  broadcast(message::ptt_control(ptt_control::group_enter, c.device_id, c.login, channel_id,
                                 call.call_id));
  broadcast(message::ptt_control(ptt_control::group_pressed, c.device_id, c.login, channel_id,
                                 call.call_id));
}

void dispatch_hub::release_channel(console& c, const std::string& channel_id) {
  auto it = group_calls_.find(channel_id);
  // A channel on which a radio talks has console number 0 and so cannot be released by a console.
  if (it == group_calls_.end() || it->second.console_number != c.session->number())
    return log_.note(c.session->number(),
                     "release ignored: the console does not hold " + channel_id);
  auto& call = it->second;
  // Frames still waiting in a paced relay go out before the release, or listeners lose them.
  if (!call.relay_queue.empty()) {
    // The relay stream ends the call when it finds the queue empty. With 3 frames waiting, the
    // next three ticks send them and the fourth posts the end. Until then the channel stays busy.
    call.release_pending = true;
    return;
  }
  end_group_call(channel_id);
}

// An empty only_call_id ends whatever call holds the channel. channel_id must not refer to the key
// inside group_calls_, because it is still read after the entry is erased.
void dispatch_hub::end_group_call(const std::string& channel_id, const std::string& only_call_id) {
  auto it = group_calls_.find(channel_id);
  // A deferred end must not hit the next call that has taken the channel meanwhile.
  if (it == group_calls_.end() || (!only_call_id.empty() && it->second.call_id != only_call_id))
    return;
  // The call is moved out and its entry erased before anything is sent, so the channel is already
  // free when the release is announced. Frames still in the relay queue go with the call.
  auto call = std::move(it->second);
  group_calls_.erase(it);
  if (call.stream_id) pacer_.remove(call.stream_id);
  if (call.recording) call.recording->close();
  broadcast(message::ptt_control(ptt_control::group_released, call.talker_id, call.talker_name,
                                 channel_id, call.call_id));
  broadcast(message::ptt_control(ptt_control::group_end, call.talker_id, call.talker_name,
                                 channel_id, call.call_id));
}

// Opens the call at once if the directory says the device answers; there is no ringing in this
// direction. When the device is itself a console, the signed-in consoles with that device id
// become peers, and the list stays as it is for the rest of the call.
void dispatch_hub::open_private_call(console& c, const std::string& device_id) {
  int number = c.session->number();
  // A ringing call from the same radio does not count as open, so the console can call a radio
  // that is calling it.
  for (const auto& [id, call] : private_calls_)
    if (call.console_number == number && call.device_id == device_id &&
        call.at != private_stage::ringing)
      return log_.note(number, "ignored: a 1:1 call to " + device_id + " is already open");
  const auto* device = directory_.find_device(device_id);
  auto call_id = new_call_id();
  auto& call = private_calls_[call_id];
  call.call_id = call_id;
  call.device_id = device_id;
  // An id the directory does not know serves as its own name, so the log still has something to
  // show.
  call.device_name = device ? device->user_name : device_id;
  call.console_number = number;
  if (!device || !device->answers_private) {
    // Kept, so the console's voice and its release are recognised, but never set up.
    call.at = private_stage::unanswered;
    return log_.note(number, "1:1 call to " + call.device_name + " not answered");
  }
  call.at = private_stage::console_talking;
  call.recording = open_recording(c, call.device_name, call.call_id);
  if (device->is_console)
    for (auto& [other_number, other] : consoles_)
      if (other_number != number && other.at == stage::signed_in && other.device_id == device_id)
        call.peer_consoles.push_back(other_number);
  auto enter = message::ptt_control(ptt_control::private_enter, c.device_id, c.login, device_id,
                                    call.call_id);
  auto pressed = message::ptt_control(ptt_control::private_pressed, c.device_id, c.login, device_id,
                                      call.call_id);
  send(c, enter);
  send(c, pressed);
  for (int peer : call.peer_consoles)
    if (auto* other = find(peer)) {
      send(*other, enter);
      send(*other, pressed);
    }
}

// Ringing calls are passed over, since they are settled by PTT_RESPONSE or by the timeout. The
// method returns straight after removing an entry, because the loop could not go on from an erased
// element.
void dispatch_hub::release_private_call(console& c, const std::string& device_id) {
  int number = c.session->number();
  for (auto& [id, call] : private_calls_) {
    if (call.console_number != number || call.device_id != device_id ||
        call.at == private_stage::ringing)
      continue;
    if (call.at == private_stage::console_talking) return end_private_call(id);
    private_calls_.erase(id);
    return;
  }
  log_.note(number, "release ignored: no 1:1 call to " + device_id);
}

// An unknown id is normal: the end posted by a radio's stream may arrive after the call has been
// ended another way.
void dispatch_hub::end_private_call(const std::string& call_id) {
  auto it = private_calls_.find(call_id);
  if (it == private_calls_.end()) return;
  auto call = std::move(it->second);
  // call_id may refer to the key of the entry erased here, as it does when release_private_call
  // passes it, so the code below uses call.call_id.
  private_calls_.erase(it);
  if (call.stream_id) pacer_.remove(call.stream_id);
  if (call.ring_timer) call.ring_timer->cancel();
  if (call.recording) call.recording->close();
  // An unanswered call was never announced, and a ringing one has no "enter" to match, so both end
  // without messages.
  if (call.at != private_stage::console_talking && call.at != private_stage::radio_talking) return;
  auto* c = find(call.console_number);
  // The release names the side that talked as the sender. If radio R called console C, R is the
  // talker and C the other party; if C called R, it is the reverse.
  bool radio_talks = call.at == private_stage::radio_talking;
  std::string talker_id = radio_talks ? call.device_id : (c ? c->device_id : "");
  std::string talker_name = radio_talks ? call.device_name : (c ? c->login : "");
  std::string other_id = radio_talks ? (c ? c->device_id : "") : call.device_id;
  auto released = message::ptt_control(ptt_control::private_released, talker_id, talker_name,
                                       other_id, call.call_id);
  auto ended = message::ptt_control(ptt_control::private_end, talker_id, talker_name, other_id,
                                    call.call_id);
  std::vector<int> parties = call.peer_consoles;
  parties.push_back(call.console_number);
  // A party that has left is passed over, and one that is just leaving is still found but has no
  // session to send to.
  for (int number : parties)
    if (auto* party = find(number); party && party->at == stage::signed_in) {
      send(*party, released);
      send(*party, ended);
    }
}

// Settles a call made by radio_call_console. Accepting it announces the call to the console and
// starts the radio's clip; declining it just removes the entry.
void dispatch_hub::on_ptt_response(console& c, const ordered_json& message) {
  int number = c.session->number();
  const auto& destination = message.at("Destination");
  if (!destination.is_string()) return log_.note(number, "malformed PTT_RESPONSE skipped");
  // No "Response" at all counts as acceptance, as does the number 0. Other values decline, for
  // example 1 or the string "0".
  bool accepted = !message.contains("Response") || message["Response"] == 0;
  for (auto& [id, call] : private_calls_) {
    if (call.console_number != number || call.at != private_stage::ringing ||
        call.device_id != destination)
      continue;
    if (call.ring_timer) call.ring_timer->cancel();
    if (!accepted) {
      private_calls_.erase(id);
      return log_.note(number, "1:1 call declined");
    }
    call.at = private_stage::radio_talking;
    send(c, message::ptt_control(ptt_control::private_enter, call.device_id, call.device_name,
                                 c.device_id, id));
    send(c, message::ptt_control(ptt_control::private_pressed, call.device_id, call.device_name,
                                 c.device_id, id));
    // A copy, because id is the key inside the map and is gone when the call ends, while the
    // callback still needs it.
    std::string call_id = id;
    call.stream_id =
        start_radio_stream(call_id, call.clip->frames, ssrc_for(call.device_id), {number}, false,
                           [this, call_id] { end_private_call(call_id); });
    return;
  }
  log_.note(number, "PTT_RESPONSE for no ringing call ignored");
}

// Only makes the console ring: the clip is kept by address and starts once the console accepts.
// False means that nothing was created or sent.
bool dispatch_hub::radio_call_console(const std::string& radio_id, int console_number,
                                      const voice_clip& clip) {
  auto* c = find(console_number);
  const auto* radio = directory_.find_device(radio_id);
  if (!c || c->at != stage::signed_in || !radio) return false;
  auto call_id = new_call_id();
  auto& call = private_calls_[call_id];
  call.call_id = call_id;
  call.device_id = radio_id;
  call.device_name = radio->user_name;
  call.console_number = console_number;
  call.at = private_stage::ringing;
  call.clip = &clip;
  call.ring_timer = std::make_shared<boost::asio::steady_timer>(ioc_, ring_timeout);
  call.ring_timer->async_wait([this, call_id](boost::system::error_code ec) {
    // Cancelling the timer, or destroying it with its call, brings the handler here with an error,
    // and there is nothing left to do.
    if (ec) return;
    auto it = private_calls_.find(call_id);
    // Cancelling cannot call back a handler that is already queued to run, so the stage is checked
    // again; otherwise a call accepted at the last moment could be erased.
    if (it != private_calls_.end() && it->second.at == private_stage::ringing)
      private_calls_.erase(it);
  });
  send(*c, message::ptt_control(ptt_control::private_begin, radio_id, radio->user_name,
                                c->device_id, call_id));
  return true;
}

// Takes the channel for a radio, under the same rule as grant_channel that a channel carries one
// call at a time. console_number keeps its 0, which marks the talker as a radio.
bool dispatch_hub::radio_talk_on_channel(const std::string& radio_id, const std::string& channel_id,
                                         const voice_clip& clip, bool endless) {
  const auto* radio = directory_.find_device(radio_id);
  if (!radio || !directory_.find_channel(channel_id) || group_calls_.contains(channel_id))
    return false;
  auto& call = group_calls_[channel_id];
  call.call_id = new_call_id();
  call.channel_id = channel_id;
  call.talker_id = radio_id;
  call.talker_name = radio->user_name;
  broadcast(message::ptt_control(ptt_control::group_enter, radio_id, radio->user_name, channel_id,
                                 call.call_id));
  broadcast(message::ptt_control(ptt_control::group_pressed, radio_id, radio->user_name, channel_id,
                                 call.call_id));
  // The end is posted and so runs later, which is why it carries the call id. If "call-5" has
  // ended and "call-6" holds the channel by then, end_group_call finds that the ids differ and
  // leaves it alone.
  call.stream_id = start_radio_stream(
      call.call_id, clip.frames, ssrc_for(radio_id), {}, endless,
      [this, channel_id, call_id = call.call_id] { end_group_call(channel_id, call_id); });
  return true;
}

// Empty `listeners`: every signed-in console, as they are at each frame.
std::uint64_t dispatch_hub::start_radio_stream(const std::string& call_id,
                                               const std::vector<alaw_frame>& frames,
                                               std::uint32_t ssrc,
                                               const std::vector<int>& listeners, bool endless,
                                               const std::function<void()>& on_end) {
  // Builder and position are shared pointers so that copies of the callback go on from the same
  // state.
  auto builder = std::make_shared<voice_frame_builder>(ssrc, static_cast<std::uint16_t>(ssrc));
  auto position = std::make_shared<std::size_t>(0);
  // frames is captured by reference, so the clip must outlive the stream. A clip of 3 frames is
  // sent on three ticks and the fourth ends it; an endless one sends frame 0 again on that fourth
  // tick, without a gap. An empty clip ends even when endless, as there is no frame 0 to read.
  return pacer_.add([this, call_id, &frames, builder, position, listeners, endless, on_end]() {
    if (*position >= frames.size()) {
      if (!endless || frames.empty()) {
        // End outside the pacer's walk over its streams: ending removes this very stream.
        boost::asio::post(ioc_, on_end);
        return false;
      }
      *position = 0;
    }
    auto data = builder->build_data(frames[(*position)++]);
    broadcast_voice(data, call_id, listeners.empty() ? signed_in_consoles() : listeners);
    return true;
  });
}

// Finds the call this console is talking in, channels before private calls, and passes the frame
// on as the text it came in. The decoded form serves the checks and the recording only.
void dispatch_hub::on_voice_packet(console& c, const ordered_json& message) {
  int number = c.session->number();
  const auto& data_member = message.at("Data");
  if (!data_member.is_string())
    return log_.note(number, "malformed VOICE_PACKET skipped: \"Data\" must be a string");
  const auto& data = data_member.get_ref<const std::string&>();
  const auto frame_samples =
      frame_sample_count(settings_.audio.sample_rate_hz, settings_.audio.frame_ms);
  // The length is checked before parsing, so oversized text is not decoded at all. Without a valid
  // frame size there is no limit to check against, and the packet is dropped as well.
  if (!frame_samples || data.size() > largest_voice_data_length(*frame_samples)) {
    ++dropped_console_voice_;
    return log_.note(number, "VOICE_PACKET dropped: \"Data\" is longer than a frame");
  }
  auto frame = parse_voice_data(data);
  if (!frame) return log_.note(number, "VOICE_PACKET skipped: \"Data\" is no voice frame");
  // Only noted: the frame is still relayed.
  if (frame->ssrc != c.ssrc)
    log_.note(number, "VOICE_PACKET with an SSRC other than the announced one");

  for (auto& [channel_id, call] : group_calls_) {
    if (call.console_number != number) continue;
    // Recorded before the queue limit is applied, so the recording also holds frames that a full
    // relay queue later drops.
    if (call.recording) call.recording->append(alaw_decode(frame->payload));
    std::vector<int> listeners;
    for (int other : signed_in_consoles())
      if (other != number) listeners.push_back(other);
    if (settings_.relay == relay_pacing::arrival)
      return broadcast_voice(data, call.call_id, listeners);
    // With 100 frames waiting, the oldest goes and the new one takes its place, so the queue stays
    // at 100 and the delay stops growing.
    if (call.relay_queue.size() >= relay_queue_limit) {
      call.relay_queue.pop_front();
      ++dropped_console_voice_;
    }
    call.relay_queue.push_back(data);
    // A stream is already draining the queue; a second one would send the frames at twice the
    // pace.
    if (call.stream_id) return;
    std::string id = channel_id;
    call.stream_id = pacer_.add([this, id]() {
      // Looked up on each tick, since no reference to the call may be kept between ticks: it can
      // end in the meantime.
      auto it = group_calls_.find(id);
      if (it == group_calls_.end()) return false;
      auto& paced = it->second;
      if (paced.relay_queue.empty()) {
        // A talker's pause empties the queue and ends the stream. The 0 lets the next frame start
        // a new one.
        paced.stream_id = 0;
        // Posted because end_group_call removes streams from the pacer, which is still walking
        // over them here.
        if (paced.release_pending)
          boost::asio::post(ioc_,
                            [this, id, call_id = paced.call_id] { end_group_call(id, call_id); });
        return false;
      }
      std::vector<int> others;
      for (int other : signed_in_consoles())
        if (other != paced.console_number) others.push_back(other);
      // broadcast_voice builds its own text from the front element, so the element may be popped
      // only afterwards.
      broadcast_voice(paced.relay_queue.front(), paced.call_id, others);
      paced.relay_queue.pop_front();
      return true;
    });
    return;
  }
  // Private voice goes out on arrival, whichever relay pacing is set. Frames for an unanswered
  // call end here without being counted as dropped, and a call to a radio has no peers to send to.
  for (auto& [id, call] : private_calls_) {
    if (call.console_number != number ||
        (call.at != private_stage::console_talking && call.at != private_stage::unanswered))
      continue;
    if (call.recording) call.recording->append(alaw_decode(frame->payload));
    if (!call.peer_consoles.empty()) broadcast_voice(data, call.call_id, call.peer_consoles);
    return;
  }
  ++dropped_console_voice_;
  log_.note(number, "VOICE_PACKET dropped: the console holds no floor");
}

// Covers channels the console talks on and private calls where it is either the caller or a peer.
// For channels it does not wait for a paced queue, unlike release_channel.
void dispatch_hub::end_calls_of(int console_number) {
  // The ids are copied first because ending a call erases its entry, which would break a loop over
  // the same map. The copies also stay readable after the erase.
  std::vector<std::string> channels, privates;
  for (const auto& [channel_id, call] : group_calls_)
    if (call.console_number == console_number) channels.push_back(channel_id);
  for (const auto& [id, call] : private_calls_)
    if (call.console_number == console_number ||
        std::find(call.peer_consoles.begin(), call.peer_consoles.end(), console_number) !=
            call.peer_consoles.end())
      privates.push_back(id);
  for (const auto& channel_id : channels)
    end_group_call(channel_id);
  for (const auto& id : privates)
    end_private_call(id);
}

// A console that signs in while channels are busy learns of those calls as they stand.
void dispatch_hub::send_ongoing_calls(console& c) {
  // Repeats the two messages that opened each call, with the same call id, so the voice that
  // follows matches a call the console knows.
  for (const auto& [channel_id, call] : group_calls_) {
    send(c, message::ptt_control(ptt_control::group_enter, call.talker_id, call.talker_name,
                                 channel_id, call.call_id));
    send(c, message::ptt_control(ptt_control::group_pressed, call.talker_id, call.talker_name,
                                 channel_id, call.call_id));
  }
}

// Gives nullptr when recording is off or the file cannot be written, and the call goes on without
// one; callers test the pointer before each use. It is called only for calls that a console
// starts.
std::unique_ptr<wav_writer> dispatch_hub::open_recording(const console& c,
                                                         const std::string& target_name,
                                                         const std::string& call_id) {
  if (settings_.record_dir.empty()) return nullptr;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  // Eight digits, a hyphen and six digits make 15 characters, which fit in the 32 with the
  // terminator. The time has a resolution of one second, and the call id in the name keeps apart
  // two calls that start within the same second.
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  // Names come from consoles and the directory: only safe characters reach the file name.
  auto path = std::filesystem::path(settings_.record_dir) /
              (std::string(stamp) + "-" + file_safe(call_id) + "-" + file_safe(c.login) + "-to-" +
               file_safe(target_name) + ".wav");
  auto writer = std::make_unique<wav_writer>(path.string(), settings_.audio.sample_rate_hz);
  if (!writer->ok()) {
    log_.error("cannot write the recording " + path.string());
    return nullptr;
  }
  log_.note(c.session ? c.session->number() : 0, "recording to " + path.string());
  return writer;
}

} // namespace corvane::sim
