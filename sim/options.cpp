/*
 * Turns the command line into a sim_options or into one message for the user. Two tables drive it:
 * options that take a value map to setters, and plain flags map to bools, both pointing into the
 * same local sim_options. One loop walks the arguments and stops at the first error. Checks that
 * involve several options follow it, so the order of the arguments does not matter to them. The
 * help text is a separate literal, not generated from the tables.
 */
#include "options.h"

#include "voice/voice_frame.h"

#include <charconv>
#include <functional>
#include <map>

namespace corvane::sim {
namespace {

// Accepts the text just when the whole of it is a number of type T from low to high, both
// included. from_chars takes no leading space or plus sign and reports overflow, so "", " 80",
// "80x" and, for a 16-bit port, "70000" give nullopt.
template <typename T> std::optional<T> parse_number(const std::string& text, T low, T high) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

} // namespace

const char* usage_text() {
  // Printed by --help as it stands. The defaults and limits in it are written out by hand, so a
  // change in sim_options or in a setter's range needs one here too.
  return R"(usage: corvane-sim [options]
  Simulates the dispatch server: a TLS WebSocket on 127.0.0.1:20014 with channels, radios,
  floor control and voice.

  --address ADDR        listen address (default 127.0.0.1)
  --port N              listen port (default 20014; 0 picks a free one, printed at start-up)
  --cert FILE --key FILE
                        TLS certificate chain and key (PEM); without them a self-signed
                        localhost certificate is made once in the state directory
  --state-dir DIR       where that certificate lives (default $XDG_STATE_HOME/corvane-sim or
                        ~/.local/state/corvane-sim)
  --make-cert DIR       create (or keep) the self-signed certificate in DIR, print its path, exit
  --sample-rate HZ      announced "AudioSampleRate" (default 8000)
  --frame-ms MS         announced "AudioFrameSize" (default 20)
  --user NAME:PASSWORD  a user who may sign in (repeatable; default dispatcher:corvane)
  --users-file FILE     users as login:pbkdf2-sha256:... lines (see --hash-password)
  --hash-password       read a password from standard input, print its users-file record, exit
  --seed N              make the random radio traffic and directory changes repeatable
  --scenario FILE       scripted mode: the scenario's messages at its times, no random traffic
  --no-traffic          no random radio traffic and no directory changes
  --record-dir DIR      save every console transmission as one WAV file in DIR
  --clips DIR           voice clips (*.wav) the radios talk with (default: sim-clips beside
                        the program; speech-like audio is synthesised when there are none)
  --relay arrival|paced relay console voice as it arrives (default) or one frame per period
  Voice impairment, off by default: applied to each console connection apart, to every voice
  frame it receives (relayed, after --relay, or from the radios), order always kept (nothing
  overtakes a held frame); the line "voice impairment: ..." at start-up shows it.
  --voice-jitter-ms MAX delay each frame by 0 to MAX ms more (uniform; whole ms, up to 2000)
  --voice-loss PCT      lose PCT percent of the frames at random (0 to 100, e.g. 2 or 0.5)
  --voice-burst-loss PCT[:MEAN]
                        lose frames in bursts (two-state model, every frame lost in the bad
                        state): PCT percent in the long run, MEAN frames a burst (default 3)
  --voice-hold MS:EVERY_S[:FIRST_S]
                        hold delivery for MS ms every EVERY_S seconds, the first FIRST_S s
                        after the connection's first frame (default 5), then deliver at once
  --voice-clock-ppm PPM send each call's voice PPM parts per million fast (positive) or slow
                        (negative), -1000 to 1000: a slow call's frame k leaves
                        k x frame period x |PPM| x 1e-6 late; a fast call starts
                        600 s x PPM x 1e-6 late (300 ms at 500) and runs ahead out of that
                        reserve, enough for ten minutes of talk
  --voice-impair-seed N seed (default 1): a seed drops and delays the same frames as the WebRTC
                        anchor's impairment model does for it
  --load-channels N     benchmark load: N channels with a radio talking on each without end
  --max-connections N   connections served at once; more are closed at once (default 64)
  --stats               print timing statistics of the voice pacing as JSON at exit
  --verbose             log one line per message in and out (passwords masked)
  --help                this text
)";
}

