#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine, as root, idempotently:
# Debian packages from scripts/packages.apt and the npm packages of package.json.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_get() {
  # Another apt process may hold the lock (unattended upgrades on a fresh machine): wait for it.
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 "$@"
}

mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' scripts/packages.apt)
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "deps: installing npm packages"
  # No install scripts: none of ours needs one, and the WebView2 SDK's package would spend
  # minutes warming a compiler cache that nothing here uses.
  npm ci --no-audit --no-fund --loglevel=error --ignore-scripts
fi
