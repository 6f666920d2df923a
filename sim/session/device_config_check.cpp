/*
 * Compares a parsed DEVICE_CONFIG with fixed member lists and values, and returns the first fault
 * found as text. check_device_config tests the outer object's shape, then its values in member
 * order, and finally passes the nested DeviceData to check_device_data, which works the same way.
 * Each helper returns an empty optional for a pass, so a caller returns early as soon as one holds
 * a fault. The white space check works on the raw text instead, since a parsed tree no longer
 * shows how its tokens were spaced.
 */
#include "session/device_config_check.h"

#include "common/base64.h"
#include "common/json_text_scan.h"

#include <array>

namespace corvane::sim {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view device_description =
    "MANUFACTURER=BRENLO;MODEL=APIClientWEB;SERIAL=123456789;OSVERSION=5.0";
constexpr std::string_view zero_status_id = "AAAAAAAAAAAAAAAAAAAAAA==";

constexpr std::array<std::string_view, 9> top_members = {
    "MessageID",  "Ssrc",         "AppName",  "VersionName", "VersionCode",
    "AudioCodec", "VoiceOverTcp", "Password", "DeviceData"};
constexpr std::array<std::string_view, 6> device_data_members = {
    "SessionID", "ID", "DeviceDescription", "Login", "AvatarHash", "StatusID"};

std::string in_quotes(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

// Members exactly as listed, in that order: the first difference is the fault.
template <std::size_t N>
std::optional<std::string> check_member_order(const json& object,
                                              const std::array<std::string_view, N>& wanted,
                                              std::string_view where) {
  // ordered_json iterates in the order the members were inserted, so position can be compared
  // directly. If "Ssrc" comes first and "MessageID" second, index 0 reports "Ssrc" as out of
  // order, with "MessageID" expected at position 1. If "MessageID" is absent altogether, the same
  // index reports it as missing.
  std::size_t index = 0;
  for (auto it = object.begin(); it != object.end(); ++it, ++index) {
    if (index >= N) return "unexpected member " + in_quotes(it.key()) + " in " + std::string(where);
    if (it.key() != wanted[index]) {
      if (!object.contains(std::string(wanted[index])))
        return "member " + in_quotes(wanted[index]) + " is missing from " + std::string(where);
      return "member " + in_quotes(it.key()) + " is out of order in " + std::string(where) +
             ": expected " + in_quotes(wanted[index]) + " at position " + std::to_string(index + 1);
    }
  }
  // Every member seen matched, but the object ended early; wanted[index] is the first one not
  // reached.
  if (index < N)
    return "member " + in_quotes(wanted[index]) + " is missing from " + std::string(where);
  return std::nullopt;
}

// The expect_ helpers look members up with at(), which throws when the key is absent. Run
// check_member_order on the object first.
std::optional<std::string> expect_string(const json& object, std::string_view key,
                                         std::string_view value) {
  const auto& v = object.at(std::string(key));
  if (!v.is_string() || v.get_ref<const std::string&>() != value)
    return "member " + in_quotes(key) + " must be the string " + in_quotes(value);
  return std::nullopt;
}

std::optional<std::string> expect_whole(const json& object, std::string_view key, long long value) {
  const auto& v = object.at(std::string(key));
  // The type test comes before the conversion, so 1.0 and "1" are refused where 1 is wanted.
  if (!v.is_number_integer() || v.get<long long>() != value)
    return "member " + in_quotes(key) + " must be the number " + std::to_string(value);
  return std::nullopt;
}

std::optional<std::string> expect_id(const json& object, std::string_view key) {
  const auto& v = object.at(std::string(key));
  if (!v.is_string() || !is_base64_id(v.get_ref<const std::string&>()))
    return "member " + in_quotes(key) + " must be a base64 text of 16 bytes";
  return std::nullopt;
}

std::optional<std::string> check_device_data(const json& data) {
  if (!data.is_object()) return "member \"DeviceData\" must be an object";
  // The order check must stay ahead of the value checks, which rely on every listed member being
  // present.
  if (auto fault = check_member_order(data, device_data_members, "\"DeviceData\"")) return fault;
  if (auto fault = expect_id(data, "SessionID")) return fault;
  if (auto fault = expect_id(data, "ID")) return fault;
  if (auto fault = expect_string(data, "DeviceDescription", device_description)) return fault;
  if (!data.at("Login").is_string()) return "member \"Login\" must be a string";
  if (auto fault = expect_string(data, "AvatarHash", "")) return fault;
  return expect_string(data, "StatusID", zero_status_id);
}

} // namespace

bool is_base64_id(std::string_view text) {
  // 24 characters are six groups of four, which stand for 18 bytes; the two padding signs take
  // away two and leave 16. Decoding is still needed to reject characters outside the alphabet.
  if (text.size() != 24 || !text.ends_with("==")) return false;
  auto bytes = base64_decode(text);
  return bytes && bytes->size() == 16;
}

std::optional<std::string> check_device_config(const json& message) {
  if (!message.is_object()) return "DEVICE_CONFIG must be a JSON object";
  if (auto fault = check_member_order(message, top_members, "DEVICE_CONFIG")) return fault;
  if (auto fault = expect_string(message, "MessageID", "DEVICE_CONFIG")) return fault;
  const auto& ssrc = message.at("Ssrc");
  // nlohmann reads 1.0 as a float: a whole value written with a fraction is not a whole number.
  bool ssrc_ok =
      ssrc.is_number_unsigned() || (ssrc.is_number_integer() && ssrc.get<long long>() >= 0);
  // Negative numbers are ruled out before the unsigned conversion, which would turn -1 into a huge
  // value. The upper bound is the largest 32-bit unsigned number.
  if (!ssrc_ok || ssrc.get<unsigned long long>() > 0xFFFFFFFFull)
    return "member \"Ssrc\" must be a whole number from 0 to 4294967295";
  if (auto fault = expect_string(message, "AppName", "ApiClientWEB")) return fault;
  if (auto fault = expect_string(message, "VersionName", "5.5")) return fault;
  if (auto fault = expect_whole(message, "VersionCode", 1)) return fault;
  if (auto fault = expect_whole(message, "AudioCodec", 1)) return fault;
  // This compares JSON values, type included, so the number 1 and the string "true" are both
  // refused.
  if (message.at("VoiceOverTcp") != true) return "member \"VoiceOverTcp\" must be true";
  const auto& password = message.at("Password");
  // Null stands for a console that had no password to send; the login then fails instead.
  if (!password.is_string() && !password.is_null())
    return "member \"Password\" must be a string or null";
  return check_device_data(message.at("DeviceData"));
}

bool has_whitespace_between_tokens(std::string_view text) {
  return scan_json_text(text).whitespace_between_tokens;
}

} // namespace corvane::sim
