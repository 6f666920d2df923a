/*
 * Turns a scenario's JSON text into a time-ordered list of outputs for one console. Parsing keeps
 * the steps as JSON and runs a trial expansion with made-up console data; the real expansion runs
 * later with that console's ids and audio settings. Because the stored steps are never altered,
 * one parsed scenario can be expanded for many consoles. Checking and converting happen in the
 * same pass, so a fault in a step surfaces as an exception that carries its position.
 */
#include "traffic/scenario.h"

#include "traffic/voice_clips.h"
#include "voice/alaw.h"
#include "voice/voice_frame.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::sim {
namespace {

// Bounds a step's "at" to 86,400,000 ms. The frames of a voice step are timed from there and may
// run past it.
constexpr long long longest_scenario_ms = 24LL * 60 * 60 * 1000;
// The whole tone of a voice step is built in memory, so its length needs a cap: 100000 frames of
// 20 ms are 2000 seconds.
constexpr long long most_voice_frames = 100000;

// Takes the zero-based index and reports it counted from one, so index 0 reads "scenario step 1".
[[noreturn]] void fault(std::size_t step, const std::string& what) {
  throw std::runtime_error("scenario step " + std::to_string(step + 1) + ": " + what);
}

// Continues after the inserted text, so a replacement that contains the pattern itself cannot loop
// forever. `from` must not be empty.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
}

// Walks arrays and objects recursively and rewrites string values in place; object keys, numbers
// and booleans stay as they are.
void substitute(ordered_json& value, const scenario_context& c) {
  if (value.is_string()) {
    auto text = value.get<std::string>();
    replace_all(text, "${console}", c.console_id);
    replace_all(text, "${login}", c.login);
    replace_all(text, "${user}", c.user_id);
    value = text;
  } else if (value.is_structured()) {
    for (auto& child : value)
      substitute(child, c);
  }
}

// Returns `fallback` without a range check when the key is absent. Callers use this by passing -1
// with a lower bound of 0 or 1: a negative result can then mean only "missing". A number written
// as 5.0 is a float to the JSON library and is refused.
long long whole_member(const ordered_json& object, const char* key, long long fallback,
                       long long low, long long high, std::size_t step) {
  if (!object.contains(key)) return fallback;
  const auto& v = object.at(key);
  if (!v.is_number_integer() || v.get<long long>() < low || v.get<long long>() > high)
    fault(step, std::string("\"") + key + "\" must be a whole number from " + std::to_string(low) +
                    " to " + std::to_string(high));
  return v.get<long long>();
}

} // namespace

// Throws for malformed JSON, a wrong top-level shape or a bad step; an empty "steps" array is
// accepted.
scenario scenario::parse(const std::string& json_text) {
  ordered_json document;
  try {
    document = ordered_json::parse(json_text);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("scenario is not valid JSON: ") + e.what());
  }
  if (!document.is_object()) throw std::runtime_error("scenario must be a JSON object");
  scenario s;
  if (document.contains("lists")) {
    if (!document["lists"].is_boolean())
      throw std::runtime_error("scenario \"lists\" must be true or false");
    s.lists_ = document["lists"].get<bool>();
  }
  if (!document.contains("steps") || !document["steps"].is_array())
    throw std::runtime_error("scenario needs \"steps\", an array");
  s.steps_ = document["steps"];
  // Check every step now, so a bad file fails at start-up rather than mid-session.
  scenario_context probe{"AAAAAAAAAAAAAAAAAAAAAA==", "probe", "U-0", 8000, 20};
  // The result is dropped, as just the exceptions matter. The probe's 8000 Hz limits "tone" to
  // 4000 here, and the later expansion checks it again at the console's own rate, so that call can
  // still throw.
  s.expand(probe);
  return s;
}

