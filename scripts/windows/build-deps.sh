#!/usr/bin/env bash
# Builds the third-party libraries of the Windows program as static mingw-w64 libraries from
# Debian's own source packages (suite bookworm): libsodium, the brotli decoder and libzip. zlib
# is Debian's libz-mingw-w64-dev. Everything lands in <deps dir>/prefix; a library whose stamp
# is there is not fetched or built again, so only the first build of a build tree pays.
# Usage: scripts/windows/build-deps.sh <deps dir>
set -euo pipefail
cd "$(dirname "$0")/../.."
repo="$PWD"
deps="$(realpath -m "${1:?usage: build-deps.sh <deps dir>}")"
prefix="$deps/prefix"
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"
host=x86_64-w64-mingw32
jobs="$(nproc)"
mkdir -p "$prefix/include" "$prefix/lib"

libraries=(libsodium brotli libzip)
wanted=()
for lib in "${libraries[@]}"; do
  [ -e "$prefix/.built-$lib" ] || wanted+=("$lib")
done

# The header-only JSON library, seen through a config file of its own: putting /usr/include on
# a mingw include path would let glibc's headers shadow the Windows ones.
if [ ! -e "$prefix/lib/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" ]; then
  rm -rf "$prefix/include/nlohmann"
  cp -r /usr/include/nlohmann "$prefix/include/"
  mkdir -p "$prefix/lib/cmake/nlohmann_json"
  cat >"$prefix/lib/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" <<EOF
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES "$prefix/include")
endif()
EOF
  echo "set(PACKAGE_VERSION 3)" >"$prefix/lib/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake"
  echo "set(PACKAGE_VERSION_COMPATIBLE TRUE)" >>"$prefix/lib/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake"
fi

((${#wanted[@]})) || exit 0

# A private apt configuration with deb-src lines for the system's own archive: the system's
# package lists and caches stay untouched.
apt_dir="$deps/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$deps/src"
archive="$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${archive:-http://deb.debian.org/debian} bookworm main" \
  >"$apt_dir/sources.list"
apt_src=(apt-get -q -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root)
if [ ! -e "$apt_dir/lists/.updated" ]; then
  "${apt_src[@]}" update >/dev/null
  touch "$apt_dir/lists/.updated"
fi

# Fetches and unpacks <package>/bookworm once; prints the unpacked source directory.
source_dir() {
  local package="$1" dir
  dir="$(find "$deps/src" -maxdepth 1 -type d -name "$package-[0-9]*" | head -n1)"
  if [ -z "$dir" ]; then
    (cd "$deps/src" && "${apt_src[@]}" source "$package/bookworm" >/dev/null 2>&1)
    dir="$(find "$deps/src" -maxdepth 1 -type d -name "$package-[0-9]*" | head -n1)"
  fi
  [ -n "$dir" ] || {
    echo "build-deps: could not fetch the source of $package" >&2
    exit 1
  }
  echo "$dir"
}

cmake_mingw=(cmake -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCORVANE_WINDOWS_DEPS="$prefix")

for lib in "${wanted[@]}"; do
  echo "build-deps: $lib (log: $deps/$lib.log)"
  src="$(source_dir "$lib")"
  # The libraries' own warnings go to the log; a failure shows its end.
  exec 3>&1 4>&2 >"$deps/$lib.log" 2>&1
  trap 'exec 1>&3 2>&4; tail -n 30 "$deps/$lib.log" >&2' ERR
  case "$lib" in
  libsodium)
    # Debian's source is the git tree, without a generated configure script.
    [ -x "$src/configure" ] || (cd "$src" && autoreconf -fi)
    rm -rf "$deps/build-libsodium" && mkdir -p "$deps/build-libsodium"
    (cd "$deps/build-libsodium" &&
      "$src/configure" --host=$host --prefix="$prefix" --disable-shared --enable-static \
        --with-pic=no CC=$host-gcc-posix &&
      make -j"$jobs" && make install)
    ;;
  brotli)
    # Only the decoder: the program decompresses its content table and never compresses.
    "${cmake_mingw[@]}" -S "$src" -B "$deps/build-brotli" -DBROTLI_DISABLE_TESTS=ON
    cmake --build "$deps/build-brotli" -j"$jobs" --target brotlidec-static brotlicommon-static
    cp "$deps/build-brotli/libbrotlidec-static.a" "$prefix/lib/libbrotlidec.a"
    cp "$deps/build-brotli/libbrotlicommon-static.a" "$prefix/lib/libbrotlicommon.a"
    rm -rf "$prefix/include/brotli" && cp -r "$src/c/include/brotli" "$prefix/include/"
    ;;
  libzip)
    "${cmake_mingw[@]}" -S "$src" -B "$deps/build-libzip" -DBUILD_SHARED_LIBS=OFF \
      -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
      -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
      -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
    cmake --build "$deps/build-libzip" -j"$jobs"
    cmake --install "$deps/build-libzip"
    ;;
  esac
  exec 1>&3 2>&4 3>&- 4>&-
  trap - ERR
  # The licence as Debian carries it, for the installer.
  mkdir -p "$prefix/licenses"
  cp "$src/debian/copyright" "$prefix/licenses/$lib.txt"
  touch "$prefix/.built-$lib"
done
