#!/usr/bin/env bash
# The Windows test program (velto-slice-test.exe: the program with its test
# hold, tests/program) under Wine as if it were a Linux program, for the
# end-to-end walk (frontend/tests/e2e/run.mjs --wine): VELTO_SLICE_HOME is
# handed over as a Windows path, and the Wine settings of the caller apply.
# Wine's loader takes this process's place, so a signal ends the program,
# but not what Wine started beside it (wineserver, services.exe,
# explorer.exe...), which outlives it for a few seconds: the caller ends that
# with `wineserver -k`.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
exe="$here/${WINDOWS_BUILD_DIR:-build-windows}/velto-slice-test.exe"
if [ -n "${VELTO_SLICE_HOME:-}" ]; then
  VELTO_SLICE_HOME="$(winepath -w "$VELTO_SLICE_HOME" 2>/dev/null)"
  export VELTO_SLICE_HOME
fi
exec wine "$exe" "$@"