scenario scenario::load(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the scenario file " + path);
  std::stringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

// Gives one output per step, except that a voice step gives one per frame. Throws on the first
// faulty step.
std::vector<scenario_step_output> scenario::expand(const scenario_context& context) const {
  std::vector<scenario_step_output> out;
  // A missing count becomes 0, which is a fault just for voice steps; scenarios without voice
  // still expand.
  std::size_t frame_samples =
      frame_sample_count(context.sample_rate_hz, context.frame_ms).value_or(0);
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    const auto& step = steps_[i];
    if (!step.is_object()) fault(i, "must be an object");
    scenario_step_output base;
    base.at = std::chrono::milliseconds(whole_member(step, "at", -1, 0, longest_scenario_ms, i));
    if (base.at.count() < 0) fault(i, "needs \"at\", the time in milliseconds");
    if (step.contains("after")) {
      // On a const JSON value, operator[] requires the key to exist, hence the contains() test
      // before each such access.
      const auto& after = step["after"];
      // A value that is not a string equals neither word and so ends in the fault below.
      if (after == "connect")
        base.after = scenario_phase::connect;
      else if (after != "login")
        fault(i, "\"after\" must be \"connect\" or \"login\"");
    }
    // Each contains() adds 0 or 1. A step with "send" and "close" gives 2, one with "at" alone
    // gives 0, and both are refused.
    int actions = step.contains("send") + step.contains("raw") + step.contains("voice") +
                  step.contains("close") + step.contains("radio_talk") +
                  step.contains("radio_call");
    if (actions != 1)
      fault(i, "needs exactly one of \"send\", \"raw\", \"voice\", \"close\", \"radio_talk\", "
               "\"radio_call\"");

    if (step.contains("send")) {
      // A copy, so the placeholders remain in steps_ for the next console.
      auto batch = step["send"];
      if (!batch.is_array()) fault(i, "\"send\" must be an array of messages (one batch)");
      substitute(batch, context);
      // Compact output on one line. The error handler replaces invalid UTF-8, which a substituted
      // id could bring in, where the default would throw.
      base.text = batch.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      out.push_back(base);
    } else if (step.contains("raw")) {
      if (!step["raw"].is_string()) fault(i, "\"raw\" must be a string");
      // No substitution here: placeholders in "raw" go out literally, as do those in voice and
      // radio steps.
      base.text = step["raw"].get<std::string>();
      out.push_back(base);
    } else if (step.contains("close")) {
      base.action = scenario_action::close;
      // The key is known to be present, so the fallback is never used.
      base.close_code = static_cast<int>(whole_member(step, "close", 1000, 1000, 4999, i));
      out.push_back(base);
    } else if (step.contains("radio_talk") || step.contains("radio_call")) {
      bool talk = step.contains("radio_talk");
      const auto& what = step[talk ? "radio_talk" : "radio_call"];
      if (!what.is_object() || !what.contains("radio") || !what["radio"].is_string())
        fault(i, "needs \"radio\", the radio's device id");
      // For a radio call, `channel` stays empty.
      base.action = talk ? scenario_action::radio_talk : scenario_action::radio_call;
      base.radio = what["radio"].get<std::string>();
      if (talk) {
        if (!what.contains("channel") || !what["channel"].is_string())
          fault(i, "\"radio_talk\" needs \"channel\"");
        base.channel = what["channel"].get<std::string>();
      }
      out.push_back(base);
    } else {
      const auto& voice = step["voice"];
      if (!voice.is_object()) fault(i, "\"voice\" must be an object");
      if (!voice.contains("call") || !voice["call"].is_string())
        fault(i, "\"voice\" needs \"call\", a string");
      auto call_id = voice["call"].get<std::string>();
      auto frames = whole_member(voice, "frames", -1, 1, most_voice_frames, i);
      if (frames < 0) fault(i, "\"voice\" needs \"frames\", the number of frames");
      // The upper bound is half the sample rate, the highest frequency the samples can represent.
      // A tone of 0 gives silence, since every sine value is then 0.
      auto tone_hz = whole_member(voice, "tone", 440, 0, context.sample_rate_hz / 2, i);
      // These two ranges match 32 and 16 bits, so the casts for the builder below lose nothing.
      auto ssrc = whole_member(voice, "ssrc", 0x5C5C0001, 0, 0xFFFFFFFFLL, i);
      auto first_sequence = whole_member(voice, "sequence", 1, 0, 65535, i);
      // Must come before the cutting: cut_into_frames() advances by this count and would never end
      // with 0.
      if (frame_samples == 0)
        fault(i, "no whole frame sample count for the announced audio settings");
      // One continuous tone across the frames, so the listener hears no clicks.
      auto samples = sine_tone(context.sample_rate_hz, static_cast<double>(tone_hz),
                               frame_samples * static_cast<std::size_t>(frames));
      auto payloads = cut_into_frames(samples, frame_samples);
      // One builder serves the whole step, so its frames form a single stream.
      voice_frame_builder builder(static_cast<std::uint32_t>(ssrc),
                                  static_cast<std::uint16_t>(first_sequence));
      for (std::size_t k = 0; k < payloads.size(); ++k) {
        auto frame = base;
        // With "at" 600 and 20 ms frames, the first frame is due at 600, the second at 620 and the
        // fiftieth at 1580.
        frame.at =
            base.at + std::chrono::milliseconds(static_cast<long long>(k) * context.frame_ms);
        frame.text = message::voice_packet_batch(builder.build_data(payloads[k]), call_id);
        out.push_back(std::move(frame));
      }
    }
  }
  // Voice frames interleave with other steps: a message at 610 lands between the frames at 600 and
  // 620. The stable sort keeps file order for equal phase and time.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.after != b.after) return a.after == scenario_phase::connect;
    return a.at < b.at;
  });
  return out;
}

} // namespace corvane::sim
