#!/usr/bin/env bash
# Builds the libraries the Windows build links, as static libraries for
# x86-64 mingw-w64, from Debian 12's own source packages, into a prefix
# outside the clone, and prints the prefix's absolute path as the last line
# of standard output (progress goes to standard error):
#
#   cmake -S . -B build-windows \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/windows/mingw-w64-x86_64.cmake \
#     -DVELTO_WINDOWS_DEPS="$(scripts/windows-deps.sh | tail -n 1)"
#
# The prefix holds include/, lib/*.a, licenses/<library>.txt, versions.txt
# and deps.cmake (IMPORTED targets velto_dep::*). Its name carries a hash of
# this script and of the toolchain file, so that changing either builds a
# new prefix; a complete one is reused at once. Older prefixes are left
# alone.
#
# Environment: VELTO_SLICE_DEPS_CACHE (the folder of the prefixes; default
# ${XDG_CACHE_HOME:-$HOME/.cache}/velto-slice).
set -euo pipefail

# Standard output carries only the prefix; everything else, including the
# output of the tools this script runs, goes to standard error.
exec 3>&1 1>&2

script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
script="$script_dir/$(basename "${BASH_SOURCE[0]}")"
toolchain="$(cd "$script_dir/.." && pwd)/cmake/windows/mingw-w64-x86_64.cmake"
mingw_root=/usr/x86_64-w64-mingw32
jobs=2

say() { echo "windows-deps: $*"; }
die() { echo "windows-deps: error: $*"; exit 1; }

[ -f "$toolchain" ] || die "toolchain file missing: $toolchain"

key="$(cat "$script" "$toolchain" | sha256sum | cut -c1-16)"
cache_root="${VELTO_SLICE_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velto-slice}"
prefix="$cache_root/windows-deps-$key"
stamp=".complete"

if [ -f "$prefix/$stamp" ]; then
  echo "$prefix" >&3
  exit 0
fi

# Upstream tarballs of the source packages. A new upstream version in the
# archive stops the build here until its tarball has been looked at and
# pinned; Debian revisions (security fixes) come in without a change.
declare -A pinned_sha256=(
  [libpng1.6_1.6.39.orig.tar.gz]=a00e9d2f2f664186e4202db9299397f851aea71b36a35e74910b8820e380d441
  [libjpeg-turbo_2.1.5.orig.tar.gz]=254f3642b04e309fee775123133c6464181addc150499561020312ec61c1bf7c
  [libwebp_1.2.4.orig.tar.gz]=7bf5a8a28cc69bcfa8cb214f2c3095703c6b73ac5fba4d5480c205331d9494df
  [libimagequant_2.17.0.orig.tar.gz]=9f6cc50182be4d2ece75118aa0b0fd3e9bbad06e94fd6b9eb3a4c08129c2dd26
  [sqlite3_3.40.1.orig.tar.xz]=aaa776260ab4dc976db34aa7891819484c8676b5b2783123ebc6301e2ca5d655
  [sqlite3_3.40.1.orig-www.tar.xz]=a5e95a18d1b59729278860559ded78751b9163ffb5bb906c5cd24c015f71d5fd
  [curl_7.88.1.orig.tar.gz]=cdb38b72e36bc5d33d5b8810f8018ece1baa29a8f215b4495e495ded82bbf3c7
  [libdeflate_1.14.orig.tar.gz]=89e7df898c37c3427b0f39aadcf733731321a278771d20fc553f92da8d4808ac
  [xxhash_0.8.1.orig.tar.gz]=3bb6b7d6f30c591dd65aaaff1c8b7a5b94d81687998ca9400082c739a690436c
  [cpp-httplib_0.11.4+ds.orig.tar.xz]=8b1a5df569003b6a4f24c68489bbda5c64aec94697bdc9ebba5d79408b2ae7eb
  [nlohmann-json3_3.11.2.orig.tar.gz]=d69f9deb6a75e2580465c6c4c5111b89c4dc2fa94e3a85fcd2ffcd9a143d9273
  [googletest_1.12.1.orig.tar.gz]=81964fe578e9bd7c94dfdb09c8e4d6e6759e19967e397dbea48d1c10e45d0df2
)
source_packages=(
  libpng1.6 libjpeg-turbo libwebp libimagequant sqlite3 curl libdeflate
  xxhash cpp-httplib nlohmann-json3 googletest
)

