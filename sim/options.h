#pragma once
// The command line of corvane-sim.
#include "session/messages.h"
#include "voice/impairment_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::sim {

// How a console's voice reaches the other consoles: at once as it arrives (each frame as the
// console's capture fills it), or re-timed to one frame per frame period.
enum class relay_pacing { arrival, paced };

struct sim_options {
  std::string address = "127.0.0.1";
  unsigned short port = 20014;
  std::string cert_file;
  std::string key_file;
  std::string state_dir;
  std::optional<std::string> make_cert_dir;
  audio_settings audio;
  std::vector<std::string> users; // NAME:PASSWORD
  std::string users_file;
  std::optional<std::uint32_t> seed;
  std::string scenario_file;
  std::string record_dir;
  std::string clips_dir;
  bool verbose = false;
  bool radio_traffic = true;
  bool print_stats = false;
  relay_pacing relay = relay_pacing::arrival;
  impairment_settings impairment;
  int load_channels = 0;
  // Connections served at once; more are closed as soon as they are accepted.
  int max_connections = 64;
  bool hash_password = false;
  bool help = false;
};

// The options, or the message for a bad command line.
std::variant<sim_options, std::string> parse_options(const std::vector<std::string>& args);
const char* usage_text();

} // namespace corvane::sim
