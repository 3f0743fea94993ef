#!/usr/bin/env bash
# `make windows-release`: build-windows/velto-slice-<version>-windows-x86_64.zip
# with the program, the README in Chinese and English and the licences of
# the libraries linked into it (the list: scripts/windows-files.sh). Run
# after `make windows`.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${WINDOWS_BUILD_DIR:-build-windows}"
prefix="$(bash scripts/windows-deps.sh | tail -n 1)"
version="$(tr ' ' '-' <"$build_dir/generated/version.txt" | tr -d '\n')"
name="velto-slice-$version-windows-x86_64"
bash scripts/windows-files.sh "$build_dir" "$prefix" >"$build_dir/release-files.txt"
python3 - "$build_dir" "$name" <<'PY'
import os, sys, zipfile
build, name = sys.argv[1:3]
out = os.path.join(build, name + ".zip")
with open(os.path.join(build, "release-files.txt"), encoding="utf-8") as f:
    files = [line.rstrip("\n").split("\t") for line in f if line.strip()]
with zipfile.ZipFile(out + ".part", "w", zipfile.ZIP_DEFLATED) as z:
    for src, arc in files:
        z.write(src, name + "/" + arc)
os.replace(out + ".part", out)
print(out)
PY
