#!/usr/bin/env bash
# The files of the Windows release, one "<source>\t<name in the release>"
# a line, names with "/" between folders: the one list that the zip
# (scripts/windows-release.sh) and the installer (scripts/windows-installer.sh)
# both carry, so that the two cannot drift apart.
#
#   windows-files.sh <windows build dir> <dependency prefix>
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="$1"
prefix="$2"
entry() { printf '%s\t%s\n' "$1" "$2"; }

entry "$build_dir/velto-slice.exe" velto-slice.exe
entry packaging/windows/README.zh.txt README.zh.txt
entry packaging/windows/README.en.txt README.en.txt
# The program's licence, and every library's as the Debian package names
# them; the texts it refers to that Windows does not have.
entry LICENSE LICENSE.txt
entry packaging/copyright licenses/copyright.txt
entry /usr/share/common-licenses/MPL-2.0 licenses/MPL-2.0.txt
entry /usr/share/common-licenses/Apache-2.0 licenses/Apache-2.0.txt
# The test framework is built for the test binary only, never linked into
# the program.
for lib in $(cd "$prefix/licenses" && ls | LC_ALL=C sort); do
  [ "$lib" = gtest.txt ] && continue
  entry "$prefix/licenses/$lib" "licenses/$lib"
done
