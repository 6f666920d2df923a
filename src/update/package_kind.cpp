/*
 * Tells a package's kind by comparing its first bytes with known signatures; input that is empty
 * or too short for a signature simply does not match it.
 */
#include "update/package_kind.h"

#include <algorithm>
#include <initializer_list>

namespace corvane::update {
namespace {

// The size test must come first: `std::equal` reads as many bytes as the prefix has, without
// knowing where `bytes` ends.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

} // namespace

PackageKind detect_package_kind(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, {'P', 'K', 3, 4}) || starts_with(bytes, {'P', 'K', 5, 6}) ||
      starts_with(bytes, {'P', 'K', 7, 8}) ||
      starts_with(bytes, {'P', 'K', '0', '0', 'P', 'K', 3, 4}))
    return PackageKind::zip;
  if (starts_with(bytes, {'M', 'Z'})) return PackageKind::windows_executable;
  if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}))
    return PackageKind::windows_installer_package;
  if (starts_with(bytes, {0x7F, 'E', 'L', 'F'})) return PackageKind::elf;
  return PackageKind::unknown;
}

} // namespace corvane::update
