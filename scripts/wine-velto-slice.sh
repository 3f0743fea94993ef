#!/usr/bin/env bash
# The Windows program under Wine as if it were a Linux program, for the
# end-to-end walk (scripts/windows-test.sh): VELTO_SLICE_HOME is handed over
# as a Windows path, and the Wine settings of the caller apply.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
exe="$here/${WINDOWS_BUILD_DIR:-build-windows}/velto-slice.exe"
if [ -n "${VELTO_SLICE_HOME:-}" ]; then
  VELTO_SLICE_HOME="$(winepath -w "$VELTO_SLICE_HOME" 2>/dev/null)"
  export VELTO_SLICE_HOME
fi
exec wine "$exe" "$@"
