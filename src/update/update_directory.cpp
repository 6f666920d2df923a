#include "update/update_directory.h"

#include <cerrno>
#include <sodium.h>
#include <system_error>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "update/sodium_ready.h"

namespace corvane::update {
namespace {

// Creates the directory with its final permissions in one step: created first and restricted
// afterwards, it would stand for a moment with whatever the umask allows. True when made,
// false when the name is taken; any other failure is in `error`.
bool create_private_directory(const std::filesystem::path& directory, std::error_code& error) {
#ifdef _WIN32
  // A new directory in the user's temporary directory inherits its owner-only access list.
  return std::filesystem::create_directory(directory, error);
#else
  if (::mkdir(directory.c_str(), S_IRWXU) == 0) return true;
  if (errno != EEXIST) error = std::error_code(errno, std::generic_category());
  return false;
#endif
}

} // namespace

Result<std::filesystem::path> make_update_directory(const std::filesystem::path& parent,
                                                    std::string_view product,
                                                    std::string_view version) {
  static constexpr char alphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  ensure_sodium();
  const std::string stem = std::string(product) + "-" + std::string(version) + "-updater-";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = stem;
    for (int i = 0; i < 10; ++i)
      name += alphabet[randombytes_uniform(sizeof alphabet - 1)];
    const auto directory = parent / path_from_utf8(name);
    std::error_code error;
    if (create_private_directory(directory, error)) return directory;
    if (error) return fail("could not create a temporary directory: " + error.message());
  }
  return fail("could not create a temporary directory: every name was taken");
}

std::string installer_file_name(std::string_view product, std::string_view version,
                                std::string_view extension) {
  return std::string(product) + "-" + std::string(version) + "-installer" + std::string(extension);
}

void remove_update_directory(const std::filesystem::path& directory) noexcept {
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

} // namespace corvane::update
