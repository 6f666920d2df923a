/*
 * Exercises both ways an account enters a credential store: a plain `user:password` text, and a
 * users file whose lines pair a name with a password hash. Both loaders return an error text on
 * failure and `std::nullopt` on success, so a true result means refusal. Authentication takes the
 * password by pointer, because a login may carry none at all, and yields the account or a null
 * pointer.
 */
#include "session/credentials.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

using namespace corvane::sim;

TEST(Credentials, PlainUsersMatchExactly) {
  credential_store store;
  // Only the first colon separates name from password, so the password here is
  // `corvane:with:colons` and the shorter `corvane` must fail.
  ASSERT_EQ(store.add_plain("dispatcher:corvane:with:colons"), std::nullopt);
  std::string right = "corvane:with:colons", wrong = "corvane", empty;
  EXPECT_TRUE(store.authenticate("dispatcher", &right));
  EXPECT_FALSE(store.authenticate("dispatcher", &wrong));
  EXPECT_FALSE(store.authenticate("Dispatcher", &right));
  EXPECT_FALSE(store.authenticate("dispatcher", &empty));
  EXPECT_FALSE(store.authenticate("dispatcher", nullptr));
  EXPECT_TRUE(store.add_plain("no-colon"));
  EXPECT_TRUE(store.add_plain(":password"));
}

TEST(Credentials, UsersFileHoldsOnlyHashes) {
  auto record = hash_password("s3cret");
  EXPECT_EQ(record.find("s3cret"), std::string::npos);
  EXPECT_NE(hash_password("s3cret"), record) << "every hash has its own salt";
  EXPECT_TRUE(verify_password_hash(record, "s3cret"));
  EXPECT_FALSE(verify_password_hash(record, "s3cres"));

  auto path = testing::TempDir() + "/users";
  {
    std::ofstream out(path);
    // One file covers what the loader has to skip or strip: a comment, an empty line and a
    // carriage return that would otherwise become part of the hash.
    out << "# trainers\n\ntrainer:" << record << "\r\n";
  }
  credential_store store;
  ASSERT_EQ(store.load_file(path), std::nullopt);
  std::string password = "s3cret";
  const auto* account = store.authenticate("trainer", &password);
  ASSERT_TRUE(account);
  // The file line holds no user id, so the store supplies this one itself.
  EXPECT_EQ(account->user_id, "U-1001");

  {
    std::ofstream out(path);
    out << "trainer:s3cret\n";
  }
  credential_store refusing;
  auto error = refusing.load_file(path);
  ASSERT_TRUE(error);
  // The error gives the line number between colons, counted from 1; a clear password in place of a
  // hash fails the whole load.
  EXPECT_NE(error->find(":1:"), std::string::npos) << *error;
  EXPECT_TRUE(refusing.empty());
  std::remove(path.c_str());
}
