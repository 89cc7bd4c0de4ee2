#!/usr/bin/env bash
# Prepares the Windows dependencies of the cross build: Qt (base and Serial Port), OpenSSL, Mbed TLS
# and libcurl, built with Debian's mingw-w64 from Debian's source packages and ../shared/third-party.
#
#   scripts/windows-deps.sh [--from-archive-only]   fills ${ZEB_WINDOWS_DEPS_DIR:-/var/cache/zeb-windows-deps/v1}
#   scripts/windows-deps.sh --pack <file>           packs that folder, complete, into <file>
#   scripts/windows-deps.sh --folder                prints the folder's path
#
# The folder's name carries the recipe's version: a change of recipe gets a new folder. Each step
# leaves a stamp in <folder>/stamps, so a run that stopped goes on where it stopped, and a complete
# folder (<folder>/stamps/complete) is reused as it is. A folder that is not complete is first
# filled from the packed folder of this recipe, zeb-windows-deps-<recipe>.tar.xz in
# ${ZEB_WINDOWS_DEPS_ARCHIVE_DIR:-../shared/windows-deps} beside the checkout, checked against the
# SHA256SUMS there; the steps it lacks are then built. Without a usable archive the folder is built
# from source (about an hour on 8 cores), or, with --from-archive-only, nothing is built and the
# script exits with 3. ZEB_JOBS sets the build job count (default: all cores). The wall time of each
# step goes to <folder>/times.txt.
set -euo pipefail

recipe=v1
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
default_deps="/var/cache/zeb-windows-deps/$recipe"
deps="$(realpath -m "${ZEB_WINDOWS_DEPS_DIR:-$default_deps}")"
archive_dir="$(realpath -m "${ZEB_WINDOWS_DEPS_ARCHIVE_DIR:-$root/../shared/windows-deps}")"
archive_name="zeb-windows-deps-$recipe.tar.xz"
jobs="${ZEB_JOBS:-$(nproc)}"
third_party="${ZEB_THIRD_PARTY_DIR:-$root/../shared/third-party}"
triplet=x86_64-w64-mingw32

prefix="$deps/root"
src="$deps/src"
work="$deps/work"
stamps="$deps/stamps"
toolchain="$deps/mingw-w64-x86_64.cmake"
# The recipe and the folder that the folder's text files name (CMake, pkg-config and qmake files
# hold absolute paths). A folder or archive without it names the default folder.
origin="$deps/origin.txt"
# Stamps a packed folder leaves out: a new machine still needs its Debian packages, and the
# sources are not packed.
left_out_stamps=(host-packages sources complete)
# The steps built from Debian's source packages.
debian_steps=(openssl mbedtls curl qtbase)
# Exit code of --from-archive-only when it would have to build from source.
no_archive_exit=3

say() { echo "windows-deps: $*"; }
fail() { say "FAILED: $*" >&2; exit 1; }
usage() { echo "usage: $0 [--from-archive-only] | --pack <file> | --folder" >&2; exit 2; }

mode=fill from_archive_only=0 pack_file=""
while [ $# -gt 0 ]; do
  case "$1" in
    --from-archive-only) from_archive_only=1; shift ;;
    --pack) [ $# -ge 2 ] || usage; mode=pack; pack_file="$2"; shift 2 ;;
    --folder) mode=folder; shift ;;
    *) usage ;;
  esac
done
if [ "$mode" = folder ]; then
  echo "$deps"
  exit 0
fi

mkdir -p "$deps" || fail "cannot create $deps (run as root or set ZEB_WINDOWS_DEPS_DIR)"
exec 9>"$deps/.lock"
flock -n 9 || fail "another run is filling $deps"

current_step=""
on_error() { say "FAILED in step '$current_step' (exit $1); run the script again to continue from this step" >&2; }
trap 'on_error $?' ERR

# The folder the text files of an unpacked folder name: the "folder" line of its origin file.
origin_folder() {
  local named=""
  [ ! -f "$1" ] || named=$(sed -n 's/^folder //p' "$1" | head -n 1)
  echo "${named:-$default_deps}"
}

# write_origin <file> <folder>
write_origin() { printf 'recipe %s\nfolder %s\n' "$recipe" "$2" >"$1"; }

