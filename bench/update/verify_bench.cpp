// Verification of a large update package: the updater's download into memory and minisign check
// against a local HTTPS server, then the check alone against libsodium's raw BLAKE2b-512 over
// the same buffer. Started by run.js, which makes the package, key, signatures and server.
//
//   corvane-update-bench <url> <prehashed signature b64> <legacy signature b64> <pubkey b64>
//   <ca.pem>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sodium.h>
#include <sstream>
#include <sys/resource.h>
#include <vector>

#include "update/minisign_verify.h"
#include "update/updater.h"

namespace update = corvane::update;
using Clock = std::chrono::steady_clock;

namespace {

// The kernel keeps ru_maxrss as a high-water mark for the whole life of the process, in KiB on
// Linux. It never falls, so the moment of the call decides which work it covers.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Skips the six characters of "VmRSS:"; std::stol then passes over the padding and stops at the
// unit, leaving the number in KiB. Without such a line the result is 0.
long current_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

template <class F> double seconds(F&& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its own copy, so sorting leaves the caller's list in run order. With seven runs the result
// is element 3; an empty list would be read out of bounds.
double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s url prehashed-sig legacy-sig pubkey ca.pem\n", argv[0]);
    return 2;
  }
  // Only a negative result is a failure: libsodium returns 1 when it was already initialised.
  if (sodium_init() < 0) return 1;
  update::UpdaterSettings settings;
  settings.endpoints = {"https://127.0.0.1/unused"};
  settings.pubkey = argv[4];
  std::ifstream ca(argv[5]);
  std::ostringstream ca_text;
  ca_text << ca.rdbuf();
  settings.extra_ca_pem = ca_text.str();
  update::UpdaterContext context;
  context.product_name = "MCPTT Corvane";
  context.running_version = "1.0.0";
  auto updater = update::Updater::build(settings, context);
  if (!updater.ok()) return std::fprintf(stderr, "%s\n", updater.error().message.c_str()), 1;

  update::OfferedUpdate offered{*update::parse_semver("1.0.1"), argv[1], argv[2], {}, {}, {}};
  const long rss_before = current_rss_kib();
  auto package = updater.value().download(offered, nullptr, nullptr);
  if (!package.ok()) return std::fprintf(stderr, "%s\n", package.error().message.c_str()), 1;
  // Read before the timed runs below, because anything they allocate could raise the mark and be
  // charged to the download.
  const long peak = peak_rss_kib();
  const double size_kib = package.value().size() / 1024.0;

  std::span<const std::uint8_t> bytes = package.value();
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash;
  // Interleaved, so that a slower stretch of a shared machine hits all three alike.
  std::vector<double> raw_times, prehashed_times, legacy_times;
  for (int run = 0; run < 7; ++run) {
    raw_times.push_back(seconds([&] {
      crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
    }));
    // A rejected signature aborts the program, so the time of a failed check never enters the
    // figures.
    prehashed_times.push_back(seconds([&] {
      if (!update::minisign::verify_package(bytes, argv[2], argv[4]).ok()) std::abort();
    }));
    legacy_times.push_back(seconds([&] {
      if (!update::minisign::verify_package(bytes, argv[3], argv[4]).ok()) std::abort();
    }));
  }
  // The median keeps one disturbed run from shifting a figure, and both verify figures are then
  // divided by the raw hash time.
  const double raw = median(raw_times), prehashed = median(prehashed_times),
               legacy = median(legacy_times);
  const double mib = package.value().size() / (1024.0 * 1024.0);
  std::printf("package                          %.0f MiB\n", mib);
  std::printf("raw BLAKE2b-512 (baseline)       %.3f s  %.0f MiB/s\n", raw, mib / raw);
  std::printf("verify, prehashed \"ED\"           %.3f s  %.0f MiB/s  ratio %.3f (aim <= 1.1)\n",
              prehashed, mib / prehashed, prehashed / raw);
  std::printf("verify, legacy \"Ed\"              %.3f s  %.0f MiB/s  ratio %.3f (no aim)\n",
              legacy, mib / legacy, legacy / raw);
  // Both sides are in KiB, so the quotient is a plain factor. With 20 MiB resident before, a peak
  // of 230 MiB and a package of 200 MiB it prints 1.050x.
  std::printf("peak memory over the package     %.3fx of its size (download + verification; "
              "%ld MiB before the download)\n",
              (peak - rss_before) / size_kib, rss_before / 1024);
  return 0;
}
