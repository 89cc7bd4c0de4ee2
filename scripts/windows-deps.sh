#!/usr/bin/env bash
# Prepares the Windows dependencies of the cross build: Qt (base and Serial Port), OpenSSL, Mbed TLS
# and libcurl, built with Debian's mingw-w64 from Debian's source packages and ../shared/third-party.
#
#   scripts/windows-deps.sh            fills ${ZEB_WINDOWS_DEPS_DIR:-/var/cache/zeb-windows-deps/v1}
#
# The folder's name carries the recipe's version: a change of recipe gets a new folder. Each step
# leaves a stamp in <folder>/stamps, so a run that stopped goes on where it stopped, and a complete
# folder (<folder>/stamps/complete) is reused as it is. ZEB_JOBS sets the build job count (default:
# all cores). The wall time of each step goes to <folder>/times.txt.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="${ZEB_WINDOWS_DEPS_DIR:-/var/cache/zeb-windows-deps/v1}"
jobs="${ZEB_JOBS:-$(nproc)}"
third_party="${ZEB_THIRD_PARTY_DIR:-$root/../shared/third-party}"
triplet=x86_64-w64-mingw32

prefix="$deps/root"
src="$deps/src"
work="$deps/work"
stamps="$deps/stamps"
toolchain="$deps/mingw-w64-x86_64.cmake"

say() { echo "windows-deps: $*"; }
fail() { say "FAILED: $*" >&2; exit 1; }

mkdir -p "$deps" "$src" "$work" "$stamps" "$prefix" || fail "cannot create $deps (run as root or set ZEB_WINDOWS_DEPS_DIR)"
exec 9>"$deps/.lock"
flock -n 9 || fail "another run is filling $deps"

current_step=""
on_error() { say "FAILED in step '$current_step' (exit $1); run the script again to continue from this step" >&2; }
trap 'on_error $?' ERR

[ -f "$toolchain" ] || cp "$root/cmake/mingw-w64-x86_64.cmake" "$toolchain"

# The steps built from Debian's source packages.
debian_steps=(openssl mbedtls curl qtbase)
missing_debian_steps=()
for s in "${debian_steps[@]}"; do
  [ -f "$stamps/$s" ] || missing_debian_steps+=("$s")
done

total_start=$(date +%s)
# step <name> <function>: runs the function once, records its wall time and leaves a stamp.
step() {
  local name="$1" fn="$2"
  if [ -f "$stamps/$name" ]; then
    say "step $name: done before, skipped"
    return 0
  fi
  current_step="$name"
  local start end
  start=$(date +%s)
  say "step $name: started $(date -u +%H:%M:%S) with $jobs jobs"
  "$fn"
  end=$(date +%s)
  echo "$name $((end - start)) s" >>"$deps/times.txt"
  say "step $name: done in $((end - start)) s"
  touch "$stamps/$name"
}

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# Debian packages: the cross compilers, zlib for Windows, the build machine's Qt tools (the list
# of scripts/install-deps.sh).
host_packages() {
  "$root/scripts/install-deps.sh"
}

