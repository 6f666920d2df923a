#pragma once
// Unpacking a verified ZIP package. Its entry names come from the server, so every name is
// checked before the first byte is written: nothing may land outside the update directory.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

struct zip;
typedef struct zip zip_t;

namespace corvane::update {

struct UnpackedFile {
  std::string name;           // the entry name as stored in the archive
  std::filesystem::path path; // where it was written
  bool is_elf = false;        // its content starts with 7F "ELF"
};

// Why an entry name may not be written, or an empty text when it is safe: absolute ("/x",
// "\x"), a drive letter or other colon ("C:x", "a:stream"), or a ".." step.
std::string unsafe_entry_reason(std::string_view name);

// A verified ZIP package whose entries have all been judged safe to write.
class ZipPackage {
public:
  // Reads the directory of the archive (which must outlive the package) and judges every
  // entry: an unsafe name or a symbolic link fails here, before anything is written.
  static Result<ZipPackage> open(std::span<const std::uint8_t> archive);

  // Writes every file below `directory` (which must exist), in archive order.
  Result<std::vector<UnpackedFile>> unpack_to(const std::filesystem::path& directory) const;

private:
  struct ArchiveCloser {
    void operator()(zip_t* archive) const;
  };
  ZipPackage(zip_t* archive, std::vector<std::string> names);

  std::unique_ptr<zip_t, ArchiveCloser> archive_;
  std::vector<std::string> names_;
};

} // namespace corvane::update
