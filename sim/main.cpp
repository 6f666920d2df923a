// corvane-sim: the dispatch server simulator. A TLS WebSocket server speaking the console's
// wire protocol, with channels, radios, floor control and voice, for demos, training and tests.
#include "hub/directory.h"
#include "hub/dispatch_hub.h"
#include "options.h"
#include "session/credentials.h"
#include "session/listener.h"
#include "session/message_log.h"
#include "tls/certificate.h"
#include "traffic/radio_traffic.h"
#include "traffic/scenario.h"
#include "traffic/voice_clips.h"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <sys/resource.h>

namespace net = boost::asio;
using namespace corvane::sim;

namespace {

// Added when neither --user nor --users-file supplies anyone, in the same form that --user takes.
constexpr const char* demo_user = "dispatcher:corvane";
constexpr auto shutdown_grace = std::chrono::seconds(2);

// Resolves Linux's own link to the running program, so the default sim-clips directory is found
// beside it whatever the working directory. If the link cannot be read the result is ".", without
// an exception.
std::string program_directory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

int make_cert(const std::string& dir) {
  auto files = ensure_self_signed_certificate(dir);
  std::printf("%s\n%s\n", files.cert_file.c_str(), files.key_file.c_str());
  return 0;
}

int print_password_hash() {
  std::string password;
  std::getline(std::cin, password);
  std::printf("%s\n", hash_password(password).c_str());
  return 0;
}

// The Asio calls used here throw on failure, so an unreadable file ends in main()'s catch with
// exit code 1. The certificate goes in before the key, which lets OpenSSL reject a key that does
// not match it.
void load_tls(net::ssl::context& tls, const certificate_files& files) {
  tls.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                  net::ssl::context::no_sslv3 | net::ssl::context::single_dh_use);
  // Refuses handshakes below TLS 1.2; the options above rule out just the SSL versions.
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  tls.use_certificate_chain_file(files.cert_file);
  tls.use_private_key_file(files.key_file, net::ssl::context::pem);
}

