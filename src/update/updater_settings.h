#pragma once
// The updater's section of the built-in configuration.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::update {

struct WindowsInstallSettings {
  std::string install_mode = "passive"; // "basicUi", "quiet" or "passive"
  std::vector<std::string> installer_args;
};

struct UpdaterSettings {
  // Manifest addresses, tried in order; empty disables the update check.
  std::vector<std::string> endpoints;
  // Base64 of the whole minisign public key file (152 characters).
  std::string pubkey;
  WindowsInstallSettings windows;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  // PEM text of an extra certificate authority trusted for the update server (test builds).
  std::string extra_ca_pem;
  // Time limits of the check and the download. A server that accepts the connection and then
  // stays silent would otherwise hold the update loop for good; both are generous for slow
  // links: the TCP and TLS set-up may take 30 s, and a transfer may go 120 s without a byte.
  std::chrono::seconds connect_time_limit{30};
  std::chrono::seconds stall_time_limit{120};
  // Overall deadlines: a server (or anyone on a plain-http path) trickling a byte a second
  // would pass the stall limit and hold the hourly loop for good. A manifest is a few kilobytes;
  // 30 minutes fetches the largest package below at 300 KB/s.
  std::chrono::seconds check_time_limit{300};
  std::chrono::seconds download_time_limit{1800};
  // Largest package accepted. The whole package is held in memory until its signature has been
  // checked; an installer of this console is tens of megabytes, so 512 MiB leaves room for
  // growth while a hostile server cannot fill the memory.
  std::uint64_t package_size_limit = 512ull * 1024 * 1024;
};

} // namespace corvane::update