# Rewrites the folder name old to new in every text file below dir and prints how many it changed.
# Files with a NUL byte (the DLLs and static libraries) are left as they are: what they hold of the
# build folder are source file names for messages and OpenSSL's compiled-in OPENSSLDIR, ENGINESDIR
# and MODULESDIR, folders on the Windows PC the program runs on, none of them here.
rewrite_folder_name() {
  local dir="$1" old="$2" new="$3"
  { grep -rlZF -- "$old" "$dir" || [ $? -eq 1 ]; } | OLD="$old" NEW="$new" xargs -0 -r perl -e '
    my $count = 0;
    for my $file (@ARGV) {
      open(my $in, "<:raw", $file) or die "cannot read $file: $!\n";
      my $text = do { local $/; <$in> };
      close $in;
      next if $text =~ /\0/;
      $text =~ s/\Q$ENV{OLD}\E(?![\w.+-])/$ENV{NEW}/g or next;
      open(my $out, ">:raw", $file) or die "cannot write $file: $!\n";
      print $out $text;
      close $out or die "cannot write $file: $!\n";
      $count++;
    }
    print "$count\n";' | awk '{n += $1} END {print n + 0}'
}

unpack_dir=""
trap drop_unpacked EXIT

# Checks the packed folder of this recipe and unpacks it beside the folder, into unpack_dir/folder.
# Returns 1 with the reason in archive_problem when there is none to use; the folder is untouched.
archive_problem=""
unpack_archive() {
  local archive="$archive_dir/$archive_name" sums="$archive_dir/SHA256SUMS" others expected members bad
  if [ ! -f "$archive" ]; then
    archive_problem="no packed folder of recipe $recipe: $archive is missing"
    others=$(cd "$archive_dir" 2>/dev/null && ls -1 zeb-windows-deps-*.tar.xz 2>/dev/null | paste -sd ' ' || true)
    [ -z "$others" ] || archive_problem+=" (there: $others, of another recipe)"
    return 1
  fi
  expected=$(awk -v name="$archive_name" '$2 == name || $2 == "*" name {print $1; exit}' "$sums" 2>/dev/null || true)
  if [ -z "$expected" ]; then
    archive_problem="$sums holds no digest of $archive_name"
    return 1
  fi
  if [ "$(sha256sum <"$archive" | cut -d' ' -f1)" != "$expected" ]; then
    archive_problem="$archive does not match its digest in $sums (corrupt or replaced)"
    return 1
  fi
  rm -rf "$(dirname "$deps")/.$(basename "$deps").unpack."*
  if ! unpack_dir=$(mktemp -d "$(dirname "$deps")/.$(basename "$deps").unpack.XXXXXX"); then
    unpack_dir=""
    archive_problem="cannot make a folder beside $deps to unpack $archive into"
    return 1
  fi
  if ! xz -dc "$archive" >"$unpack_dir/packed.tar" || ! members=$(tar -tf "$unpack_dir/packed.tar"); then
    archive_problem="$archive cannot be read as a tar.xz archive"
    return 1
  fi
  bad=$(grep -m1 -E '^/|(^|/)\.\.(/|$)' <<<"$members" || true)
  if [ -n "$bad" ]; then
    archive_problem="$archive holds the member $bad, outside the folder: not used"
    return 1
  fi
  if ! mkdir "$unpack_dir/folder" ||
    ! tar -xf "$unpack_dir/packed.tar" -C "$unpack_dir/folder" --no-same-owner 2>"$unpack_dir/tar.log"; then
    archive_problem="$archive cannot be unpacked beside $deps: $(head -n 1 "$unpack_dir/tar.log")"
    return 1
  fi
  rm -f "$unpack_dir/packed.tar"
  bad=$(find "$unpack_dir/folder" -type l \( -lname '/*' -o -lname '*..*' \) -printf '%P\n' -quit)
  if [ -n "$bad" ]; then
    archive_problem="$archive holds the link $bad, pointing outside the folder: not used"
    return 1
  fi
  local packed_recipe
  packed_recipe=$(sed -n 's/^recipe //p' "$unpack_dir/folder/origin.txt" 2>/dev/null | head -n 1)
  if [ -n "$packed_recipe" ] && [ "$packed_recipe" != "$recipe" ]; then
    archive_problem="$archive was packed for recipe $packed_recipe, not $recipe: not used"
    return 1
  fi
  if [ ! -d "$unpack_dir/folder/root" ] || [ ! -d "$unpack_dir/folder/stamps" ]; then
    archive_problem="$archive holds no root/ and stamps/: not a packed dependency folder"
    return 1
  fi
}

