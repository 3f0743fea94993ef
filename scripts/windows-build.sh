#!/usr/bin/env bash
# `make windows`: the Windows x86-64 build, cross-compiled with mingw-w64.
# Builds (or reuses) the static libraries (scripts/windows-deps.sh), then
# build-windows/velto-slice.exe, the test program velto-slice-test.exe and
# build-windows/velto-tests.exe.
#
# Environment: WINDOWS_BUILD_DIR (default build-windows), JOBS (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${WINDOWS_BUILD_DIR:-build-windows}"
jobs="${JOBS:-2}"

# The front end and the content documents are built with the machine's
# Node.js as for Linux; the rest of the set-up is the dependency script's.
bash scripts/install-deps.sh
prefix="$(bash scripts/windows-deps.sh | tail -n 1)"
[ -f "$prefix/deps.cmake" ] || { echo "windows-build: no deps.cmake in $prefix" >&2; exit 1; }

cmake -S . -B "$build_dir" \
  -DCMAKE_TOOLCHAIN_FILE=cmake/windows/mingw-w64-x86_64.cmake \
  -DVELTO_WINDOWS_DEPS="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j"$jobs" --target velto-slice velto-slice-test velto-tests
echo "windows-build: $build_dir/velto-slice.exe"
