// The update directory holds the installer between its signature check and its start: it must
// be the owner's alone from the moment it exists, not only once a later step narrows it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "test_files.h"
#include "update/update_directory.h"

namespace {

std::mutex made_lock;
std::vector<std::pair<std::string, mode_t>> made_directories;

} // namespace

// Every mkdir of this test program passes through here, so the test sees the mode a directory
// was created with rather than the mode it ends with.
extern "C" int mkdir(const char* path, mode_t mode) noexcept {
  {
    std::lock_guard lock(made_lock);
    made_directories.emplace_back(path, mode);
  }
  return static_cast<int>(syscall(SYS_mkdirat, AT_FDCWD, path, mode));
}

TEST(UpdateDirectory, OwnerOnlyFromTheMomentItExists) {
  corvane::update::testing::ScratchDirectory temp;
  const mode_t previous_umask = ::umask(0); // the most permissive a user could have
  auto directory = corvane::update::make_update_directory(temp.path(), "MCPTT Corvane", "1.0.1");
  ::umask(previous_umask);
  ASSERT_TRUE(directory.ok()) << directory.error().message;

  std::optional<mode_t> created_with;
  {
    std::lock_guard lock(made_lock);
    for (const auto& [path, mode] : made_directories)
      if (path == directory.value().string()) created_with = mode;
  }
  ASSERT_TRUE(created_with) << "the directory was made through mkdir";
  EXPECT_EQ(*created_with & 07777, static_cast<mode_t>(S_IRWXU));
  EXPECT_EQ(std::filesystem::status(directory.value()).permissions(),
            std::filesystem::perms::owner_all);
}