# A deb-src entry beside Debian's own entry (same address, suite and keyring), then the sources.
sources() {
  local list=/etc/apt/sources.list.d/zeb-debian-src.sources
  if ! apt-get source --print-uris qt6-base >/dev/null 2>&1; then
    local entry=/etc/apt/sources.list.d/debian.sources uri keyring
    [ -f "$entry" ] || fail "no $entry to take the Debian address from"
    uri=$(awk '/^URIs:/ {print $2; exit}' "$entry")
    keyring=$(awk '/^Signed-By:/ {print $2; exit}' "$entry")
    [ -n "$uri" ] && [ -n "$keyring" ] || fail "cannot read URIs/Signed-By from $entry"
    printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' "$uri" "$keyring" |
      "${sudo_cmd[@]}" tee "$list" >/dev/null
    "${sudo_cmd[@]}" apt-get update -qq
  fi
  rm -rf "$src/debian"
  mkdir -p "$src/debian"
  (cd "$src/debian" && apt-get source -qq qt6-base openssl curl mbedtls)
  (cd "$src/debian" && ls -1 ./*.dsc) >"$deps/source-packages.txt"
}

# The one source folder of a Debian source package.
source_dir() {
  local dir
  dir=$(find "$src/debian" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1)
  [ -n "$dir" ] || fail "no unpacked source of $1 in $src/debian"
  echo "$dir"
}

cross_cmake() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DZEB_WINDOWS_DEPS_DIR="$deps" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" "$@"
}

build_openssl() {
  local s
  s=$(source_dir openssl)
  rm -rf "$work/openssl"
  cp -a "$s" "$work/openssl"
  cd "$work/openssl"
  CC=gcc-posix CXX=g++-posix ./Configure mingw64 --cross-compile-prefix=$triplet- no-tests shared \
    --prefix="$prefix" --libdir=lib
  make -j"$jobs" build_sw >make.log 2>&1 || { tail -n 40 make.log; false; }
  make install_sw >/dev/null
  cd "$deps"
  rm -rf "$work/openssl"
}

build_mbedtls() {
  local s
  s=$(source_dir mbedtls)
  cross_cmake -S "$s" -B "$work/mbedtls" -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF \
    -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF -DMBEDTLS_FATAL_WARNINGS=OFF
  cmake --build "$work/mbedtls" --parallel "$jobs"
  cmake --install "$work/mbedtls"
  rm -rf "$work/mbedtls"
}

build_curl() {
  local s
  s=$(source_dir curl)
  cross_cmake -S "$s" -B "$work/curl" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DENABLE_MANUAL=OFF -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DCURL_ZLIB=ON \
    -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF
  cmake --build "$work/curl" --parallel "$jobs"
  cmake --install "$work/curl"
  rm -rf "$work/curl"
}

# JSON for Modern C++ is headers only: Debian's own package, with its CMake files, into the folder.
build_nlohmann_json() {
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  rm -rf "$prefix/include/nlohmann" "$prefix/share/cmake/nlohmann_json"
  cp -a /usr/include/nlohmann "$prefix/include/"
  cp -a /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

# Qt base: Widgets, Network (no TLS backend of its own), Test, the windows and offscreen platforms.
# Debian's source lacks wintab.h, hence no tablet events. Without OpenGL, dynamic OpenGL must be
# switched off by hand: 6.4 leaves it on and then fails to compile the windows platform.
build_qtbase() {
  local s
  s=$(source_dir qt6-base)
  cross_cmake -S "$s" -B "$work/qtbase" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_xml=OFF -DFEATURE_icu=OFF -DFEATURE_openssl=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_network=ON -DFEATURE_testlib=ON -DFEATURE_widgets=ON \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_doubleconversion=OFF
  cmake --build "$work/qtbase" --parallel "$jobs"
  cmake --install "$work/qtbase"
  for f in bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll bin/Qt6Network.dll bin/Qt6Test.dll \
    plugins/platforms/qwindows.dll plugins/platforms/qoffscreen.dll; do
    [ -f "$prefix/$f" ] || fail "Qt base built without $f"
  done
  rm -rf "$work/qtbase"
}

# Our patches to Qt Serial Port (each file says why). The step's stamp carries their hash, so a
# changed patch rebuilds only this step, from a fresh copy of the release source.
qtserialport_patches=("$root"/scripts/windows-deps-patches/qtserialport/*.patch)
qtserialport_step="qtserialport-$(cat "${qtserialport_patches[@]}" | sha256sum | cut -c1-12)"

qtserialport_source() {
  [ -f "$third_party/qtserialport-6.4.2.tar.xz" ] || fail "missing $third_party/qtserialport-6.4.2.tar.xz"
  rm -rf "$work/qtserialport-src"
  mkdir -p "$work/qtserialport-src"
  tar -xJf "$third_party/qtserialport-6.4.2.tar.xz" -C "$work/qtserialport-src" --strip-components=1
  local p
  for p in "${qtserialport_patches[@]}"; do
    patch -d "$work/qtserialport-src" -p1 --quiet --forward <"$p" || fail "patch $(basename "$p") does not apply"
  done
}

build_qtserialport() {
  qtserialport_source
  cross_cmake -S "$work/qtserialport-src" -B "$work/qtserialport" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  cmake --build "$work/qtserialport" --parallel "$jobs"
  cmake --install "$work/qtserialport"
  [ -f "$prefix/bin/Qt6SerialPort.dll" ] || fail "Qt Serial Port built without Qt6SerialPort.dll"
  rm -rf "$work/qtserialport" "$work/qtserialport-src"
}

step host-packages host_packages
# Debian's sources only for a step built from them; the sources stamp goes with the sources.
if [ ${#missing_debian_steps[@]} -gt 0 ]; then
  [ -d "$src/debian" ] || rm -f "$stamps/sources"
  step sources sources
fi
step openssl build_openssl
step mbedtls build_mbedtls
step curl build_curl
step nlohmann-json build_nlohmann_json
step qtbase build_qtbase
step "$qtserialport_step" build_qtserialport

rm -rf "$work" "$src"
rm -f "$stamps/sources"
total_end=$(date +%s)
echo "total-this-run $((total_end - total_start)) s" >>"$deps/times.txt"
touch "$stamps/complete"
say "complete: $deps ($(du -sh "$prefix" | cut -f1)); this run took $((total_end - total_start)) s"
