#pragma once
// Where a verified package is written: a fresh directory per update, so that a half-written
// earlier attempt or another user's file can never be mistaken for this installer.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::update {

// Creates "<product>-<version>-updater-<random>" inside `parent`, readable by the owner only.
// Example: "/tmp/MCPTT Corvane-1.0.1-updater-k3Xf9QaZ".
Result<std::filesystem::path> make_update_directory(const std::filesystem::path& parent,
                                                    std::string_view product,
                                                    std::string_view version);

// "<product>-<version>-installer<extension>", e.g. "MCPTT Corvane-1.0.1-installer.exe".
std::string installer_file_name(std::string_view product, std::string_view version,
                                std::string_view extension);

// Removal of an abandoned update directory; a failure leaves it for the system's clean-up.
void remove_update_directory(const std::filesystem::path& directory) noexcept;

// UTF-8 text of a path on every platform (Windows paths are UTF-16 inside).
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

} // namespace corvane::update
