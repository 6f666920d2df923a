/*
 * Turns package bytes into an installer on disk and the command that starts it. prepare_installer
 * detects the kind, refuses one that does not suit the plan's system, opens a ZIP, and only then
 * creates the update directory. write_installer either unpacks the archive and picks its installer
 * or writes the package itself as one file. Errors travel back up as results, and
 * prepare_installer is the one place that removes the directory again.
 */
#include "update/hand_over.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "update/package_kind.h"
#include "update/update_directory.h"
#include "update/zip_package.h"

namespace corvane::update {
namespace {

struct Installer {
  std::filesystem::path path;
  bool windows_installer_package = false;
};

// The suffix must be in lower case, because only the characters of the name are lowered before
// comparing.
bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(),
                    [](char lower, char c) {
                      return std::tolower(static_cast<unsigned char>(c)) == lower;
                    });
}

Outcome write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a full disk may show up only here; the stream is tested
  // afterwards. A failed open leaves the same failure state and is caught by that test too.
  out.close();
  if (!out) return fail("could not write the installer: " + path_to_utf8(path));
  return Done{};
}

Outcome make_executable(const std::filesystem::path& path) {
  std::error_code error;
  // Replaces the mode with 0700: the owner may read, write and run the file, and group and others
  // lose their access.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  if (error) return fail("could not make the installer executable: " + error.message());
  return Done{};
}

Result<Installer> pick_from_zip(const std::vector<UnpackedFile>& files, const std::string& os) {
  if (os == "windows") {
    // The first file with either extension wins, so a .msi listed before a .exe is the one
    // started.
    for (const auto& file : files) {
      if (ends_with_ignoring_case(file.name, ".exe")) return Installer{file.path, false};
      if (ends_with_ignoring_case(file.name, ".msi")) return Installer{file.path, true};
    }
    return fail("the update package holds no installer (.exe or .msi)");
  }
  // The scan goes on after a match, because a second ELF file makes the choice ambiguous and fails
  // the package. File names play no part here.
  const UnpackedFile* found = nullptr;
  for (const auto& file : files) {
    if (!file.is_elf) continue;
    if (found) return fail("the update package holds more than one ELF executable");
    found = &file;
  }
  if (!found) return fail("the update package holds no ELF executable");
  if (auto status = make_executable(found->path); !status.ok()) return status.error();
  return Installer{found->path, false};
}

// Writes the installer into `directory`; the caller removes the directory on failure.
Result<Installer> write_installer(std::span<const std::uint8_t> package, PackageKind kind,
                                  const ZipPackage* zip, const HandOverPlan& plan,
                                  const std::filesystem::path& directory) {
  if (zip) {
    auto files = zip->unpack_to(directory);
    if (!files.ok()) return files.error();
    return pick_from_zip(files.value(), plan.os);
  }
  // runs_here passes an MSI package only for "windows", so the kind alone decides this flag.
  const bool msi = kind == PackageKind::windows_installer_package;
  const char* extension = plan.os == "windows" ? (msi ? ".msi" : ".exe") : "";
  auto path =
      directory / path_from_utf8(installer_file_name(plan.product_name, plan.version, extension));
  if (auto status = write_file(path, package); !status.ok()) return status.error();
  if (plan.os != "windows")
    if (auto status = make_executable(path); !status.ok()) return status.error();
  return Installer{path, msi};
}

// A ZIP passes on every system because pick_from_zip later judges what it holds.
bool runs_here(PackageKind kind, const std::string& os) {
  if (kind == PackageKind::zip) return true;
  if (os == "windows")
    return kind == PackageKind::windows_executable ||
           kind == PackageKind::windows_installer_package;
  return kind == PackageKind::elf;
}

} // namespace

Result<PreparedInstaller> prepare_installer(std::span<const std::uint8_t> package,
                                            const HandOverPlan& plan) {
  const PackageKind kind = detect_package_kind(package);
  if (!runs_here(kind, plan.os)) return fail("invalid update package format");

  // A ZIP's entries are judged before the directory exists: a bad name writes nothing.
  std::optional<ZipPackage> zip;
  if (kind == PackageKind::zip) {
    auto opened = ZipPackage::open(package);
    if (!opened.ok()) return opened.error();
    zip.emplace(std::move(opened).value());
  }

  auto directory = make_update_directory(plan.temp_root, plan.product_name, plan.version);
  if (!directory.ok()) return directory.error();
  // A null archive pointer tells write_installer to write the package bytes as they are.
  auto installer = write_installer(package, kind, zip ? &*zip : nullptr, plan, directory.value());
  if (!installer.ok()) {
    remove_update_directory(directory.value());
    return installer.error();
  }

  PreparedInstaller prepared{directory.value(), {}};
  auto& launch = prepared.launch;
  // The path is set first because the MSI command line is built from it.
  launch.installer = installer.value().path;
  launch.windows_installer_package = installer.value().windows_installer_package;
  InstallerCommand command =
      launch.windows_installer_package
          ? installer_package_command(plan.mode, path_to_utf8(launch.installer), plan.program_args,
                                      plan.extra_args)
          : executable_installer_command(plan.mode, plan.program_args, plan.extra_args);
  launch.arguments = std::move(command.arguments);
  launch.parameter_text = std::move(command.parameter_text);
  return prepared;
}

} // namespace corvane::update