install_tools() {
  local packages=(
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
    mingw-w64-x86-64-dev libz-mingw-w64-dev nasm wine wine64
    # Unpacking the sources; SQLite's amalgamation is generated with tclsh
    # and its generators are compiled for the build machine.
    dpkg-dev patch xz-utils tcl gcc make cmake
  )
  local missing=() p
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Prints "URI|Signed-By" for each main-component bookworm entry of the
# machine's own apt configuration (deb822 .sources files and one-line
# .list files alike).
bookworm_archives() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && suites ~ /(^| )bookworm( |$)/ &&
            comps ~ /(^| )main( |$)/ && enabled != "no") {
          n = split(uris, u, " ")
          for (i = 1; i <= n; i++) print u[i] "|" signed
        }
        types = suites = comps = uris = signed = ""; enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { next }   # continuation lines (an inline key)
      {
        field = tolower($1); sub(/:$/, "", field)
        value = $0; sub(/^[^:]*:[ \t]*/, "", value)
        if (field == "types") types = value
        else if (field == "suites") suites = value
        else if (field == "components") comps = value
        else if (field == "uris") uris = value
        else if (field == "enabled") enabled = tolower(value)
        else if (field == "signed-by" && value ~ /^\//) signed = value
      }
      END { flush() }
    ' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '
      $1 == "deb" {
        i = 2; signed = ""
        if ($i ~ /^\[/) {
          opts = ""
          while (i <= NF) { opts = opts " " $i; if ($i ~ /\]$/) { i++; break } i++ }
          if (match(opts, /signed-by=[^] ]+/))
            signed = substr(opts, RSTART + 10, RLENGTH - 10)
        }
        uri = $i; suite = $(i + 1)
        main = 0
        for (j = i + 2; j <= NF; j++) if ($j == "main") main = 1
        if (suite == "bookworm" && main) print uri "|" signed
      }
    ' "$f"
  done
}

# Downloads the source packages through an apt configuration of its own (a
# deb-src entry and its lists in the work folder), leaving the machine's
# apt state as it was.
download_sources() {
  local apt_dir="$work/apt" uri signed n=0
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache"
  : >"$apt_dir/sources.list"
  while IFS='|' read -r uri signed; do
    [ -n "$uri" ] || continue
    n=$((n + 1))
    {
      echo "Types: deb-src"
      echo "URIs: $uri"
      echo "Suites: bookworm"
      echo "Components: main"
      [ -z "$signed" ] || echo "Signed-By: $signed"
      echo
    } >>"$apt_dir/parts/bookworm-src.sources"
  done < <(bookworm_archives | sort -u)
  [ "$n" -gt 0 ] || die "no 'bookworm main' entry in /etc/apt/sources.list.d/*.sources or /etc/apt/sources.list to take the source packages from"

  local apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/parts"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
  )
  say "reading the archive's source lists"
  apt-get -qq "${apt_opts[@]}" update
  mkdir -p "$work/dl"
  # apt downloads as its own user where it can.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chown _apt "$work/dl"
  fi
  say "downloading: ${source_packages[*]}"
  (cd "$work/dl" && apt-get -qq "${apt_opts[@]}" source --download-only "${source_packages[@]}")
}

