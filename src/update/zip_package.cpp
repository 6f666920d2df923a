/*
 * Reads a ZIP archive held in memory and writes its files below a directory, in two steps. open
 * judges each entry name and refuses symbolic links before anything is written, keeping the names
 * in archive order. unpack_to relies on both: it takes a name's position as the libzip index and
 * does not judge the name again. write_entry streams one entry to disk and tells from the bytes
 * passing through whether it is an ELF file. Failures come back as Result errors, and files
 * written before a failure stay on disk.
 */
#include "update/zip_package.h"

#include <array>
#include <fstream>
#include <memory>
#include <zip.h>

#include "update/update_directory.h"

namespace corvane::update {
namespace {

struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

bool is_symbolic_link(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  // Unix archivers keep st_mode in the upper half of the external attributes.
  constexpr zip_uint32_t type_mask = 0170000, link_type = 0120000;
  // A link stored with mode 0120777 has 0xA1FF in the upper half; masking with 0170000 leaves
  // 0120000, the link type. The system is compared too, because those bits hold a Unix mode only
  // for entries made on Unix.
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & type_mask) == link_type;
}

std::string archive_error(zip_t* archive) {
  return zip_strerror(archive);
}

Result<bool> write_entry(zip_t* archive, zip_uint64_t index, const std::filesystem::path& target) {
  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry) return fail("could not read the update package: " + archive_error(archive));
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return fail("could not write the installer: " + path_to_utf8(target));
  std::array<char, 64 * 1024> buffer;
  std::array<unsigned char, 4> head{};
  std::size_t head_length = 0;
  for (;;) {
    zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (got < 0)
      return fail("could not read the update package: " +
                  std::string(zip_file_strerror(entry.get())));
    if (got == 0) break;
    // Collected across reads, since one read may return fewer than four bytes; an entry shorter
    // than four bytes never counts as ELF.
    for (zip_int64_t i = 0; i < got && head_length < head.size(); ++i)
      head[head_length++] = static_cast<unsigned char>(buffer[i]);
    out.write(buffer.data(), got);
    if (!out) return fail("could not write the installer: " + path_to_utf8(target));
  }
  // Closing flushes what the stream still buffers, so a full disk may show only here.
  out.close();
  if (!out) return fail("could not write the installer: " + path_to_utf8(target));
  return head_length == 4 && head == std::array<unsigned char, 4>{0x7F, 'E', 'L', 'F'};
}

} // namespace

std::string unsafe_entry_reason(std::string_view name) {
  if (name.empty()) return "an empty name";
  if (name.front() == '/' || name.front() == '\\') return "an absolute path";
  if (name.find(':') != std::string_view::npos) return "a drive letter or stream name";
  std::size_t start = 0;
  while (start <= name.size()) {
    // Steps end at either kind of slash and are compared whole: "a/..\b" gives "a", then "..", and
    // is refused, while "a..b" passes.
    auto end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return "a \"..\" step";
    start = end + 1;
  }
  return {};
}

void ZipPackage::ArchiveCloser::operator()(zip_t* archive) const {
  zip_discard(archive);
}

ZipPackage::ZipPackage(zip_t* archive, std::vector<std::string> names)
    : archive_(archive), names_(std::move(names)) {}

Result<ZipPackage> ZipPackage::open(std::span<const std::uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* raw_archive =
      source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (!raw_archive) {
    // libzip takes over the source only when the open succeeds; after a failure it is still ours
    // to free.
    if (source) zip_source_free(source);
    // Copied into a string first, because zip_error_fini may free the text.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("the update package is not a readable ZIP archive: " + text);
  }
  zip_error_fini(&error);
  // From here the package owns the archive, so each early return below closes it.
  ZipPackage package(raw_archive, {});

  zip_t* archive = package.archive_.get();
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(archive, i, ZIP_FL_ENC_GUESS);
    if (!raw) return fail("could not read the update package: " + archive_error(archive));
    std::string name(raw);
    if (auto reason = unsafe_entry_reason(name); !reason.empty())
      return fail("the update package holds an unsafe entry \"" + name + "\": " + reason);
    if (is_symbolic_link(archive, i))
      return fail("the update package holds a symbolic link \"" + name + "\"");
    package.names_.push_back(std::move(name));
  }
  return package;
}

Result<std::vector<UnpackedFile>>
ZipPackage::unpack_to(const std::filesystem::path& directory) const {
  std::vector<UnpackedFile> files;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const std::string& name = names_[i];
    const auto target = (directory / path_from_utf8(name)).lexically_normal();
    std::error_code fs_error;
    // back() needs a non-empty name, which open guarantees. A trailing slash marks a directory
    // entry, which is created but not listed in the result.
    if (name.back() == '/' || name.back() == '\\') {
      std::filesystem::create_directories(target, fs_error);
      if (fs_error) return fail("could not unpack the update package: " + fs_error.message());
      continue;
    }
    // An archive may hold "a/b.txt" without an entry for "a/".
    std::filesystem::create_directories(target.parent_path(), fs_error);
    if (fs_error) return fail("could not unpack the update package: " + fs_error.message());
    auto is_elf = write_entry(archive_.get(), i, target);
    if (!is_elf.ok()) return is_elf.error();
    files.push_back({name, target, is_elf.value()});
  }
  return files;
}

} // namespace corvane::update
