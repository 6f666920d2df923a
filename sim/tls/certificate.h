#pragma once
// The simulator's own TLS identity: a self-signed certificate for localhost and 127.0.0.1,
// created once and kept, so that a console built to trust it keeps working across restarts.
#include <optional>
#include <string>

namespace corvane::sim {

struct certificate_files {
  std::string cert_file;
  std::string key_file;
};

// The state directory: $XDG_STATE_HOME/corvane-sim, else ~/.local/state/corvane-sim.
std::optional<std::string> default_state_directory();

// Returns the pair in `directory`, creating it (and the directory, mode 0700) when either file
// is missing. The key file is written with mode 0600. Throws std::runtime_error on failure.
certificate_files ensure_self_signed_certificate(const std::string& directory);

} // namespace corvane::sim
