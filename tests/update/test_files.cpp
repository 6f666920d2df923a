/*
 * Builds the inputs of the updater's tests: small byte images, ZIP archives and scratch
 * directories. Archives are really written to disk by libzip in a temporary scratch directory and
 * read back as bytes, so callers get plain memory and no file to clean up.
 */
#include "test_files.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>
#include <zip.h>

namespace corvane::update::testing {

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Opened as binary so that no byte is translated; a file that cannot be opened gives an empty
// result, not an error.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

ScratchDirectory::ScratchDirectory() {
  std::random_device random;
  path_ = std::filesystem::temp_directory_path() /
          ("corvane-update-test-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::listing() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_))
    names.push_back(std::filesystem::relative(entry.path(), path_).string());
  // Directory iteration has no fixed order, so sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

Bytes make_zip(const std::vector<ZipEntry>& entries) {
  ScratchDirectory scratch;
  const auto archive_path = scratch.path() / "package.zip";
  int error = 0;
  zip_t* archive = zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const auto& entry : entries) {
    // The final 0 leaves the buffer with the caller: libzip does not free it and reads it as late
    // as zip_close, so the entries must stay alive until then.
    zip_source_t* source =
        zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add failed for " + entry.name);
    const zip_uint32_t mode = entry.symbolic_link ? 0120777 : 0100644;
    // Unix modes sit in the upper 16 bits of the external attributes: 0100644 is 0x81A4 and is
    // stored as 0x81A40000.
    zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, mode << 16);
  }
  // libzip writes the archive when it is closed, so the file can be read only after this succeeds.
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  return read_file(archive_path);
}

// A different tail gives a different file that is still recognised as ELF.
Bytes elf_image(std::string_view tail) {
  Bytes image{0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
  image.insert(image.end(), tail.begin(), tail.end());
  return image;
}

Bytes windows_executable_image() {
  return bytes_of("MZ\x90\x00 an executable installer");
}

Bytes compound_file_image() {
  Bytes image{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  image.resize(64, 0);
  return image;
}

} // namespace corvane::update::testing
