/*
 * Prepares the audio for simulated talkers as fixed-size A-law frames. Loading reads WAV files,
 * brings them to the wire's sample rate and cuts them; if none is usable, generated sound takes
 * the same path through the cutter. Both sources are deterministic, so a seeded generator picks
 * the same clips again from the same files. The tone generator stands apart and serves callers
 * that want a known signal.
 */
#include "traffic/voice_clips.h"

#include "traffic/wav_file.h"
#include "voice/alaw.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

namespace corvane::sim {

// With 400 samples and frames of 160, this gives three frames, the last holding 80 codes and 80 of
// padding. Empty input gives no frames. `frame_samples` must be above 0, or the loop never
// advances.
std::vector<alaw_frame> cut_into_frames(const std::vector<std::int16_t>& samples,
                                        std::size_t frame_samples) {
  std::vector<alaw_frame> frames;
  for (std::size_t pos = 0; pos < samples.size(); pos += frame_samples) {
    alaw_frame frame(frame_samples, alaw_silence);
    std::size_t n = std::min(frame_samples, samples.size() - pos);
    for (std::size_t i = 0; i < n; ++i)
      frame[i] = alaw_encode(samples[pos + i]);
    frames.push_back(std::move(frame));
  }
  return frames;
}

// Each output position is mapped back into the input and blended from its two neighbours. From
// 16000 to 8000 Hz the step is 2; from 8000 to 16000 it is 0.5, so output 3 lies at 1.5, halfway
// between samples 1 and 2.
std::vector<std::int16_t> resample(const std::vector<std::int16_t>& samples, int from_hz,
                                   int to_hz) {
  if (from_hz == to_hz || samples.empty()) return samples;
  std::size_t out_count =
      static_cast<std::size_t>(static_cast<double>(samples.size()) * to_hz / from_hz);
  std::vector<std::int16_t> out(out_count);
  double step = static_cast<double>(from_hz) / to_hz;
  for (std::size_t i = 0; i < out_count; ++i) {
    double at = static_cast<double>(i) * step;
    auto left = static_cast<std::size_t>(at);
    // Near the end there is no right neighbour, so the last sample stands in for it.
    std::size_t right = std::min(left + 1, samples.size() - 1);
    double frac = at - static_cast<double>(left);
    out[i] =
        static_cast<std::int16_t>(std::lround(samples[left] * (1 - frac) + samples[right] * frac));
  }
  return out;
}

std::vector<std::int16_t> synthesise_speech_like(int rate, double seconds, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(0.85, 1.15);
  auto total = static_cast<std::size_t>(seconds * rate);
  std::vector<std::int16_t> out(total);
  // Two-pole resonator state for each formant.
  struct resonator {
    double a1 = 0, a2 = 0, gain = 0, y1 = 0, y2 = 0;
    // Places the pole pair at radius r and the angle of `hz`. r is below 1, so the ringing dies
    // away, faster for a wider band. y1 and y2 are kept, so retuning between syllables does not
    // restart the filter.
    void tune(double hz, double bandwidth, int rate) {
      double r = std::exp(-std::numbers::pi * bandwidth / rate);
      a1 = 2 * r * std::cos(2 * std::numbers::pi * hz / rate);
      a2 = -r * r;
      gain = 1 - r;
    }
    double step(double x) {
      double y = gain * x + a1 * y1 + a2 * y2;
      y2 = y1;
      y1 = y;
      return y;
    }
  } f1, f2;
  const double vowels[][2] = {{730, 1090}, {270, 2290}, {530, 1840},
                              {570, 840},  {300, 870},  {660, 1720}};
  double base_pitch = 105 * jitter(rng);
  double phase = 0;
  std::size_t syllable_end = 0, syllable_start = 0;
  for (std::size_t i = 0; i < total; ++i) {
    if (i >= syllable_end) {
      syllable_start = i;
      // Syllables of 120-260 ms; now and then a pause between words.
      syllable_end = i + static_cast<std::size_t>(rate * 0.19 * jitter(rng) * jitter(rng));
      const auto& v = vowels[rng() % 6];
      f1.tune(v[0] * jitter(rng), 90, rate);
      // The cap keeps the formant below half the sample rate. At 8000 Hz it is 3600, above the
      // highest possible 2633, so it takes effect just at low rates.
      f2.tune(std::min(v[1] * jitter(rng), rate * 0.45), 120, rate);
      if (rng() % 5 == 0) syllable_end += static_cast<std::size_t>(rate * 0.15);
    }
    double progress = static_cast<double>(i) / static_cast<double>(total);
    // Falls from 115% to 85% of the base pitch over the clip.
    double pitch = base_pitch * (1.15 - 0.3 * progress);
    phase += pitch / rate;
    double pulse = 0;
    if (phase >= 1) {
      // Keeps the remainder instead of resetting to 0, so rounding to whole samples does not shift
      // the average pitch.
      phase -= 1;
      pulse = 1;
    }
    // The first 80% of the span sounds and the rest is silent: 200 ms gives 160 and 40. Extra
    // pause time is part of the span and lengthens both.
    double voiced_length = static_cast<double>(syllable_end - syllable_start) * 0.8;
    double t = static_cast<double>(i - syllable_start);
    double envelope = t < voiced_length ? std::sin(std::numbers::pi * t / voiced_length) : 0;
    double sample = (f1.step(pulse) * 2.2 + f2.step(pulse) * 1.4) * envelope;
    // The clamp is needed before the cast, as converting a double outside the 16-bit range is
    // undefined.
    out[i] = static_cast<std::int16_t>(std::clamp(sample * 9000, -30000.0, 30000.0));
  }
  return out;
}

std::vector<std::int16_t> sine_tone(int rate, double hz, std::size_t samples, double amplitude) {
  std::vector<std::int16_t> out(samples);
  for (std::size_t i = 0; i < samples; ++i)
    out[i] = static_cast<std::int16_t>(
        std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
  return out;
}

// Never returns an empty library, which pick() depends on.
voice_library voice_library::load(const std::string& dir, int rate, std::size_t frame_samples) {
  voice_library library;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // With the error code, a directory that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.path().extension() == ".wav") files.push_back(entry.path());
  // Directory order is unspecified, and pick() selects by index, so sorting is what makes seeded
  // picks repeatable.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    auto clip = read_wav(file.string());
    if (!clip || clip->samples.empty()) continue;
    library.clips_.push_back(
        {file.stem().string(),
         cut_into_frames(resample(clip->samples, clip->sample_rate_hz, rate), frame_samples)});
  }
  if (library.clips_.empty()) {
    library.synthesised_ = true;
    // Seeds 1 to 6 give lengths from 2.0 to 4.5 seconds.
    for (unsigned i = 0; i < 6; ++i)
      library.clips_.push_back(
          {"synthetic-" + std::to_string(i + 1),
           cut_into_frames(synthesise_speech_like(rate, 2.0 + i * 0.5, i + 1), frame_samples)});
  }
  return library;
}

const voice_clip& voice_library::pick(std::mt19937& rng) const {
  return clips_[std::uniform_int_distribution<std::size_t>(0, clips_.size() - 1)(rng)];
}

} // namespace corvane::sim
