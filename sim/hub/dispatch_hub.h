#pragma once
// The simulated dispatch server's shared state: the signed-in consoles, the directories, the
// calls on every channel and between devices, and the voice that flows in them. Everything
// runs on the one thread of the io_context, so nothing here is locked.
#include "hub/directory.h"
#include "options.h"
#include "session/credentials.h"
#include "session/message_log.h"
#include "session/messages.h"
#include "traffic/scenario.h"
#include "traffic/voice_clips.h"
#include "traffic/wav_file.h"
#include "voice/impairment_settings.h"
#include "voice/voice_frame.h"
#include "voice/voice_pacer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace corvane::sim {

class console_session;
class scenario_player;

struct hub_settings {
  audio_settings audio;
  relay_pacing relay = relay_pacing::arrival;
  std::string record_dir; // empty: no recordings
  impairment_settings impairment;
};

class dispatch_hub {
public:
  dispatch_hub(boost::asio::io_context& ioc, hub_settings settings, directory dir,
               credential_store users, std::optional<scenario> script, message_log& log);
  ~dispatch_hub();

  // Sessions.
  void join(console_session& session);
  void leave(console_session& session);
  void on_text(console_session& session, std::string_view text);
  // Ends every call and closes every connection with "going away".
  void shutdown();

  // What the simulated radios do (radio_traffic drives these). The clips must outlive the hub.
  bool radio_talk_on_channel(const std::string& radio_id, const std::string& channel_id,
                             const voice_clip& clip, bool endless = false);
  bool radio_call_console(const std::string& radio_id, int console_number, const voice_clip& clip);
  void apply_directory_change(const directory_change& change);
  void random_directory_change(std::mt19937& rng);

  const directory& dir() const { return directory_; }
  std::vector<std::string> busy_ids() const;
  std::vector<int> signed_in_consoles() const;
  const message_log& log() const { return log_; }
  // The clips that scripted radios talk with, and the seed of their choice.
  void set_scripted_voices(const voice_library* voices, std::uint32_t seed) {
    scripted_voice_ = voices;
    scenario_rng_.seed(seed);
  }
  const impairment_settings& impairment() const { return settings_.impairment; }
  int frame_ms() const { return settings_.audio.frame_ms; }
  const pacing_stats& stats() const { return pacer_.stats(); }
  void reset_max_lateness() { pacer_.reset_max_lateness(); }
  // Voice from consoles without the floor, longer than a frame, or beyond a paced relay's queue.
  std::uint64_t dropped_console_voice() const { return dropped_console_voice_; }
  // Voice not sent to consoles that fell behind reading.
  std::uint64_t dropped_outgoing_voice() const { return dropped_outgoing_voice_; }
  void count_dropped_voice() { ++dropped_outgoing_voice_; }

private:
  enum class stage { awaiting_config, configured, refused, signed_in };

  struct console {
    console_session* session = nullptr;
    std::weak_ptr<console_session> weak;
    stage at = stage::awaiting_config;
    std::string device_id;
    std::string login;
    std::optional<std::string> password; // held from "DEVICE_CONFIG" to "LOGIN" only
    std::string user_id;
    std::uint32_t ssrc = 0;
    std::vector<std::shared_ptr<scenario_player>> players;
  };

  struct group_call {
    std::string call_id;
    std::string channel_id;
    std::string talker_id;
    std::string talker_name;
    int console_number = 0; // 0: a radio talks
    std::uint64_t stream_id = 0;
    std::deque<std::string> relay_queue; // paced relay: "Data" texts waiting for their tick
    bool release_pending = false;
    std::unique_ptr<wav_writer> recording;
  };

  enum class private_stage { unanswered, ringing, radio_talking, console_talking };
  struct private_call {
    std::string call_id;
    std::string device_id; // the device at the other end from the console
    std::string device_name;
    int console_number = 0;
    private_stage at = private_stage::unanswered;
    std::vector<int> peer_consoles; // the called device is another console
    const voice_clip* clip = nullptr;
    std::uint64_t stream_id = 0;
    std::shared_ptr<boost::asio::steady_timer> ring_timer;
    std::unique_ptr<wav_writer> recording;
  };

  // Handshake (dispatch_hub.cpp).
  void handle_message(console& c, const ordered_json& message, std::string_view batch_text,
                      std::size_t batch_size);
  void on_device_config(console& c, const ordered_json& message, std::string_view batch_text,
                        std::size_t batch_size);
  void on_login(console& c);
  void refuse(console& c, const ordered_json& message);
  void start_scenario(console& c, scenario_phase phase);

  // Floor control and voice (floor_control.cpp).
  void on_ptt_request(console& c, const ordered_json& message);
  void on_ptt_response(console& c, const ordered_json& message);
  void on_voice_packet(console& c, const ordered_json& message);
  void grant_channel(console& c, const std::string& channel_id);
  void release_channel(console& c, const std::string& channel_id);
  void end_group_call(const std::string& channel_id, const std::string& only_call_id = {});
  void open_private_call(console& c, const std::string& device_id);
  void release_private_call(console& c, const std::string& device_id);
  void end_private_call(const std::string& call_id);
  void end_calls_of(int console_number);
  void send_ongoing_calls(console& c);
  std::unique_ptr<wav_writer> open_recording(const console& c, const std::string& target_name,
                                             const std::string& call_id);
  std::uint64_t start_radio_stream(const std::string& call_id,
                                   const std::vector<alaw_frame>& frames, std::uint32_t ssrc,
                                   const std::vector<int>& listeners, bool endless,
                                   const std::function<void()>& on_end);

  // Sending.
  void send(console& c, const ordered_json& message);
  void send_text(console& c, std::shared_ptr<const std::string> text, bool is_voice = false,
                 std::string_view talkspurt = {});
  void broadcast(const ordered_json& message, int except_number = 0);
  void broadcast_voice(const std::string& data, const std::string& call_id,
                       const std::vector<int>& numbers);
  console* find(int number);
  std::string new_call_id();

  boost::asio::io_context& ioc_;
  hub_settings settings_;
  directory directory_;
  credential_store users_;
  std::optional<scenario> script_;
  message_log& log_;
  voice_pacer pacer_;
  std::map<int, console> consoles_;
  std::map<std::string, group_call> group_calls_;     // by channel id
  std::map<std::string, private_call> private_calls_; // by call id
  std::uint64_t next_call_ = 1;
  std::uint64_t dropped_console_voice_ = 0;
  std::uint64_t dropped_outgoing_voice_ = 0;
  bool shutting_down_ = false;
  const voice_library* scripted_voice_ = nullptr;
  std::mt19937 scenario_rng_;
};

} // namespace corvane::sim
