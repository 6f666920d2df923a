// The address and certificate checks of the Windows host, run here because they are plain C++:
// which requests the shell's scheme serves and from which path, which navigations stay, and
// which dispatch certificate a developer build trusts.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/web_origin.h"

namespace corvane::platform::win32 {
namespace {

constexpr std::string_view origin = "corvane://localhost";

TEST(PathWithinOrigin, GivesThePathOfOwnPagesOnly) {
  const struct {
    std::string_view uri;
    std::optional<std::string> path;
  } cases[] = {
      {"corvane://localhost/index.html", "/index.html"},
      {"corvane://localhost/assets/mcptt-logo.png", "/assets/mcptt-logo.png"},
      {"corvane://localhost/client.html?x=1#top", "/client.html"},
      {"corvane://localhost/#only-a-fragment", "/"},
      {"corvane://localhost/", "/"},
      // Not the shell's origin: another host that begins the same, a port, no path at all,
      // another scheme, the page's scheme spelled as a path.
      {"corvane://localhost.example/index.html", std::nullopt},
      {"corvane://localhost:8080/index.html", std::nullopt},
      {"corvane://localhost", std::nullopt},
      {"https://localhost/index.html", std::nullopt},
      {"file:///C:/corvane://localhost/index.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : cases)
    EXPECT_EQ(path_within_origin(row.uri, origin), row.path) << row.uri;
  EXPECT_EQ(path_within_origin("corvane://localhost/index.html", ""), std::nullopt);
}

TEST(HostOf, TakesTheHostOutOfTheAuthority) {
  const struct {
    std::string_view uri;
    std::string host;
  } cases[] = {
      {"wss://localhost:20014/", "localhost"},
      {"wss://DISPATCH.Example.org:20014", "dispatch.example.org"},
      {"https://user:secret@dispatch.example.org/path?q=1", "dispatch.example.org"},
      {"wss://127.0.0.1:20014/", "127.0.0.1"},
      {"wss://[::1]:20014/", "::1"},
      {"https://dispatch.example.org?q=a:b", "dispatch.example.org"},
      {"https://dispatch.example.org#frag@x", "dispatch.example.org"},
      {"wss://[::1/", ""},
      {"about:blank", ""},
  };
  for (const auto& row : cases)
    EXPECT_EQ(host_of(row.uri), row.host) << row.uri;
}

// Two PEM texts of the same certificate: the runtime's wrapping and line ends differ from the
// file's. The body is not a real certificate; only the text is compared.
constexpr std::string_view trusted = "-----BEGIN CERTIFICATE-----\n"
                                     "MIIBszCCAVmgAwIBAgIUYWJj\n"
                                     "ZGVmZ2hpams=\n"
                                     "-----END CERTIFICATE-----\n";
constexpr std::string_view same_rewrapped = "-----BEGIN CERTIFICATE-----\r\n"
                                            "MIIBszCCAVmgAwIBAgIUYWJjZGVmZ2hpams=\r\n"
                                            "-----END CERTIFICATE-----\r\n";
constexpr std::string_view other = "-----BEGIN CERTIFICATE-----\n"
                                   "MIIBszCCAVmgAwIBAgIUYWJjZGVmZ2hpamt=\n"
                                   "-----END CERTIFICATE-----\n";

TEST(TrustedCertificate, MatchesTheSameCertificateOnly) {
  EXPECT_TRUE(is_trusted_certificate(same_rewrapped, trusted));
  EXPECT_TRUE(is_trusted_certificate(trusted, trusted));
  EXPECT_FALSE(is_trusted_certificate(other, trusted));
  // One character more or less is another certificate.
  EXPECT_FALSE(is_trusted_certificate("-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUYWJj\n"
                                      "-----END CERTIFICATE-----\n",
                                      trusted));
  // Any certificate of a trusted bundle; the presented chain counts by its first certificate.
  const std::string bundle = std::string(other) + std::string(trusted);
  EXPECT_TRUE(is_trusted_certificate(same_rewrapped, bundle));
  EXPECT_FALSE(is_trusted_certificate(std::string(other) + std::string(trusted), trusted));
}

TEST(TrustedCertificate, TrustsNothingWithoutAWellFormedCertificate) {
  EXPECT_FALSE(is_trusted_certificate(trusted, ""));
  EXPECT_FALSE(is_trusted_certificate("", trusted));
  EXPECT_FALSE(is_trusted_certificate("", ""));
  // An unterminated block, a block with foreign characters, an empty block.
  const std::string_view unterminated = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUYWJj\n";
  const std::string_view foreign =
      "-----BEGIN CERTIFICATE-----\nMIIB*zCC\n-----END CERTIFICATE-----";
  const std::string_view empty = "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----";
  for (std::string_view pem : {unterminated, foreign, empty}) {
    EXPECT_FALSE(holds_certificate(pem)) << pem;
    EXPECT_FALSE(is_trusted_certificate(pem, pem)) << pem;
  }
  EXPECT_TRUE(holds_certificate(trusted));
}

} // namespace
} // namespace corvane::platform::win32
