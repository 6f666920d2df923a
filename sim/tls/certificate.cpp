/*
 * Creates a self-signed P-256 certificate with its key, or returns the paths of a pair already on
 * disk. ensure_self_signed_certificate builds the certificate in memory, signs it last, writes
 * both parts to temporary files and renames them into place. OpenSSL objects and files are held by
 * unique_ptr with the deleters below, so they are released when require() throws.
 */
#include "tls/certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::sim {
namespace {

struct pkey_free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct x509_free {
  void operator()(X509* p) const { X509_free(p); }
};
struct ext_free {
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
struct file_close {
  void operator()(FILE* f) const { std::fclose(f); }
};

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("certificate: ") + what);
}

// The certificate is passed as both issuer and subject, as fits a self-signed one. X509_add_ext
// stores a copy, so the extension made here is still freed on return.
void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ext_free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  require(ext && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

// Opens for writing with the given mode from the start: a key must never exist world-readable.
std::unique_ptr<FILE, file_close> open_private(const std::string& path, mode_t mode) {
  // The mode given to open() counts only when the file is created, and the umask can narrow it;
  // the fchmod below also covers a leftover temporary file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  require(fd >= 0, "cannot create a file in the state directory");
  ::fchmod(fd, mode);
  FILE* f = ::fdopen(fd, "w");
  // Once fdopen succeeds the FILE owns the descriptor; until then it has to be closed by hand.
  if (!f) ::close(fd);
  require(f != nullptr, "fdopen");
  return std::unique_ptr<FILE, file_close>(f);
}

} // namespace

// A variable set to an empty string counts as unset. With neither variable usable there is no
// default, and the caller gets an empty optional.
std::optional<std::string> default_state_directory() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
    return std::string(state) + "/corvane-sim";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.local/state/corvane-sim";
  return std::nullopt;
}

certificate_files ensure_self_signed_certificate(const std::string& directory) {
  certificate_files files{directory + "/localhost-cert.pem", directory + "/localhost-key.pem"};
  // Only the presence of both files is tested; their contents and the expiry date are not read.
  if (std::filesystem::exists(files.cert_file) && std::filesystem::exists(files.key_file))
    return files;

  std::filesystem::create_directories(directory);
  std::filesystem::permissions(directory, std::filesystem::perms::owner_all);

  std::unique_ptr<EVP_PKEY, pkey_free> key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  std::unique_ptr<X509, x509_free> cert(X509_new());
  require(cert != nullptr, "X509_new");
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  require(RAND_bytes(serial, sizeof serial) == 1, "serial");
  serial[0] &= 0x7F; // a positive serial number
  BIGNUM* serial_bn = BN_bin2bn(serial, sizeof serial, nullptr);
  require(serial_bn && BN_to_ASN1_INTEGER(serial_bn, X509_get_serialNumber(cert.get())), "serial");
  BN_free(serial_bn);
  // Starting an hour in the past lets a client whose clock runs slightly behind accept a new
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60 * 60);
  // 3650 days are 315,360,000 seconds, which fits even a 32-bit long.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 3650);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("corvane-sim"), -1, -1, 0);
  // Copies the subject as issuer, so it must follow the name entries above.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  add_extension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  // "hash" derives the identifier from the certificate's public key, so X509_set_pubkey has to
  // come first.
  add_extension(cert.get(), NID_subject_key_identifier, "hash");
  // The signature covers everything set above; a later change to the certificate would invalidate
  // it. Success returns the signature's size, hence the test for more than zero.
  require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

  // Write both under temporary names and rename, so a crash never leaves a half pair behind.
  std::string key_tmp = files.key_file + ".tmp", cert_tmp = files.cert_file + ".tmp";
  {
    // The enclosing block closes the file, and so flushes it, before the rename below.
    auto out = open_private(key_tmp, 0600);
    require(PEM_write_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "writing the key");
  }
  {
    auto out = open_private(cert_tmp, 0644);
    require(PEM_write_X509(out.get(), cert.get()) == 1, "writing the certificate");
  }
  std::filesystem::rename(key_tmp, files.key_file);
  std::filesystem::rename(cert_tmp, files.cert_file);
  return files;
}

} // namespace corvane::sim