// User plus system time of the whole process: 1 s + 250000 us of one and 0 s + 500000 us of the
// other give 1.75.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Builds the parts in dependency order, then serves until a stop signal has run its course.
// Expects options that parse_options() accepted.
int run(const sim_options& options) {
  message_log log(options.verbose);

  certificate_files cert{options.cert_file, options.key_file};
  // parse_options() lets the two paths be given together or not at all, so testing one is enough.
  if (cert.cert_file.empty()) {
    auto state_dir =
        options.state_dir.empty() ? default_state_directory() : std::optional(options.state_dir);
    if (!state_dir)
      throw std::runtime_error("no state directory: set HOME, XDG_STATE_HOME or --state-dir");
    cert = ensure_self_signed_certificate(*state_dir);
  }
  net::ssl::context tls(net::ssl::context::tls_server);
  load_tls(tls, cert);

  credential_store users;
  for (const auto& user : options.users)
    if (auto error = users.add_plain(user)) throw std::runtime_error(*error);
  if (!options.users_file.empty())
    if (auto error = users.load_file(options.users_file)) throw std::runtime_error(*error);
  // Taken before the demo user goes in, since the store is not empty afterwards and the start-up
  // lines depend on the answer.
  bool demo = users.empty();
  if (demo) users.add_plain(demo_user);

  std::optional<scenario> script;
  if (!options.scenario_file.empty()) script = scenario::load(options.scenario_file);
  if (!options.record_dir.empty()) std::filesystem::create_directories(options.record_dir);

  // Dereferenced unchecked: parse_options() has already turned away a rate and period without a
  // whole sample count.
  std::size_t frame_samples =
      *frame_sample_count(options.audio.sample_rate_hz, options.audio.frame_ms);
  auto voices = voice_library::load(options.clips_dir.empty() ? program_directory() + "/sim-clips"
                                                              : options.clips_dir,
                                    options.audio.sample_rate_hz, frame_samples);
  auto dir =
      options.load_channels > 0 ? directory::load_test(options.load_channels) : directory::demo();
  // The optional is tested for presence, so --seed 0 counts as a seed. The hub and the traffic
  // share the value, and it is printed below so that a run can be repeated.
  std::uint32_t seed = options.seed ? *options.seed : std::random_device{}();

  net::io_context ioc(1);
  hub_settings settings{options.audio, options.relay, options.record_dir, options.impairment};
  // dir, users and script are moved from here; later code reaches the directory through hub.dir().
  dispatch_hub hub(ioc, settings, std::move(dir), std::move(users), std::move(script), log);
  hub.set_scripted_voices(&voices, seed);
  radio_traffic traffic(ioc, hub, voices, seed);

  auto server = std::make_shared<listener>(
      ioc, tls, net::ip::tcp::endpoint(net::ip::make_address(options.address), options.port), hub,
      static_cast<std::size_t>(options.max_connections));
  server->run();

  // Asks the listener for the port, because with --port 0 the option does not hold the one in use.
  std::printf("corvane-sim: listening on wss://%s:%u\n", options.address.c_str(), server->port());
  std::printf("corvane-sim: certificate %s\n", cert.cert_file.c_str());
  if (demo)
    std::printf("corvane-sim: demo user \"dispatcher\", password \"corvane\"\n");
  else
    std::printf("corvane-sim: %zu user(s) from the command line and users file\n",
                options.users.size());
  std::printf(
      "corvane-sim: radios 3B7 and 31D2 do not answer 1:1 calls; %zu voice clip(s)%s; seed %u\n",
      voices.clips().size(), voices.synthesised() ? " (synthesised)" : "", seed);
  if (options.impairment.active())
    std::printf("corvane-sim: %s\n", options.impairment.describe().c_str());
  // Redirected output is block buffered; without the flush a waiting script might not see these
  // lines while the loop runs.
  std::fflush(stdout);

  if (options.radio_traffic) traffic.start();
  // Device i talks on channel i, and clips are reused in turn: with 3 clips, channels 0 to 4 get
  // clips 0, 1, 2, 0, 1.
  for (int i = 0; i < options.load_channels; ++i) {
    const auto& channel = hub.dir().channels()[static_cast<std::size_t>(i)];
    hub.radio_talk_on_channel(hub.dir().devices()[static_cast<std::size_t>(i)].id, channel.id,
                              voices.clips()[static_cast<std::size_t>(i) % voices.clips().size()],
                              true);
  }

  double cpu_at_start = cpu_seconds();
  auto started = std::chrono::steady_clock::now();
  // One JSON line: counts since the start, the greatest lateness since the previous line.
  auto print_stats = [&] {
    const auto& s = hub.stats();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "{\"ticks\":%llu,\"frames\":%llu,\"late_frames\":%llu,\"skipped_ticks\":%llu,"
        "\"max_late_ms\":%.3f,\"cpu_s\":%.3f,\"wall_s\":%.3f,\"dropped_console_voice\":%llu,"
        "\"dropped_outgoing_voice\":%llu}\n",
        static_cast<unsigned long long>(s.ticks), static_cast<unsigned long long>(s.frames),
        static_cast<unsigned long long>(s.late_frames),
        static_cast<unsigned long long>(s.skipped_ticks), s.max_lateness.count() / 1000.0,
        cpu_seconds() - cpu_at_start, wall,
        static_cast<unsigned long long>(hub.dropped_console_voice()),
        static_cast<unsigned long long>(hub.dropped_outgoing_voice()));
    std::fflush(stdout);
    hub.reset_max_lateness();
  };
  // SIGUSR1 prints the statistics now: a benchmark takes them around its measuring window.
  net::signal_set stats_signal(ioc, SIGUSR1);
  // A wait completes once, so the handler arms the next; being a std::function lets the lambda
  // call itself by name.
  std::function<void()> wait_for_stats_signal = [&] {
    stats_signal.async_wait([&](boost::system::error_code ec, int) {
      if (ec) return;
      // The signal is taken even without --stats, as its default action would end the process.
      if (options.print_stats) print_stats();
      wait_for_stats_signal();
    });
  };
  wait_for_stats_signal();
  net::signal_set signals(ioc, SIGINT, SIGTERM);
  net::steady_timer grace(ioc);
  signals.async_wait([&](boost::system::error_code ec, int) {
    if (ec) return;
    server->stop();
    traffic.stop();
    stats_signal.cancel();
    hub.shutdown();
    // Consoles get a moment to take the close; then the loop ends whatever is still pending.
    grace.expires_after(shutdown_grace);
    // The timer is itself pending work, so a stop takes the full two seconds even when no console
    // is connected.
    grace.async_wait([&](boost::system::error_code) { ioc.stop(); });
  });
  ioc.run();

  if (options.print_stats) print_stats();
  std::printf("corvane-sim: stopped\n");
  return 0;
}

} // namespace

// Exit codes: 0 for success, 2 for a bad command line, 1 for a standard exception from whichever
// mode was running.
int main(int argc, char** argv) {
  try {
    auto parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (auto* error = std::get_if<std::string>(&parsed)) {
      std::fprintf(stderr, "corvane-sim: %s\n", error->c_str());
      return 2;
    }
    const auto& options = std::get<sim_options>(parsed);
    // Help wins over the other modes, and --make-cert over --hash-password; the server starts when
    // none of them is set.
    if (options.help) {
      std::fputs(usage_text(), stdout);
      return 0;
    }
    if (options.make_cert_dir) return make_cert(*options.make_cert_dir);
    if (options.hash_password) return print_password_hash();
    return run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvane-sim: %s\n", e.what());
    return 1;
  }
}
