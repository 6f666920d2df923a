#!/usr/bin/env bash
# Signs a Windows executable in place with Authenticode (osslsigncode, SHA-256), used by the
# Windows build for the program, the installer's helper, the uninstaller and the setup program.
# The certificate and key are a build input, never part of the repository:
#   CORVANE_SIGN_PKCS12         the PKCS#12 file holding the code-signing certificate and key
#   CORVANE_SIGN_PASSWORD       its password (handed to osslsigncode on its standard input)
#   CORVANE_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping server (optional)
# Without CORVANE_SIGN_PKCS12 the file stays unsigned and this says so.
# Usage: scripts/windows/sign.sh <file.exe>
set -euo pipefail
file="${1:?usage: sign.sh <file.exe>}"
if [ -z "${CORVANE_SIGN_PKCS12:-}" ]; then
  echo "sign: $(basename "$file") left unsigned (CORVANE_SIGN_PKCS12 is not set)"
  exit 0
fi
if [ ! -r "$CORVANE_SIGN_PKCS12" ]; then
  echo "sign: cannot read the certificate file CORVANE_SIGN_PKCS12=$CORVANE_SIGN_PKCS12" >&2
  exit 1
fi
timestamp=()
if [ -n "${CORVANE_SIGN_TIMESTAMP_URL:-}" ]; then
  timestamp=(-ts "$CORVANE_SIGN_TIMESTAMP_URL")
fi
signed="$file.signing"
rm -f "$signed"
# The password comes through standard input, out of the process list.
printf '%s' "${CORVANE_SIGN_PASSWORD:-}" |
  osslsigncode sign -pkcs12 "$CORVANE_SIGN_PKCS12" -readpass - -h sha256 -n "MCPTT Corvane" \
    "${timestamp[@]}" -in "$file" -out "$signed" >/dev/null
mv -f "$signed" "$file"
echo "sign: $(basename "$file") signed"
