// Adds a certificate (PEM file) to the local machine's trusted root authorities, the store that
// WinHTTP consults: the Wine tests trust their own test authority the way an administrator
// would trust a company authority, and the program under test keeps the system's trust alone.
// Usage: trust_root <certificate.pem>; exit 0 when the certificate is in the store.
#include <windows.h>
// wincrypt.h needs the definitions of windows.h first.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return std::printf("usage: trust_root <certificate.pem>\n"), 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string pem = text.str();
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr))
    return std::printf("not a PEM certificate: %s\n", argv[1]), 1;
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                       nullptr);
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!store) return std::printf("cannot open the root store: %lu\n", GetLastError()), 1;
  const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD error = GetLastError();
  CertCloseStore(store, 0);
  if (!added) return std::printf("cannot add the certificate: %lu\n", error), 1;
  std::printf("trusted\n");
  return 0;
}