# Makes the unpacked folder name this folder and moves it in, the stamps last: a cut run never
# leaves stamps without their files.
place_unpacked() {
  local start="$1" packed="$unpack_dir/folder" built_in rewritten=0 s
  built_in=$(origin_folder "$packed/origin.txt")
  [ "$built_in" = "$deps" ] || rewritten=$(rewrite_folder_name "$packed" "$built_in" "$deps")
  write_origin "$packed/origin.txt" "$deps"
  for s in "${left_out_stamps[@]}"; do
    rm -f "$packed/stamps/$s"
  done
  rm -rf "$stamps"
  find "$deps" -mindepth 1 -maxdepth 1 ! -name .lock -exec rm -rf {} +
  find "$packed" -mindepth 1 -maxdepth 1 ! -name stamps -exec mv -t "$deps" {} +
  mv "$packed/stamps" "$stamps"
  drop_unpacked
  local took=$(($(date +%s) - start))
  echo "unpacked $archive_name $took s" >>"$deps/times.txt"
  say "unpacked $archive_dir/$archive_name into $deps in $took s (built in $built_in; $rewritten text files rewritten)"
}

drop_unpacked() {
  [ -z "$unpack_dir" ] || rm -rf "$unpack_dir"
  unpack_dir=""
}

# Packs the complete folder into file, leaving out the stamps of left_out_stamps, the lock and any
# sources; names sorted, owner 0, every time the day of the newest step, so that two packs of one
# folder are the same bytes.
pack() {
  local file s newest excludes=() others=()
  file=$(realpath -m "$1")
  [ -f "$stamps/complete" ] || fail "$deps is not complete: fill it with this script before packing it"
  case "$file" in "$deps"/*) fail "cannot pack $deps into a file inside it ($file)" ;; esac
  # A folder filled before the record existed names the default folder.
  [ -f "$origin" ] || write_origin "$origin" "$default_deps"
  for s in "${left_out_stamps[@]}"; do
    excludes+=(--exclude="./stamps/$s")
    others+=(! -name "$s")
  done
  newest=$(find "$stamps" -maxdepth 1 -type f "${others[@]}" -printf '%T@\n' | sort -n | tail -n 1)
  [ -n "$newest" ] || fail "$stamps holds no step stamps to pack"
  newest=$((${newest%.*} / 86400 * 86400))
  mkdir -p "$(dirname "$file")"
  tar --create --directory="$deps" --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime="@$newest" --exclude=./.lock --exclude=./src --exclude=./work "${excludes[@]}" . |
    xz -9 -T1 >"$file.partial"
  mv "$file.partial" "$file"
  say "packed $deps into $file ($(du -h "$file" | cut -f1)); its line in SHA256SUMS, as $archive_name:"
  echo "$(sha256sum <"$file" | cut -d' ' -f1)  $archive_name"
}

if [ "$mode" = pack ]; then
  pack "$pack_file"
  exit 0
fi

if [ ! -f "$stamps/complete" ]; then
  unpack_start=$(date +%s)
  if unpack_archive; then
    place_unpacked "$unpack_start"
  else
    drop_unpacked
    if [ "$from_archive_only" = 1 ]; then
      say "$archive_problem; nothing is built (--from-archive-only)" >&2
      exit "$no_archive_exit"
    fi
    say "$archive_problem; building from source instead (about an hour on 8 cores, hours on 2)"
  fi
fi
mkdir -p "$src" "$work" "$stamps" "$prefix"
# The text files of a folder built here name it.
[ -f "$origin" ] || [ -n "$(ls -A "$prefix")" ] || write_origin "$origin" "$deps"
[ -f "$toolchain" ] || cp "$root/cmake/mingw-w64-x86_64.cmake" "$toolchain"

missing_debian_steps=()
for s in "${debian_steps[@]}"; do
  [ -f "$stamps/$s" ] || missing_debian_steps+=("$s")
done
if [ ${#missing_debian_steps[@]} -gt 0 ] && [ "$from_archive_only" = 1 ]; then
  say "$deps lacks the steps ${missing_debian_steps[*]}, built from Debian source; nothing is built (--from-archive-only)" >&2
  exit "$no_archive_exit"
fi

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
