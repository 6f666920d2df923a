/*
 * Reads and writes little-endian WAV data byte by byte, so the host's byte order does not matter.
 * Reading loads the whole file and walks its chunks until it meets sample data that follows an
 * accepted format chunk. Writing puts out a header with provisional sizes, appends samples, and
 * returns to fill in the sizes on closing.
 */
#include "traffic/wav_file.h"

#include <cstring>

namespace corvane::sim {
namespace {

std::uint32_t read_u32(const std::uint8_t* p) {
  // The top byte is made unsigned first; as a plain int, a value of 0x80 or more would be shifted
  // into the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t read_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void put_u32(std::ofstream& out, std::uint32_t v) {
  char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  out.write(b, 4);
}
void put_u16(std::ofstream& out, std::uint16_t v) {
  char b[2] = {char(v), char(v >> 8)};
  out.write(b, 2);
}

} // namespace

std::optional<pcm_clip> read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  pcm_clip clip;
  bool format_ok = false;
  // A chunk header takes 8 bytes; fewer left over ends the walk.
  for (std::size_t pos = 12; pos + 8 <= bytes.size();) {
    const std::uint8_t* chunk = bytes.data() + pos;
    std::uint32_t size = read_u32(chunk + 4);
    std::size_t body = pos + 8;
    // sox writes 0xFFFFFFFF as the data size when it streams to a pipe: take what is there.
    std::size_t available = std::min<std::size_t>(size, bytes.size() - body);
    // The fields read here reach up to offset 24 of the chunk, which is its header plus 16 bytes.
    if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= 16) {
      format_ok =
          read_u16(chunk + 8) == 1 && read_u16(chunk + 10) == 1 && read_u16(chunk + 22) == 16;
      clip.sample_rate_hz = static_cast<int>(read_u32(chunk + 12));
    } else if (std::memcmp(chunk, "data", 4) == 0 && format_ok) {
      // An odd trailing byte is dropped: 7 bytes give 3 samples.
      clip.samples.resize(available / 2);
      for (std::size_t i = 0; i < clip.samples.size(); ++i)
        clip.samples[i] = static_cast<std::int16_t>(read_u16(bytes.data() + body + 2 * i));
      // A stored rate of 2^31 or more turns negative in the int and is refused along with 0.
      return clip.sample_rate_hz > 0 ? std::optional(std::move(clip)) : std::nullopt;
    }
    // Chunks start at even offsets, so a 5-byte body is followed by one pad byte.
    pos = body + available + (available & 1);
  }
  return std::nullopt;
}

wav_writer::wav_writer(const std::string& path, int sample_rate_hz)
    : out_(path, std::ios::binary | std::ios::trunc) {
  if (!out_) return;
  out_.write("RIFF", 4);
  // Size without any samples: the 44-byte header less its first 8 bytes.
  put_u32(out_, 36);
  out_.write("WAVEfmt ", 8);
  put_u32(out_, 16);
  put_u16(out_, 1); // PCM
  put_u16(out_, 1); // mono
  put_u32(out_, static_cast<std::uint32_t>(sample_rate_hz));
  // Bytes per second, at two bytes per sample: 8000 Hz gives 16000.
  put_u32(out_, static_cast<std::uint32_t>(sample_rate_hz) * 2);
  put_u16(out_, 2);
  put_u16(out_, 16);
  out_.write("data", 4);
  put_u32(out_, 0);
}

wav_writer::~wav_writer() {
  close();
}

void wav_writer::append(std::span<const std::int16_t> samples) {
  if (!out_) return;
  for (auto s : samples)
    put_u16(out_, static_cast<std::uint16_t>(s));
  data_bytes_ += static_cast<std::uint32_t>(samples.size() * 2);
}

void wav_writer::close() {
  // Makes a second call harmless, such as the destructor's after an explicit close.
  if (!out_.is_open()) return;
  // Offsets 4 and 40 are the two size fields. After 100 samples they receive 236 and 200.
  out_.seekp(4);
  put_u32(out_, 36 + data_bytes_);
  out_.seekp(40);
  put_u32(out_, data_bytes_);
  out_.close();
}

} // namespace corvane::sim
