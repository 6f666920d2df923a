#!/usr/bin/env bash
# A throwaway code-signing identity for the test command's Windows build: a test certificate
# authority and a code-signing certificate it issued, as the PKCS#12 file that
# scripts/windows/sign.sh takes. Made once per directory (a new identity would sign every
# program again); nothing of it is trusted anywhere. Prints the environment for the build
# (CORVANE_SIGN_PKCS12, CORVANE_SIGN_PASSWORD).
# The authority's certificate stays at <dir>/test-ca.pem, so that the signed files can be
# checked again: osslsigncode verify -CAfile <dir>/test-ca.pem -in <file>.
# Usage: scripts/windows/make-test-signing.sh <dir>
set -euo pipefail
dir="$(realpath -m "${1:?usage: make-test-signing.sh <dir>}")"
mkdir -p "$dir"
cd "$dir"
if [ -s code-signing.p12 ] && [ -s code-signing.password ] && [ -s test-ca.pem ]; then
  printf 'CORVANE_SIGN_PKCS12=%q\nCORVANE_SIGN_PASSWORD=%q\n' "$dir/code-signing.p12" \
    "$(cat code-signing.password)"
  exit 0
fi
rm -f test-ca.pem test-ca.key code-signing.pem code-signing.key code-signing.csr code-signing.p12
password="$(openssl rand -hex 16)"
openssl req -x509 -newkey rsa:3072 -nodes -days 30 -subj "/CN=MCPTT Corvane test signing CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout test-ca.key -out test-ca.pem 2>/dev/null
openssl req -newkey rsa:3072 -nodes -subj "/CN=MCPTT Corvane test code signing/O=tarnwell" \
  -keyout code-signing.key -out code-signing.csr 2>/dev/null
openssl x509 -req -in code-signing.csr -CA test-ca.pem -CAkey test-ca.key -CAcreateserial -days 30 \
  -extfile <(printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=codeSigning") -out code-signing.pem 2>/dev/null
openssl pkcs12 -export -inkey code-signing.key -in code-signing.pem -certfile test-ca.pem \
  -passout "pass:$password" -out code-signing.p12
# The authority's key is not needed again: without it nothing more can be issued.
rm -f test-ca.key test-ca.srl code-signing.key code-signing.csr
printf '%s' "$password" >code-signing.password
printf 'CORVANE_SIGN_PKCS12=%q\nCORVANE_SIGN_PASSWORD=%q\n' "$dir/code-signing.p12" "$password"
