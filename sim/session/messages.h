#pragma once
// The server's side of the wire protocol: every message the simulator sends, with its members
// in the order the protocol tables give them. Every text message is a JSON array (a batch).
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace corvane::sim {

using ordered_json = nlohmann::ordered_json;

// "DATAEX" kinds and operations.
enum class data_type : int { devices = 10, groups = 12 };
enum class data_operation : int { initialize = 0, add = 1, remove = 2, change = 3 };

// "PTT_CONTROL" codes; the names do not travel.
enum class ptt_control : int {
  private_begin = 0,
  private_pressed = 1,
  private_released = 2,
  private_end = 3,
  group_pressed = 5,
  group_released = 6,
  group_end = 7,
  private_enter = 9,
  group_enter = 10,
};

// "PTT_REQUEST" types sent by a console.
enum class ptt_request_type : int {
  private_press = 0,
  private_release = 1,
  group_press = 2,
  group_release = 3
};

// "LOGIN_RESPONSE" codes. Any non-zero code is shown to the dispatcher as the failure code.
inline constexpr int login_ok = 0;
inline constexpr int login_bad_credentials = 3;

struct audio_settings {
  int voip_port = 20016;
  int sample_rate_hz = 8000;
  int frame_ms = 20;
  // A-law carries 8 bits per sample: 64000 bit/s at 8000 Hz.
  int bit_rate() const { return sample_rate_hz * 8; }
};

namespace message {

ordered_json server_config(const audio_settings& audio);
ordered_json config_ack();
ordered_json config_nack(std::string_view reason);
ordered_json login_response(int code, std::string_view user_id);
ordered_json dataex(data_type type, data_operation operation, ordered_json objects);
ordered_json group_object(std::string_view id, std::string_view name);
ordered_json device_object(std::string_view id, std::string_view user_name,
                           std::string_view user_id);
ordered_json ptt_control(ptt_control control, std::string_view source_id,
                         std::string_view source_name, std::string_view target_id,
                         std::string_view call_id);

// A batch of one message, written compactly as the console writes its own.
std::string batch(const ordered_json& message);

// Voice goes out 50 times a second to every listener; its batch is written without a JSON
// tree. The call id is escaped like any JSON string.
std::string voice_packet_batch(std::string_view data, std::string_view call_id);

} // namespace message
} // namespace corvane::sim
