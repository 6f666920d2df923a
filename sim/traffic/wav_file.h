#pragma once
// Plain 16-bit PCM mono WAV: read for the voice clips made at build time, written for the
// optional recording of every console transmission.
#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::sim {

struct pcm_clip {
  int sample_rate_hz = 0;
  std::vector<std::int16_t> samples;
};

// None unless the file is RIFF/WAVE with a PCM 16-bit mono "fmt " chunk and a "data" chunk.
std::optional<pcm_clip> read_wav(const std::string& path);

// Writes samples as they come and fixes the sizes in the header when closed, so a file cut
// short by a crash still holds its audio up to the last write.
class wav_writer {
public:
  wav_writer(const std::string& path, int sample_rate_hz);
  ~wav_writer();
  wav_writer(const wav_writer&) = delete;
  wav_writer& operator=(const wav_writer&) = delete;

  bool ok() const { return static_cast<bool>(out_); }
  void append(std::span<const std::int16_t> samples);
  void close();

private:
  std::ofstream out_;
  std::uint32_t data_bytes_ = 0;
};

} // namespace corvane::sim
