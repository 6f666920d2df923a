// Signatures made by the real minisign tool, in both its modes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sodium.h>

#include "test_files.h"
#include "update/minisign_verify.h"

namespace update = corvane::update;
using namespace corvane::update::testing;

namespace {

// The encoded length from libsodium counts a terminating NUL, which would otherwise stay inside
// the string: three bytes need a buffer of five and leave four characters.
std::string base64_of(const Bytes& bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1); // the terminating NUL
  return text;
}

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Input comes from /dev/null so that the tool cannot sit waiting at a prompt, and a non-zero exit
// status fails the test with the command shown.
void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1 </dev/null").c_str()), 0) << command;
}

// Keys and signatures are made once for the suite and shared by its tests, which read the files
// and alter only copies in memory.
class MinisignSignatures : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // sodium_init returns 1 when the library was already initialised, so any value that is not
    // negative counts as success.
    ASSERT_EQ(sodium_init() >= 0, true);
    scratch_ = new ScratchDirectory;
    const auto dir = scratch_->path().string();
    // The temporary stream closes at the end of the statement, so the package is complete on disk
    // before the tool signs it.
    std::ofstream(dir + "/package.bin", std::ios::binary) << "an update package\n\x01\x02";
    for (const char* key : {"right", "other"})
      run("minisign -G -W -f -p " + dir + "/" + key + ".pub -s " + dir + "/" + key + ".key");
    run("minisign -S -s " + dir + "/right.key -m " + dir + "/package.bin -x " + dir +
        "/prehashed.sig -t 'version 1.0.1'");
    // The -l switch selects the legacy mode, which signs the package itself instead of its hash.
    run("minisign -S -l -s " + dir + "/right.key -m " + dir + "/package.bin -x " + dir +
        "/legacy.sig -t 'version 1.0.1'");
    // A genuine signature over the same package, so a refusal can come only from the key.
    run("minisign -S -s " + dir + "/other.key -m " + dir + "/package.bin -x " + dir + "/other.sig");
  }
  // Deleting the object also removes the directory with the generated keys.
  static void TearDownTestSuite() { delete scratch_; }

  static Bytes file(const char* name) { return read_file(scratch_->path() / name); }
  static std::string base64_file(const char* name) { return base64_of(file(name)); }

  static inline ScratchDirectory* scratch_ = nullptr;
};

} // namespace

TEST_F(MinisignSignatures, BothModesOfTheToolVerify) {
  const Bytes package = file("package.bin");
  for (const char* signature : {"prehashed.sig", "legacy.sig"}) {
    auto verified =
        update::minisign::verify_package(package, base64_file(signature), base64_file("right.pub"));
    EXPECT_TRUE(verified.ok()) << signature << ": "
                               << (verified.ok() ? "" : verified.error().message);
  }
  auto legacy = update::minisign::parse_signature(base64_file("legacy.sig"));
  ASSERT_TRUE(legacy.ok());
  EXPECT_EQ(legacy.value().blob.algorithm, update::minisign::algorithm_legacy);
  // The parsed comment comes without the "trusted comment: " label that precedes it in the file.
  EXPECT_EQ(legacy.value().trusted_comment, "version 1.0.1");
}

TEST_F(MinisignSignatures, TamperedInputsAreRefused) {
  const Bytes package = file("package.bin");
  const std::string key = base64_file("right.pub");
  Bytes changed = package;
  // Flips one bit of the fourth byte, turning "update" into "tpdate" while the length stays the
  // same.
  changed[3] ^= 0x01;
  std::string swapped_comment = text_of(file("prehashed.sig"));
  // The package signature does not cover this text; the global signature does, so this row fails
  // only if that second signature is checked.
  swapped_comment.replace(swapped_comment.find("version 1.0.1"), 13, "version 9.9.9");
  std::string no_global = text_of(file("prehashed.sig"));
  // The search starts before the final newline and so finds the one ending the third line; erasing
  // after it drops just the global signature line.
  no_global.erase(no_global.rfind('\n', no_global.size() - 2) + 1);

  static const char* modes[] = {"prehashed.sig", "legacy.sig"};
  for (const char* signature : modes) {
    EXPECT_FALSE(update::minisign::verify_package(changed, base64_file(signature), key).ok())
        << signature << " over a changed byte";
  }
  // Each row spoils one input and keeps the others valid, so a refusal points to the check being
  // tested.
  const struct {
    const char* what;
    Bytes package;
    std::string signature;
    std::string key;
  } cases[] = {
      {"signed by another key", package, base64_file("other.sig"), key},
      {"checked with another key", package, base64_file("prehashed.sig"), base64_file("other.pub")},
      {"trusted comment swapped", package, base64_of(bytes_of(swapped_comment)), key},
      {"global signature missing", package, base64_of(bytes_of(no_global)), key},
      {"garbage base64 signature", package, "not*base64!", key},
      {"signature not padded", package, base64_file("prehashed.sig") + "=", key},
      {"garbage base64 key", package, base64_file("prehashed.sig"), "%%%%"},
      {"key file as signature", package, key, key},
      {"empty signature", package, "", key},
      {"not UTF-8", package, base64_of(Bytes{0xFF, 0xFE, '\n'}), key},
  };
  for (const auto& row : cases)
    EXPECT_FALSE(update::minisign::verify_package(row.package, row.signature, row.key).ok())
        << row.what;
}

TEST_F(MinisignSignatures, KeyIdIsCheckedBeforeAnyCrypto) {
  auto result = update::minisign::verify_package(file("package.bin"), base64_file("other.sig"),
                                                 base64_file("right.pub"));
  ASSERT_FALSE(result.ok());
  // The exact message matters: a failed signature check would also refuse this package, but would
  // not show that the key ids were compared.
  EXPECT_EQ(result.error().message, "the package was signed with a different key");
}
