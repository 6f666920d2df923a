// From verified bytes to an installer on disk: package kinds, ZIP entries that must never be
// written, names and permissions of what is written.
#include <gtest/gtest.h>

#include "test_files.h"
#include "update/hand_over.h"
#include "update/package_kind.h"
#include "update/zip_package.h"

namespace update = corvane::update;
using namespace corvane::update::testing;
using update::PackageKind;

namespace {

// The target system is plain data in the plan, so one test run can exercise both the Windows and
// the Linux rules. The product name contains a blank on purpose, which makes the installer path
// need quoting.
update::HandOverPlan plan_for(const std::string& os, const std::filesystem::path& temp_root) {
  update::HandOverPlan plan;
  plan.product_name = "MCPTT Corvane";
  plan.version = "1.0.1";
  plan.os = os;
  plan.program_args = {"--flag", "two words"};
  plan.temp_root = temp_root;
  return plan;
}

std::string file_name(const std::filesystem::path& path) {
  return path.filename().string();
}

} // namespace

TEST(PackageKind, ToldFromTheFirstBytes) {
  // A PK00 prefix counts as a ZIP only when the PK\x03\x04 marker follows it, and a signature cut
  // short, like the three-byte row, stays unknown.
  static const struct {
    Bytes bytes;
    PackageKind kind;
  } cases[] = {
      {bytes_of("PK\x03\x04rest"), PackageKind::zip},
      {bytes_of(std::string("PK\x05\x06", 4)), PackageKind::zip},
      {bytes_of("PK\x07\x08"), PackageKind::zip},
      {bytes_of("PK00PK\x03\x04"), PackageKind::zip},
      {bytes_of("PK00PK\x05\x06"), PackageKind::unknown},
      {bytes_of("PK\x03"), PackageKind::unknown},
      {windows_executable_image(), PackageKind::windows_executable},
      {compound_file_image(), PackageKind::windows_installer_package},
      {elf_image(), PackageKind::elf},
      {bytes_of("#!/bin/sh\n"), PackageKind::unknown},
      {Bytes{}, PackageKind::unknown},
      {bytes_of("M"), PackageKind::unknown},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(update::detect_package_kind(cases[i].bytes), cases[i].kind) << "row " << i;
}

TEST(ZipEntries, UnsafeNamesAreRecognised) {
  // Both slash directions separate components, and ".." is refused only as a whole component, so
  // a..b/c passes. A colon is refused anywhere, which covers drive letters and stream names alike.
  static const struct {
    const char* name;
    bool safe;
  } cases[] = {
      {"setup.exe", true},    {"dir/setup.exe", true},     {"dir\\setup.exe", true},
      {"a..b/c", true},       {"./setup.exe", true},       {"../setup.exe", false},
      {"dir/../../x", false}, {"dir\\..\\x", false},       {"..", false},
      {"/etc/passwd", false}, {"\\Windows\\x.exe", false}, {"C:x.exe", false},
      {"C:\\x.exe", false},   {"setup.exe:stream", false}, {"", false},
  };
  // An empty reason means that the name is acceptable.
  for (const auto& row : cases)
    EXPECT_EQ(update::unsafe_entry_reason(row.name).empty(), row.safe) << row.name;
}

TEST(ZipEntries, AnEscapingEntryFailsBeforeAnythingIsWritten) {
  // The bad entry comes last in each archive, so code that checked names while extracting would
  // already have written the first file. The fourth archive has a harmless name and is refused for
  // being a symbolic link.
  static const std::vector<ZipEntry> archives[] = {
      {{"readme.txt", bytes_of("first")}, {"../evil.exe", windows_executable_image()}},
      {{"setup.exe", windows_executable_image()}, {"/tmp/evil.exe", bytes_of("x")}},
      {{"setup.exe", windows_executable_image()}, {"C:evil.exe", bytes_of("x")}},
      {{"setup.exe", windows_executable_image()}, {"link", bytes_of("/etc"), true}},
  };
  for (const auto& entries : archives) {
    ScratchDirectory temp;
    for (const char* os : {"windows", "linux"}) {
      auto prepared = update::prepare_installer(make_zip(entries), plan_for(os, temp.path()));
      ASSERT_FALSE(prepared.ok()) << entries.back().name;
      // The listing includes directories, so even an empty update directory left behind would
      // fail. make_zip works in a scratch directory of its own and adds nothing here.
      EXPECT_TRUE(temp.listing().empty()) << entries.back().name;
    }
  }
}

TEST(HandOver, WindowsPackagesOfEachKind) {
  ScratchDirectory temp;
  // One plan serves all three packages, so differing directories cannot come from differing names
  // or versions.
  const auto plan = plan_for("windows", temp.path());

  auto exe = update::prepare_installer(windows_executable_image(), plan);
  ASSERT_TRUE(exe.ok()) << exe.error().message;
  EXPECT_EQ(exe.value().directory.parent_path(), temp.path());
  // Only the prefix is compared because the rest of the name changes with each update.
  EXPECT_TRUE(file_name(exe.value().directory).starts_with("MCPTT Corvane-1.0.1-updater-"));
  EXPECT_EQ(file_name(exe.value().launch.installer), "MCPTT Corvane-1.0.1-installer.exe");
  EXPECT_EQ(read_file(exe.value().launch.installer), windows_executable_image());
  EXPECT_FALSE(exe.value().launch.windows_installer_package);
  EXPECT_EQ(exe.value().launch.parameter_text, "/P /R /UPDATE /ARGS --flag \"two words\"");

  auto msi = update::prepare_installer(compound_file_image(), plan);
  ASSERT_TRUE(msi.ok()) << msi.error().message;
  EXPECT_EQ(file_name(msi.value().launch.installer), "MCPTT Corvane-1.0.1-installer.msi");
  EXPECT_TRUE(msi.value().launch.windows_installer_package);
  // The path lies below a directory named after the product, so its blank forces the quotes after
  // /i.
  EXPECT_TRUE(msi.value().launch.parameter_text.starts_with("/i \"")) << "the path has a blank";
  EXPECT_NE(exe.value().directory, msi.value().directory) << "a fresh directory per update";

  auto zipped = update::prepare_installer(
      make_zip({{"notes.txt", bytes_of("n")}, {"bin/Setup.EXE", windows_executable_image()}}),
      plan);
  ASSERT_TRUE(zipped.ok()) << zipped.error().message;
  // An installer from a ZIP keeps its own path and name instead of getting the product-based one,
  // and its extension is matched without regard to case.
  EXPECT_EQ(zipped.value().launch.installer, zipped.value().directory / "bin" / "Setup.EXE");
  EXPECT_TRUE(std::filesystem::exists(zipped.value().directory / "notes.txt"));
}

TEST(HandOver, LinuxRunsTheOneElfFileWhateverItsName) {
  ScratchDirectory temp;
  const auto plan = plan_for("linux", temp.path());

  auto direct = update::prepare_installer(elf_image(), plan);
  ASSERT_TRUE(direct.ok()) << direct.error().message;
  EXPECT_EQ(file_name(direct.value().launch.installer), "MCPTT Corvane-1.0.1-installer");
  auto perms = std::filesystem::status(direct.value().launch.installer).permissions();
  // Without the owner's execute bit the file could not be started directly.
  EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
  // The list form carries raw arguments: "two words" is one element and has no quotes around it.
  EXPECT_EQ(direct.value().launch.arguments,
            (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--flag", "two words"}));

  // The payload has no telling name, so it must be found by its content. make_zip stores regular
  // files with mode 0644, so the execute bit checked below has to be added while preparing the
  // installer.
  auto zipped = update::prepare_installer(
      make_zip({{"README", bytes_of("text")}, {"payload.dat", elf_image("zipped")}}), plan);
  ASSERT_TRUE(zipped.ok()) << zipped.error().message;
  EXPECT_EQ(file_name(zipped.value().launch.installer), "payload.dat");
  perms = std::filesystem::status(zipped.value().launch.installer).permissions();
  EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
}

TEST(HandOver, PackagesThatCannotRunHereLeaveNothingBehind) {
  ScratchDirectory temp;
  // The rows cover unknown bytes, a program for the other system, a ZIP with no usable installer,
  // one with two ELF files and so no clear choice, and a ZIP signature with no archive behind it.
  static const struct {
    const char* os;
    Bytes package;
  } cases[] = {
      {"windows", bytes_of("#!/bin/sh\necho unknown bytes\n")},
      {"linux", bytes_of("#!/bin/sh\necho unknown bytes\n")},
      {"windows", elf_image()},
      {"linux", windows_executable_image()},
      {"linux", compound_file_image()},
      {"windows", make_zip({{"readme.txt", bytes_of("no installer")}})},
      {"linux", make_zip({{"setup.exe", windows_executable_image()}})},
      {"linux", make_zip({{"a", elf_image("one")}, {"b", elf_image("two")}})},
      {"windows", bytes_of("PK\x03\x04 but not really a zip")},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto prepared = update::prepare_installer(cases[i].package, plan_for(cases[i].os, temp.path()));
    EXPECT_FALSE(prepared.ok()) << "row " << i;
    // All rows share one directory, so a leftover is reported from the row that caused it onwards.
    EXPECT_TRUE(temp.listing().empty()) << "row " << i;
  }
}
