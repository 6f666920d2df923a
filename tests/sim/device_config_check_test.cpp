/*
 * Checks the validator for the DEVICE_CONFIG message a console sends. The tests start from one
 * conforming message, spoil a single thing in a copy, and require a reason that names the member
 * at fault; `std::nullopt` means the message conforms. Member order counts as well as values,
 * which is why the whole file works on `ordered_json`. White space between tokens is tested on raw
 * text, since it is lost once the text is parsed.
 */
#include "session/device_config_check.h"

#include <gtest/gtest.h>

#include <functional>

using namespace corvane::sim;
using json = nlohmann::ordered_json;

namespace {

// The base message carries the largest 32-bit Ssrc, 4294967295, so accepting it also proves the
// upper bound. Every case in this file that needs a valid message starts from a fresh copy.
json conforming() {
  return json::parse(R"({"MessageID":"DEVICE_CONFIG","Ssrc":4294967295,"AppName":"ApiClientWEB",
    "VersionName":"5.5","VersionCode":1,"AudioCodec":1,"VoiceOverTcp":true,"Password":"pw",
    "DeviceData":{"SessionID":"q83vEjRWeJCrze8SNFZ4kA==","ID":"AAECAwQFBgcICQoLDA0ODw==",
    "DeviceDescription":"MANUFACTURER=BRENLO;MODEL=APIClientWEB;SERIAL=123456789;OSVERSION=5.0",
    "Login":" 24A1 ","AvatarHash":"","StatusID":"AAAAAAAAAAAAAAAAAAAAAA=="}})");
}

// Rebuilds an object with one member moved to the end: order is part of conformance.
json moved_to_end(const json& object, const std::string& key) {
  // This works only because `json` is the ordered type here: the default nlohmann object sorts its
  // keys, and a moved member would land back where it was. The key must exist, as `at` throws
  // otherwise.
  json out = json::object();
  for (auto it = object.begin(); it != object.end(); ++it)
    if (it.key() != key) out[it.key()] = it.value();
  out[key] = object.at(key);
  return out;
}

} // namespace

TEST(DeviceConfigCheck, AcceptsTheConsolesMessageAndANullPassword) {
  EXPECT_EQ(check_device_config(conforming()), std::nullopt);
  auto no_password = conforming();
  no_password["Password"] = nullptr;
  EXPECT_EQ(check_device_config(no_password), std::nullopt);
  // Zero is the lower end of the Ssrc range and must not be mistaken for a missing value.
  auto zero_ssrc = conforming();
  zero_ssrc["Ssrc"] = 0;
  EXPECT_EQ(check_device_config(zero_ssrc), std::nullopt);
}

TEST(DeviceConfigCheck, NamesTheFaultyMember) {
  // Each row breaks one rule and gives a fragment the reason must contain. Type matters apart from
  // value: nlohmann compares 1.0 and 1 as equal, so the VersionCode 1.0 row passes only if the
  // check looks at the number's type. When AppName moves to the end, the first member found in the
  // wrong place is VersionName, so that is the one named.
  const struct {
    const char* name;
    std::function<void(json&)> spoil;
    const char* reason_mentions;
  } cases[] = {
      {"missing Ssrc", [](json& m) { m.erase("Ssrc"); }, "\"Ssrc\" is missing"},
      {"Ssrc above 32 bits", [](json& m) { m["Ssrc"] = 4294967296ull; }, "\"Ssrc\""},
      {"negative Ssrc", [](json& m) { m["Ssrc"] = -1; }, "\"Ssrc\""},
      {"fractional Ssrc", [](json& m) { m["Ssrc"] = 1.5; }, "\"Ssrc\""},
      {"Ssrc as text", [](json& m) { m["Ssrc"] = "12"; }, "\"Ssrc\""},
      {"other AppName", [](json& m) { m["AppName"] = "ApiClientWeb"; }, "\"AppName\""},
      {"VersionName as number", [](json& m) { m["VersionName"] = 5.5; }, "\"VersionName\""},
      {"VersionCode as text", [](json& m) { m["VersionCode"] = "1"; }, "\"VersionCode\""},
      {"VersionCode 1.0", [](json& m) { m["VersionCode"] = 1.0; }, "\"VersionCode\""},
      {"AudioCodec 0", [](json& m) { m["AudioCodec"] = 0; }, "\"AudioCodec\""},
      {"VoiceOverTcp as 1", [](json& m) { m["VoiceOverTcp"] = 1; }, "\"VoiceOverTcp\""},
      {"Password as number", [](json& m) { m["Password"] = 1234; }, "\"Password\""},
      {"extra member", [](json& m) { m["Extra"] = 1; }, "unexpected member \"Extra\""},
      {"members out of order", [](json& m) { m = moved_to_end(m, "AppName"); },
       "\"VersionName\" is out of order"},
      {"wrong MessageID", [](json& m) { m["MessageID"] = "DEVICE_CONFIGURATION"; },
       "\"MessageID\""},
      {"DeviceData not an object", [](json& m) { m["DeviceData"] = json::array(); },
       "\"DeviceData\""},
      {"SessionID of 15 bytes",
       [](json& m) { m["DeviceData"]["SessionID"] = "AAECAwQFBgcICQoLDA0O"; }, "\"SessionID\""},
      {"ID not base64", [](json& m) { m["DeviceData"]["ID"] = "!!ECAwQFBgcICQoLDA0ODw=="; },
       "\"ID\""},
      {"other DeviceDescription", [](json& m) { m["DeviceData"]["DeviceDescription"] = "x"; },
       "\"DeviceDescription\""},
      {"Login as null", [](json& m) { m["DeviceData"]["Login"] = nullptr; }, "\"Login\""},
      {"AvatarHash not empty", [](json& m) { m["DeviceData"]["AvatarHash"] = "0"; },
       "\"AvatarHash\""},
      {"StatusID of ones",
       [](json& m) { m["DeviceData"]["StatusID"] = "AQEBAQEBAQEBAQEBAQEBAQ=="; }, "\"StatusID\""},
      {"DeviceData member missing", [](json& m) { m["DeviceData"].erase("AvatarHash"); },
       "\"AvatarHash\" is missing"},
      {"DeviceData out of order",
       [](json& m) { m["DeviceData"] = moved_to_end(m["DeviceData"], "SessionID"); },
       "out of order in \"DeviceData\""},
  };
  for (const auto& c : cases) {
    // A new copy for each row keeps one row's damage out of the next.
    auto message = conforming();
    c.spoil(message);
    auto reason = check_device_config(message);
    // Stops the test before the next line reads an empty reason.
    ASSERT_TRUE(reason) << c.name;
    EXPECT_NE(reason->find(c.reason_mentions), std::string::npos) << c.name << ": " << *reason;
  }
}

TEST(DeviceConfigCheck, WhiteSpaceCountsOnlyBetweenTokens) {
  // The second string holds an escaped quote followed by a space. The escaped quote does not end
  // the string, so that space is still content and does not count.
  EXPECT_FALSE(has_whitespace_between_tokens(R"([{"Login":"a b","Password":"\" x"}])"));
  EXPECT_TRUE(has_whitespace_between_tokens(R"([{"Login": "a"}])"));
  EXPECT_TRUE(has_whitespace_between_tokens("[{\"Login\":\"a\"}\n]"));
  // The reverse case: the two backslashes are one escaped backslash, so the quote after them does
  // end the string and the following space lies between tokens. A scan that only looked at the
  // character before the quote would miss it.
  EXPECT_TRUE(has_whitespace_between_tokens(R"([{"A":"\\" ,"B":1}])"));
}
