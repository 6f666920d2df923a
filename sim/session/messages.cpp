/*
 * Builds outgoing messages as ordered_json objects, whose members are written in the order listed
 * here, so reordering an initializer changes the wire text. Callers wrap a finished object with
 * batch(); voice skips the tree and is assembled directly as text.
 */
#include "session/messages.h"

namespace corvane::sim::message {

ordered_json server_config(const audio_settings& audio) {
  return {{"MessageID", "SERVER_CONFIG"},
          {"VoipPort", audio.voip_port},
          {"AudioSampleRate", audio.sample_rate_hz},
          {"AudioBitRate", audio.bit_rate()},
          {"AudioFrameSize", audio.frame_ms}};
}

ordered_json config_ack() {
  return {{"MessageID", "CONFIG_SERVER_RESPONSE_ACK"}};
}

ordered_json config_nack(std::string_view reason) {
  return {{"MessageID", "CONFIG_SERVER_RESPONSE_NACK"}, {"Reason", reason}};
}

ordered_json login_response(int code, std::string_view user_id) {
  return {{"MessageID", "LOGIN_RESPONSE"}, {"Response", code}, {"UserID", user_id}};
}

// Enums are cast to int because the numbers are what travels.
ordered_json dataex(data_type type, data_operation operation, ordered_json objects) {
  return {{"MessageID", "DATAEX"},
          {"DataType", static_cast<int>(type)},
          {"Operation", static_cast<int>(operation)},
          {"DataObjects", std::move(objects)}};
}

ordered_json group_object(std::string_view id, std::string_view name) {
  return {{"ID", id}, {"Name", name}};
}

ordered_json device_object(std::string_view id, std::string_view user_name,
                           std::string_view user_id) {
  return {{"ID", id}, {"UserName", user_name}, {"UserID", user_id}};
}

// The enum keyword is needed: inside this namespace the function of the same name hides the type.
ordered_json ptt_control(enum ptt_control control, std::string_view source_id,
                         std::string_view source_name, std::string_view target_id,
                         std::string_view call_id) {
  return {{"MessageID", "PTT_CONTROL"}, {"Control", static_cast<int>(control)},
          {"SourceID", source_id},      {"SourceName", source_name},
          {"TargetID", target_id},      {"CallID", call_id}};
}

std::string batch(const ordered_json& one) {
  // Texts from consoles (logins, device ids) may hold invalid UTF-8; replace rather than throw.
  return "[" + one.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "]";
}

// data is copied unescaped, so it must hold nothing that needs escaping in a JSON string, as
// base64 text does.
std::string voice_packet_batch(std::string_view data, std::string_view call_id) {
  std::string out;
  // The fixed text and the call id's quotes take 52 characters, so 64 leaves 12 spare for escapes
  // before the string must grow.
  out.reserve(data.size() + call_id.size() + 64);
  out += R"([{"MessageID":"VOICE_PACKET","Data":")";
  out += data;
  out += R"(","CallID":)";
  // dump() writes the surrounding quotes as well as the escapes, which is why the literal before
  // it ends at the colon.
  out += ordered_json(call_id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += "}]";
  return out;
}

} // namespace corvane::sim::message
