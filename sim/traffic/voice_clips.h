#pragma once
// The audio that simulated radios talk with, cut into A-law frames once at start-up.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace corvane::sim {

using alaw_frame = std::vector<std::uint8_t>;

struct voice_clip {
  std::string name;
  std::vector<alaw_frame> frames;
};

class voice_library {
public:
  // Loads every *.wav of `directory` (spoken phrases made with espeak-ng at build time),
  // resampled to `sample_rate_hz`. Without usable files it synthesises speech-like audio, so
  // the simulator still talks where espeak-ng was missing at build time.
  static voice_library load(const std::string& directory, int sample_rate_hz,
                            std::size_t frame_samples);

  const std::vector<voice_clip>& clips() const { return clips_; }
  const voice_clip& pick(std::mt19937& rng) const;
  bool synthesised() const { return synthesised_; }

private:
  std::vector<voice_clip> clips_;
  bool synthesised_ = false;
};

// Cuts samples into frames of `frame_samples` A-law codes; the last one is padded with silence.
std::vector<alaw_frame> cut_into_frames(const std::vector<std::int16_t>& samples,
                                        std::size_t frame_samples);

// Linear resampling: good enough for speech going out at telephone quality.
std::vector<std::int16_t> resample(const std::vector<std::int16_t>& samples, int from_hz,
                                   int to_hz);

// A few seconds of voiced, syllable-paced sound: a glottal pulse train through two formant
// resonators with a falling pitch contour. `seed` varies pitch and rhythm.
std::vector<std::int16_t> synthesise_speech_like(int sample_rate_hz, double seconds, unsigned seed);

// A steady sine tone, for scenarios that want audio they can recognise.
std::vector<std::int16_t> sine_tone(int sample_rate_hz, double hz, std::size_t samples,
                                    double amplitude = 8000);

} // namespace corvane::sim
