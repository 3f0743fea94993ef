#!/usr/bin/env bash
# `make windows-release`: build-windows/velto-slice-<version>-windows-x86_64.zip
# with the program, the README in Chinese and English and the licences of
# the libraries linked into it. Run after `make windows`.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${WINDOWS_BUILD_DIR:-build-windows}"
prefix="$(bash scripts/windows-deps.sh | tail -n 1)"
version="$(tr ' ' '-' <"$build_dir/generated/version.txt" | tr -d '\n')"
name="velto-slice-$version-windows-x86_64"
python3 - "$build_dir" "$prefix" "$name" <<'PY'
import os, sys, zipfile
build, prefix, name = sys.argv[1:4]
out = os.path.join(build, name + ".zip")
files = [
    (os.path.join(build, "velto-slice.exe"), "velto-slice.exe"),
    ("packaging/windows/README.zh.txt", "README.zh.txt"),
    ("packaging/windows/README.en.txt", "README.en.txt"),
    # The program's licence, and every library's as the Debian package
    # names them; the texts it refers to that Windows does not have.
    ("LICENSE", "LICENSE.txt"),
    ("packaging/copyright", "licenses/copyright.txt"),
    ("/usr/share/common-licenses/MPL-2.0", "licenses/MPL-2.0.txt"),
    ("/usr/share/common-licenses/Apache-2.0", "licenses/Apache-2.0.txt"),
]
licenses = os.path.join(prefix, "licenses")
# The test framework is built for the test binary only, never linked into
# the program.
for lib in sorted(os.listdir(licenses)):
    if lib == "gtest.txt":
        continue
    files.append((os.path.join(licenses, lib), "licenses/" + lib))
with zipfile.ZipFile(out + ".part", "w", zipfile.ZIP_DEFLATED) as z:
    for src, arc in files:
        z.write(src, name + "/" + arc)
os.replace(out + ".part", out)
print(out)
PY