verify_sources() {
  local file name sum found=0
  for file in "$work"/dl/*.orig.tar.* "$work"/dl/*.orig-*.tar.*; do
    [ -f "$file" ] || continue
    case "$file" in *.asc) continue ;; esac
    name="$(basename "$file")"
    [ -n "${pinned_sha256[$name]:-}" ] ||
      die "$name has no pinned SHA-256 (a new upstream version?): check it and pin it in scripts/windows-deps.sh"
    sum="$(sha256sum "$file" | cut -d' ' -f1)"
    [ "$sum" = "${pinned_sha256[$name]}" ] ||
      die "SHA-256 mismatch for $name: got $sum, pinned ${pinned_sha256[$name]}"
    found=$((found + 1))
  done
  [ "$found" -eq "${#pinned_sha256[@]}" ] ||
    die "found $found of the ${#pinned_sha256[@]} pinned upstream tarballs"
}

# Unpacks each source package (Debian's patches applied) into src/<name>
# and records its version.
unpack_sources() {
  local dsc base name version
  mkdir -p "$work/src"
  : >"$stage/versions.txt"
  for dsc in "$work"/dl/*.dsc; do
    base="$(basename "$dsc" .dsc)"
    name="${base%%_*}"
    version="${base#*_}"
    dpkg-source -x "$dsc" "$work/src/$name" >"$work/logs/unpack-$name.log" 2>&1 ||
      { tail -n 20 "$work/logs/unpack-$name.log"; die "could not unpack $base"; }
    echo "$name $version" >>"$stage/versions.txt"
  done
}

cmake_cross=()
set_cmake_cross() {
  cmake_cross=(
    --no-warn-unused-cli
    -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    -DVELTO_WINDOWS_DEPS="$stage"
    -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
    "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
    -DCMAKE_INSTALL_PREFIX="$stage"
    -DCMAKE_INSTALL_LIBDIR=lib
    -DBUILD_SHARED_LIBS=OFF
    -DZLIB_LIBRARY="$mingw_root/lib/libz.a"
    -DZLIB_INCLUDE_DIR="$mingw_root/include"
  )
}

build_png() {
  local s="$work/src/libpng1.6" b="$work/build/png"
  cmake -S "$s" -B "$b" "${cmake_cross[@]}" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF \
    -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON
  cmake --build "$b" -j "$jobs"
  cmake --install "$b"
  cp "$s/LICENSE" "$stage/licenses/png.txt"
}

build_jpeg() {
  local s="$work/src/libjpeg-turbo" b="$work/build/jpeg" h
  cmake -S "$s" -B "$b" "${cmake_cross[@]}" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
    -DREQUIRE_SIMD=ON
  # Only the library: its install rule would build the tools too.
  cmake --build "$b" -j "$jobs" --target jpeg-static
  install -m 644 "$b/libjpeg.a" "$stage/lib/"
  for h in jpeglib.h jmorecfg.h jerror.h; do
    install -m 644 "$s/$h" "$stage/include/"
  done
  install -m 644 "$b/jconfig.h" "$stage/include/"
  { cat "$s/LICENSE.md"; echo; cat "$s/README.ijg"; } >"$stage/licenses/jpeg.txt"
}

build_webp() {
  local s="$work/src/libwebp" b="$work/build/webp"
  cmake -S "$s" -B "$b" "${cmake_cross[@]}" \
    -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
    -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_LIBWEBPMUX=OFF \
    -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
  cmake --build "$b" -j "$jobs"
  cmake --install "$b"
  { cat "$s/COPYING"; echo; cat "$s/PATENTS"; } >"$stage/licenses/webp.txt"
}

build_imagequant() {
  local s="$work/src/libimagequant" b="$work/build/imagequant"
  # No OpenMP: the program runs one quantisation per worker thread itself,
  # and libgomp would add a DLL or a second thread pool.
  cmake -S "$s" -B "$b" "${cmake_cross[@]}" \
    -DLIB_INSTALL_DIR=lib -DCMAKE_DISABLE_FIND_PACKAGE_OpenMP=ON
  cmake --build "$b" -j "$jobs" --target imagequant_a
  install -m 644 "$b/libimagequant_a.a" "$stage/lib/libimagequant.a"
  install -m 644 "$s/libimagequant.h" "$stage/include/"
  cp "$s/COPYRIGHT" "$stage/licenses/imagequant.txt"
}

build_sqlite3() {
  local s="$work/src/sqlite3" b="$work/build/sqlite3"
  mkdir -p "$b"
  # The full source tree: configure's defaults (thread-safe, math and JSON
  # functions, extension loading; no FTS), the amalgamation generated by
  # tools built for this machine. configure takes the target's .exe suffix
  # only from config_TARGET_EXEEXT; BEXE is the build machine's (none).
  (cd "$b" && config_TARGET_EXEEXT=.exe "$s/configure" \
    --build="$(gcc -dumpmachine)" --host=x86_64-w64-mingw32 \
    --prefix="$stage" --disable-shared --enable-static \
    --disable-tcl --disable-readline --disable-editline \
    CC=x86_64-w64-mingw32-gcc-posix BUILD_CC=gcc CFLAGS="-O2")
  make -C "$b" -j "$jobs" CROSS_BUILDING=yes BEXE= libsqlite3.la
  install -m 644 "$b/.libs/libsqlite3.a" "$stage/lib/"
  install -m 644 "$b/sqlite3.h" "$s/src/sqlite3ext.h" "$stage/include/"
  cp "$s/LICENSE.md" "$stage/licenses/sqlite3.txt"
}

build_curl() {
  local s="$work/src/curl" b="$work/build/curl" p
  # Debian's series ends with two patches that turn the tree into its
  # GnuTLS and NSS flavours; its own build takes them off again for the
  # OpenSSL one. Off here too.
  for p in 99_nss.patch 90_gnutls.patch; do
    patch -d "$s" -R -p1 -s <"$s/debian/patches/$p"
  done
  # Schannel only: the system's TLS and certificate store, no DLL to ship.
  # LDAP is off (the Windows one would pull in wldap32 for nothing).
  cmake -S "$s" -B "$b" "${cmake_cross[@]}" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DPICKY_COMPILER=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF \
    -DCURL_USE_BEARSSL=OFF -DCURL_USE_WOLFSSL=OFF -DCURL_USE_NSS=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF \
    -DUSE_MSH3=OFF -DENABLE_ARES=OFF -DCURL_ZLIB=ON \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  cmake --build "$b" -j "$jobs"
  cmake --install "$b"
  cp "$s/COPYING" "$stage/licenses/curl.txt"
}

build_deflate() {
  local s="$work/src/libdeflate"
  # 1.14 has only its Makefile, which names the MinGW static library
  # libdeflatestatic.lib.
  make -C "$s" -j "$jobs" CC=x86_64-w64-mingw32-gcc-posix \
    AR=x86_64-w64-mingw32-ar CFLAGS="-O2" libdeflatestatic.lib
  install -m 644 "$s/libdeflatestatic.lib" "$stage/lib/libdeflate.a"
  install -m 644 "$s/libdeflate.h" "$stage/include/"
  cp "$s/COPYING" "$stage/licenses/deflate.txt"
}

build_xxhash() {
  local s="$work/src/xxhash" b="$work/build/xxhash"
  cmake -S "$s/cmake_unofficial" -B "$b" "${cmake_cross[@]}" \
    -DXXHASH_BUILD_XXHSUM=OFF
  cmake --build "$b" -j "$jobs"
  cmake --install "$b"
  cp "$s/LICENSE" "$stage/licenses/xxhash.txt"
}

build_gtest() {
  local s="$work/src/googletest" b="$work/build/googletest"
  # Windows' own threads, not winpthreads: gtest_disable_pthreads makes the
  # library and its users agree on GTEST_HAS_PTHREAD=0 (see deps.cmake).
  cmake -S "$s" -B "$b" "${cmake_cross[@]}" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON \
    -Dgtest_build_tests=OFF -Dgtest_build_samples=OFF -Dgmock_build_tests=OFF
  cmake --build "$b" -j "$jobs"
  cmake --install "$b"
  cp "$s/LICENSE" "$stage/licenses/gtest.txt"
}

install_headers() {
  local s
  # The whole single-header library with its implementation (Debian's
  # libcpp-httplib-dev ships a split header whose code is in a Linux .so).
  s="$work/src/cpp-httplib"
  install -m 644 "$s/httplib.h" "$stage/include/"
  cp "$s/LICENSE" "$stage/licenses/httplib.txt"
  s="$work/src/nlohmann-json3"
  mkdir -p "$stage/include/nlohmann"
  install -m 644 "$s/single_include/nlohmann/json.hpp" \
    "$s/single_include/nlohmann/json_fwd.hpp" "$stage/include/nlohmann/"
  cp "$s/LICENSE.MIT" "$stage/licenses/json.txt"
}

# Libraries taken from the mingw-w64 packages as they are.
system_licenses() {
  # zlib's terms are the head comment of its header.
  sed -n '1,/\*\//p' "$mingw_root/include/zlib.h" >"$stage/licenses/zlib.txt"
  # The C runtime start-up code and winpthreads are linked into every
  # executable (libstdc++ and libgcc are under the GCC runtime exception,
  # which asks for no notice).
  local c=/usr/share/doc/mingw-w64-x86-64-dev/copyright
  [ -f "$c" ] || die "missing $c (the mingw-w64 runtime's licence)"
  cp "$c" "$stage/licenses/mingw-w64-runtime.txt"
}

write_deps_cmake() {
  cat >"$stage/deps.cmake" <<'EOF'
# The static Windows libraries of this prefix as IMPORTED targets
# velto_dep::<name>, for a build with cmake/windows/mingw-w64-x86_64.cmake.
# Written by scripts/windows-deps.sh; paths are relative to this file, so the
# prefix may move.
if(TARGET velto_dep::zlib)
  return()
endif()
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  message(FATAL_ERROR "deps.cmake holds Windows libraries: configure with "
    "-DCMAKE_TOOLCHAIN_FILE=cmake/windows/mingw-w64-x86_64.cmake")
endif()

set(_velto_deps "${CMAKE_CURRENT_LIST_DIR}")
set(_velto_mingw /usr/x86_64-w64-mingw32)

function(_velto_dep_static name archive)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEFINES;LINK")
  add_library(velto_dep::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(velto_dep::${name} PROPERTIES
    IMPORTED_LOCATION "${archive}"
    INTERFACE_INCLUDE_DIRECTORIES "${_velto_deps}/include")
  if(arg_DEFINES)
    set_property(TARGET velto_dep::${name} PROPERTY
      INTERFACE_COMPILE_DEFINITIONS ${arg_DEFINES})
  endif()
  if(arg_LINK)
    set_property(TARGET velto_dep::${name} PROPERTY
      INTERFACE_LINK_LIBRARIES ${arg_LINK})
  endif()
endfunction()

# zlib.h is on the cross compiler's own include path.
add_library(velto_dep::zlib STATIC IMPORTED GLOBAL)
set_target_properties(velto_dep::zlib PROPERTIES
  IMPORTED_LOCATION "${_velto_mingw}/lib/libz.a")

_velto_dep_static(png "${_velto_deps}/lib/libpng16.a" LINK velto_dep::zlib)
_velto_dep_static(jpeg "${_velto_deps}/lib/libjpeg.a")
_velto_dep_static(webp "${_velto_deps}/lib/libwebp.a")
_velto_dep_static(imagequant "${_velto_deps}/lib/libimagequant.a")
_velto_dep_static(sqlite3 "${_velto_deps}/lib/libsqlite3.a")
# Sockets (ws2_32), Schannel and the certificate store (crypt32; SSPI's
# secur32 is loaded at run time), Windows' random numbers and hashes
# (advapi32, bcrypt); winmm because curl's own link line names it.
_velto_dep_static(curl "${_velto_deps}/lib/libcurl.a"
  DEFINES CURL_STATICLIB
  LINK velto_dep::zlib ws2_32 winmm crypt32 bcrypt advapi32)
_velto_dep_static(deflate "${_velto_deps}/lib/libdeflate.a")
_velto_dep_static(xxhash "${_velto_deps}/lib/libxxhash.a")
# The library was built with gtest_disable_pthreads; its users must see the
# same GTEST_HAS_PTHREAD or gtest's thread-local classes differ in layout.
_velto_dep_static(gtest "${_velto_deps}/lib/libgtest.a"
  DEFINES GTEST_HAS_PTHREAD=0)
_velto_dep_static(gtest_main "${_velto_deps}/lib/libgtest_main.a"
  LINK velto_dep::gtest)
_velto_dep_static(gmock "${_velto_deps}/lib/libgmock.a"
  LINK velto_dep::gtest)

# Header-only. cpp-httplib needs the Windows 10 API level for its socket
# calls.
add_library(velto_dep::httplib INTERFACE IMPORTED GLOBAL)
set_target_properties(velto_dep::httplib PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_velto_deps}/include"
  INTERFACE_COMPILE_DEFINITIONS _WIN32_WINNT=0x0A00
  INTERFACE_LINK_LIBRARIES ws2_32)
add_library(velto_dep::json INTERFACE IMPORTED GLOBAL)
set_target_properties(velto_dep::json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_velto_deps}/include")
EOF
}

# Keeps only what the Windows build uses: headers, archives, licences.
# The libraries' own CMake, pkg-config and config-script files name the
# staging folder and would be found instead of deps.cmake.
tidy_prefix() {
  rm -rf "${stage:?}/bin" "$stage/share" "$stage/lib/cmake" "$stage/lib/pkgconfig" \
    "$stage/lib/libpng"
  local leftover f
  leftover="$(grep -rlF "$stage" "$stage" || true)"
  [ -z "$leftover" ] || die "files in the prefix name the staging folder: $leftover"
  # Everything deps.cmake names.
  for f in libpng16.a libjpeg.a libwebp.a libimagequant.a libsqlite3.a \
    libcurl.a libdeflate.a libxxhash.a libgtest.a libgtest_main.a libgmock.a; do
    [ -f "$stage/lib/$f" ] || die "lib/$f was not installed"
  done
  for f in png.h jpeglib.h jconfig.h webp/encode.h libimagequant.h sqlite3.h \
    curl/curl.h libdeflate.h xxhash.h gtest/gtest.h gmock/gmock.h httplib.h \
    nlohmann/json.hpp; do
    [ -f "$stage/include/$f" ] || die "include/$f was not installed"
  done
}

# Runs one build step with its output in a log; on failure shows the log's
# end. The step runs outside any condition: inside one, bash would ignore
# errexit in the step's commands.
step() {
  local name="$1" log="$work/logs/$1.log" t0=$SECONDS rc
  say "building $name"
  set +e
  (set -e; "build_$name") >"$log" 2>&1
  rc=$?
  set -e
  if [ "$rc" -ne 0 ]; then
    tail -n 40 "$log"
    die "building $name failed"
  fi
  say "  $name done ($((SECONDS - t0)) s)"
}

main() {
  local t0=$SECONDS
  install_tools
  mkdir -p "$cache_root"
  # One build per key at a time; a second run waits and then reuses it.
  exec 9>"$cache_root/windows-deps-$key.lock"
  flock 9
  if [ -f "$prefix/$stamp" ]; then
    echo "$prefix" >&3
    exit 0
  fi
  # The stamp goes in before the rename, so a folder of this name without
  # it was not left by this script; it is not to be trusted. Staging
  # folders of this key are left only by a run that was killed outright.
  rm -rf "$prefix" "$cache_root/.windows-deps-$key".*

  work="$(mktemp -d "${TMPDIR:-/tmp}/velto-windows-deps.XXXXXX")"
  stage="$(mktemp -d "$cache_root/.windows-deps-$key.XXXXXX")"
  trap 'rm -rf "$work" "$stage"' EXIT
  chmod 755 "$work"
  mkdir -p "$work/logs" "$work/build" "$stage/include" "$stage/lib" "$stage/licenses"

  say "building into $prefix"
  download_sources
  verify_sources
  unpack_sources
  set_cmake_cross

  local lib
  for lib in png jpeg webp imagequant sqlite3 curl deflate xxhash gtest; do
    step "$lib"
  done
  install_headers
  system_licenses
  write_deps_cmake
  tidy_prefix

  date -u +%Y-%m-%dT%H:%M:%SZ >"$stage/$stamp"
  chmod 755 "$stage"
  mv -T "$stage" "$prefix"
  say "done in $((SECONDS - t0)) s"
  echo "$prefix" >&3
}

main