// A repeated --port keeps the last value, while --user collects them. --help sets a flag and
// parsing goes on, so a bad option after it is reported instead of the help.
std::variant<sim_options, std::string> parse_options(const std::vector<std::string>& args) {
  sim_options o;
  using setter = std::function<std::optional<std::string>(const std::string&)>;
  // Makes a setter that holds a reference to the field and copies of the limits. The field's own
  // type picks the parser, so the limits must fit in it: 65535 is the most a 16-bit port can take.
  // A refused value leaves the field as it was.
  auto number_into = [](auto& field, auto low, auto high, const char* what) {
    return setter([&field, low, high, what](const std::string& v) -> std::optional<std::string> {
      auto n = parse_number<std::remove_reference_t<decltype(field)>>(v, low, high);
      if (!n)
        return std::string(what) + " must be a whole number from " + std::to_string(low) + " to " +
               std::to_string(high);
      field = *n;
      return std::nullopt;
    });
  };
  // Takes the text unchecked, the empty string included; an empty --users-file then counts as not
  // given.
  auto text_into = [](std::string& field) {
    return setter([&field](const std::string& v) -> std::optional<std::string> {
      field = v;
      return std::nullopt;
    });
  };
  // Parsed into a plain variable and copied to the optional after the loop, so that --seed 0 and
  // no --seed stay distinct.
  std::uint32_t seed = 0;
  bool seed_given = false;
  // The setters point into o and other locals, so the table must not outlive this call.
  std::map<std::string, setter> with_value = {
      {"--address", text_into(o.address)},
      {"--port", number_into(o.port, 0, 65535, "--port")},
      {"--cert", text_into(o.cert_file)},
      {"--key", text_into(o.key_file)},
      {"--state-dir", text_into(o.state_dir)},
      {"--make-cert",
       [&](const std::string& v) -> std::optional<std::string> {
         // Having a value at all selects this mode in main(), which is why the field is optional.
         o.make_cert_dir = v;
         return std::nullopt;
       }},
      {"--sample-rate", number_into(o.audio.sample_rate_hz, 1000, 192000, "--sample-rate")},
      {"--frame-ms", number_into(o.audio.frame_ms, 1, 1000, "--frame-ms")},
      {"--user",
       [&](const std::string& v) -> std::optional<std::string> {
         o.users.push_back(v);
         return std::nullopt;
       }},
      {"--users-file", text_into(o.users_file)},
      {"--seed",
       [&](const std::string& v) -> std::optional<std::string> {
         seed_given = true;
         // Builds a setter and calls it at once; the unsigned limits let the range cover 32 bits.
         return number_into(seed, 0u, 4294967295u, "--seed")(v);
       }},
      {"--scenario", text_into(o.scenario_file)},
      {"--record-dir", text_into(o.record_dir)},
      {"--clips", text_into(o.clips_dir)},
      {"--relay",
       [&](const std::string& v) -> std::optional<std::string> {
         if (v == "arrival")
           o.relay = relay_pacing::arrival;
         else if (v == "paced")
           o.relay = relay_pacing::paced;
         else
           return "--relay must be arrival or paced";
         return std::nullopt;
       }},
      {"--voice-jitter-ms", [&](const std::string& v) { return parse_jitter(v, o.impairment); }},
      {"--voice-loss", [&](const std::string& v) { return parse_loss(v, o.impairment); }},
      {"--voice-burst-loss",
       [&](const std::string& v) { return parse_burst_loss(v, o.impairment); }},
      {"--voice-hold", [&](const std::string& v) { return parse_hold(v, o.impairment); }},
      {"--voice-clock-ppm", [&](const std::string& v) { return parse_clock_ppm(v, o.impairment); }},
      {"--voice-impair-seed",
       number_into(o.impairment.seed, 0u, 4294967295u, "--voice-impair-seed")},
      {"--load-channels", number_into(o.load_channels, 0, 10000, "--load-channels")},
      {"--max-connections", number_into(o.max_connections, 1, 100000, "--max-connections")},
  };
  // These flags switch something on; --no-traffic switches something off and is therefore handled
  // apart in the loop.
  std::map<std::string, bool*> flags = {{"--verbose", &o.verbose},
                                        {"--stats", &o.print_stats},
                                        {"--hash-password", &o.hash_password},
                                        {"--help", &o.help},
                                        {"-h", &o.help}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& arg = args[i];
    if (arg == "--no-traffic") {
      o.radio_traffic = false;
    } else if (auto flag = flags.find(arg); flag != flags.end()) {
      *flag->second = true;
    } else if (auto option = with_value.find(arg); option != with_value.end()) {
      // The next argument is the value whatever it looks like: in "--cert --key k.pem" the
      // certificate becomes "--key", and k.pem is then an unknown option.
      if (i + 1 >= args.size()) return arg + " needs a value";
      // The increment steps over the value, so the loop does not read it as an option.
      if (auto error = option->second(args[++i])) return *error;
    } else {
      return "unknown option " + arg + " (see --help)";
    }
  }
  if (seed_given) o.seed = seed;
  if (auto error = check_impairment(o.impairment)) return *error;
  // True when exactly one of the two is given. run() relies on this and looks at the certificate
  // alone.
  if (o.cert_file.empty() != o.key_file.empty()) return "--cert and --key go together";
  // 8000 Hz at 20 ms is 160 samples; 11025 Hz at 20 ms would be 220.5 and is refused. run()
  // dereferences the same result unchecked.
  if (!frame_sample_count(o.audio.sample_rate_hz, o.audio.frame_ms))
    return "--sample-rate times --frame-ms must give a whole number of samples per frame";
  // Done after the loop, so a scenario or load channels silence the random traffic wherever they
  // stand on the line.
  if (!o.scenario_file.empty() || o.load_channels > 0) o.radio_traffic = false;
  return o;
}

} // namespace corvane::sim
