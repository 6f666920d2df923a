#pragma once
// Fixtures shared by the updater's unit tests: scratch directories and ZIP archives.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::update::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text);
Bytes read_file(const std::filesystem::path& path);

// A fresh empty directory, removed with the object.
class ScratchDirectory {
public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Everything below the directory, as relative paths.
  std::vector<std::string> listing() const;

private:
  std::filesystem::path path_;
};

struct ZipEntry {
  std::string name;
  Bytes content;
  bool symbolic_link = false; // stored with a Unix symlink mode; `content` is the target
};

Bytes make_zip(const std::vector<ZipEntry>& entries);

// Minimal byte images that the package-kind check recognises.
Bytes elf_image(std::string_view tail = "installer");
Bytes windows_executable_image();
Bytes compound_file_image();

} // namespace corvane::update::testing
