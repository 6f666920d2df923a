#pragma once
// What an update package is, told from its first bytes only: names and server headers are not
// trusted for this.
#include <cstdint>
#include <span>

namespace corvane::update {

enum class PackageKind {
  zip,                       // "PK" 3 4, "PK" 5 6, "PK" 7 8, or "PK00PK" 3 4
  windows_executable,        // "MZ"
  windows_installer_package, // compound file D0 CF 11 E0 A1 B1 1A E1 (an MSI)
  elf,                       // 7F "ELF"
  unknown,
};

PackageKind detect_package_kind(std::span<const std::uint8_t> bytes);

} // namespace corvane::update
