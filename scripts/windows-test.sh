#!/usr/bin/env bash
# `make windows-test` (CI runs it after the Linux suite): builds the Windows
# program and checks it under Wine:
#   1. the GoogleTest binary, less what tests/windows/skipped.txt lists;
#   2. a cut of a generated mosaic, uncompressed and compressed, whose
#      tiles are compared with the Linux build's cut of the same mosaic
#      (tests/windows/compare_tiles.py);
#   3. `velto-slice.exe serve`, checked from the Linux side: the token, the
#      Host and Origin checks and an operation's round trip;
#   4. a start without arguments: the program's window opened by a stand-in
#      msedge.exe (tests/windows/standin_browser.c) registered in App Paths,
#      the two ending together, and the default-browser fallback without it;
#   5. the Chromium end-to-end walk (frontend/tests/e2e/run.mjs) against the
#      Windows test program (velto-slice-test.exe, the program with its test
#      hold);
#   6. the executables' resources, read from the built files
#      (tests/windows/check_resources.py): icon, version, manifest;
#   7. the installer (scripts/windows-installer.sh): a silent install, a cut
#      by the installed program keeping its maps in %LOCALAPPDATA%,
#      an install over it, a silent uninstall.
# Each step prints its time. Needs the Linux build in build/ (make build).
#
# Environment: WINDOWS_BUILD_DIR (default build-windows), BUILD_DIR (the
# Linux build, default build).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build_dir="$root/${WINDOWS_BUILD_DIR:-build-windows}"
linux_dir="$root/${BUILD_DIR:-build}"

step_start=0
step() {
  step_start=$SECONDS
  echo "== windows-test: $*"
}
step_done() { echo "== windows-test: done in $((SECONDS - step_start)) s"; }

bash scripts/windows-build.sh
# What the checks run on the Linux side.
missing=()
command -v python3 >/dev/null || missing+=(python3)
command -v curl >/dev/null || missing+=(curl)
command -v winepath >/dev/null || missing+=(wine wine64)
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Wine, headless, in a prefix of its own.
export WINEPREFIX="$build_dir/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  step "making the Wine prefix"
  wine wineboot --init >/dev/null 2>&1
  wineserver -w
  step_done
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/velto-windows-test.XXXXXX")"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Asked while the last Wine program's server is on its way out, winepath can
# fail: ask again.
winpath() {
  local path
  for _ in 1 2 3 4 5 6; do
    path="$(winepath -w "$1" 2>/dev/null)" && [ -n "$path" ] && { printf '%s\n' "$path"; return 0; }
    sleep 0.5
  done
  echo "windows-test: winepath failed for $1" >&2
  return 1
}

# ---- 1. GoogleTest under Wine ----
step "GoogleTest binary under Wine"
exclude="$(awk '$1 == "test" { printf "%s%s", sep, $2; sep = ":" }' tests/windows/skipped.txt)"
filter="*"
[ -n "$exclude" ] && filter="*-$exclude"
(cd "$build_dir" && VELTO_SLICE_TEST_NO_DESKTOP=1 wine velto-tests.exe --gtest_color=no --gtest_brief=1 \
  "--gtest_filter=$filter") 2>&1 | tr -d '\r' | tee "$work/gtest.log" | tail -n 30
grep -q '^\[  PASSED  \]' "$work/gtest.log" && ! grep -q '^\[  FAILED  \]' "$work/gtest.log" || {
  echo "windows-test: GoogleTest under Wine failed"; exit 1; }
step_done

# ---- 2. a cut under Wine against the Linux build's ----
step "cuts of a generated mosaic, Linux and Windows"
python3 tests/windows/make_mosaic.py "$work/mosaic" 2 3 700 500
for kind in plain compressed; do
  extra=()
  [ "$kind" = compressed ] && extra=(--compress)
  VELTO_SLICE_HOME="$work/home-linux-$kind" "$linux_dir/velto-slice" cut --source "$work/mosaic" \
    --output "$work/out-linux-$kind" --lng 120.1 --lat 30.25 --level 17 "${extra[@]}" >/dev/null
  VELTO_SLICE_HOME="$(winpath "$work/home-windows-$kind")" wine "$build_dir/velto-slice.exe" cut \
    --source "$(winpath "$work/mosaic")" --output "$(winpath "$work/out-windows-$kind")" \
    --lng 120.1 --lat 30.25 --level 17 "${extra[@]}" >"$work/cut-$kind.log" 2>&1 || {
    tr -d '\r' <"$work/cut-$kind.log" | tail -n 20; echo "windows-test: the $kind cut under Wine failed"; exit 1; }
  mode=exact
  [ "$kind" = compressed ] && mode=close
  python3 tests/windows/compare_tiles.py "$mode" "$work/out-linux-$kind/tiles" \
    "$work/out-windows-$kind/tiles"
done
step_done

# ---- 3. browser mode under Wine, from the Linux side ----
step "velto-slice.exe serve under Wine"
mkdir -p "$work/home-serve"
: >"$work/serve.out"
VELTO_SLICE_HOME="$(winpath "$work/home-serve")" wine "$build_dir/velto-slice.exe" serve \
  >"$work/serve.out" 2>"$work/serve.err" &
server_pid=$!
address=""
for _ in $(seq 1 120); do
  address="$(tr -d '\r' <"$work/serve.out" | grep -Eo '^http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]+' | head -n 1 || true)"
  [ -n "$address" ] && break
  sleep 0.5
done
[ -n "$address" ] || { cat "$work/serve.err"; echo "windows-test: no address from serve"; exit 1; }
port="$(sed -E 's#^http://127\.0\.0\.1:([0-9]+)/.*#\1#' <<<"$address")"
token="${address##*token=}"
base="http://127.0.0.1:$port"
code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
expect() {
  local want="$1" what="$2"; shift 2
  local got; got="$(code "$@")"
  if [ "$got" != "$want" ]; then echo "windows-test: $what: HTTP $got, expected $want"; exit 1; fi
  echo "  $what: $got"
}
api=(-X POST -H 'Content-Type: application/json' --data '[]')
expect 200 "the page" "$base/"
expect 403 "an operation without the token" "${api[@]}" "$base/api/GetTaskList"
expect 403 "a wrong token" "${api[@]}" -H "Authorization: Bearer 0000" "$base/api/GetTaskList"
expect 403 "another Host" "${api[@]}" -H "Authorization: Bearer $token" -H "Host: attacker.example:$port" "$base/api/GetTaskList"
expect 403 "a foreign Origin" "${api[@]}" -H "Authorization: Bearer $token" -H "Origin: http://attacker.example" "$base/api/GetTaskList"
created="$(curl -s -X POST -H 'Content-Type: application/json' -H "Authorization: Bearer $token" \
  --data '[{"Name":"城区影像","OriginalLevel":18}]' "$base/api/CreateTask")"
listed="$(curl -s -X POST -H 'Content-Type: application/json' -H "Authorization: Bearer $token" \
  --data '[]' "$base/api/GetTaskList")"
grep -q '城区影像' <<<"$listed" || { echo "windows-test: round trip: created $created, listed $listed"; exit 1; }
echo "  an operation's round trip: created $created"
curl -s -o /dev/null -X POST -H 'Content-Type: application/json' -H "Authorization: Bearer $token" \
  --data '[]' "$base/api/Quit" || true
# Wine is slow to end a process on a loaded machine: up to 90 s.
quit_at=$SECONDS
for _ in $(seq 1 180); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$server_pid" 2>/dev/null; then
  tr -d '\r' <"$work/serve.err" | tail -n 20
  echo "windows-test: serve did not end within 90 s of Quit"; exit 1
fi
echo "  Quit ended the server in $((SECONDS - quit_at)) s"
server_pid=""
step_done

# ---- 4. a start without arguments: the window's browser ----
step "velto-slice.exe without arguments: a stand-in msedge.exe opens its window"
standin="$work/standin"
mkdir -p "$standin/bin" "$standin/record" "$work/home-window"
x86_64-w64-mingw32-gcc -O2 -municode -o "$standin/bin/msedge.exe" tests/windows/standin_browser.c -lws2_32
app_paths='HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe'
wine reg add "$app_paths" /ve /d "$(winpath "$standin/bin/msedge.exe")" /f >/dev/null 2>&1
wineserver -w
window_home="$(winpath "$work/home-window")"
STANDIN_DIR="$(winpath "$standin/record")" VELTO_SLICE_HOME="$window_home" \
  wine "$build_dir/velto-slice.exe" >"$work/window.out" 2>"$work/window.err" &
server_pid=$!
for _ in $(seq 1 240); do [ -f "$standin/record/statuses.txt" ] && break; sleep 0.25; done
[ -f "$standin/record/statuses.txt" ] || {
  tr -d '\r' <"$work/window.err" | tail -n 20; echo "windows-test: the stand-in browser was not started"; exit 1; }
args="$(tr -d '\r' <"$standin/record/args.txt")"
echo "$args" | sed 's/token=[0-9a-f]*/token=…/; s/^/  argument: /'
grep -Eq '^--app=http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{64}$' <<<"$args" || {
  echo "windows-test: no --app= with the tokened loopback address"; exit 1; }
grep -Fxq -- "--user-data-dir=$window_home\\window-profile" <<<"$args" || {
  echo "windows-test: the profile is not the working root's window-profile"; exit 1; }
grep -Fxq -- "--window-size=1024,768" <<<"$args" || { echo "windows-test: no window size"; exit 1; }
[ -d "$work/home-window/window-profile" ] || { echo "windows-test: no profile folder"; exit 1; }
statuses="$(tr -d '\r' <"$standin/record/statuses.txt")"
echo "$statuses" | sed 's/^/  /'
[ "$statuses" = "$(printf 'page 200\ntoken 200\nno-token 403')" ] || {
  echo "windows-test: the window's address answered otherwise"; exit 1; }
# The window closes: the program ends within 5 s, leaving no process.
: >"$standin/record/end.txt"
for _ in $(seq 1 100); do [ -f "$standin/record/ended.txt" ] && break; sleep 0.1; done
ended_at=$(date +%s%N)
for _ in $(seq 1 300); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$server_pid" 2>/dev/null; then
  echo "windows-test: the program did not end with its window"; exit 1
fi
took=$(( ($(date +%s%N) - ended_at) / 1000000 ))
echo "  the program ended $took ms after its window"
[ "$took" -le 5000 ] || { echo "windows-test: more than 5 s after the window ended"; exit 1; }
server_pid=""
# (An ended process whose parent is gone may wait for init as a zombie.)
left="$(ps -eo stat=,pid=,args= | awk '$1 !~ /^Z/' | grep -E '(^|[ /\\])(velto-slice|msedge)\.exe( |$)' || true)"
[ -z "$left" ] || { echo "$left"; echo "windows-test: a process was left behind"; exit 1; }
grep -q '程序窗口由 Microsoft Edge 打开' "$work/home-window"/logs/main/*.log || {
  echo "windows-test: the window's browser is not in the log"; exit 1; }
# Without the stand-in: the default browser, said in the log. Wine's own
# browser is switched off so nothing is opened on this machine.
wine reg delete "$app_paths" /f >/dev/null 2>&1
wineserver -w
rm -rf "$work/home-window"
mkdir -p "$work/home-window"
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winebrowser.exe=d" VELTO_SLICE_HOME="$window_home" \
  wine "$build_dir/velto-slice.exe" >"$work/window.out" 2>"$work/window.err" &
server_pid=$!
address=""
for _ in $(seq 1 240); do
  address="$(tr -d '\r' <"$work/window.out" | grep -Eo '^http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]+' | head -n 1 || true)"
  [ -n "$address" ] && grep -qs '未找到 Microsoft Edge 或 Google Chrome' "$work/home-window"/logs/main/*.log && break
  sleep 0.25
done
grep -qs '未找到 Microsoft Edge 或 Google Chrome，改用默认浏览器打开界面' "$work/home-window"/logs/main/*.log || {
  tr -d '\r' <"$work/window.err" | tail -n 20; echo "windows-test: the fallback is not logged"; exit 1; }
echo "  without a browser: $(grep -h '未找到' "$work/home-window"/logs/main/*.log | cut -f2)"
port="$(sed -E 's#^http://127\.0\.0\.1:([0-9]+)/.*#\1#' <<<"$address")"
curl -s -o /dev/null -X POST -H 'Content-Type: application/json' -H "Authorization: Bearer ${address##*token=}" \
  --data '[]' "http://127.0.0.1:$port/api/Quit" || true
for _ in $(seq 1 180); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$server_pid" 2>/dev/null; then echo "windows-test: Quit did not end the program"; exit 1; fi
server_pid=""
step_done

# ---- 5. the Chromium end-to-end walk against the Windows program ----
step "end-to-end walk in Chromium against velto-slice-test.exe under Wine"
(cd frontend && node tests/e2e/run.mjs --wine --binary "$root/scripts/wine-velto-slice.sh" \
  --shots "$build_dir/e2e-shots")
step_done

# ---- 6. the executables' resources ----
step "icon, version and manifest of the executables"
version_line="$(wine "$build_dir/velto-slice.exe" --version | tr -d '\r')"
python3 tests/windows/check_resources.py "$version_line" \
  "$build_dir/velto-slice.exe" "$build_dir/velto-slice-test.exe"
step_done

# ---- 7. the installer under Wine ----
step "the installer under Wine: install, cut, install over it, uninstall"
setup="$(bash scripts/windows-installer.sh | tail -n 1)"
(
  # Wine's menu builder would turn the shortcuts into Linux menu entries.
  export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
  # The installed program finds its working root by itself.
  unset VELTO_SLICE_HOME
  fail() { echo "windows-test: installer: $*"; exit 1; }
  winvar() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
  local_app="$(winepath -u "$(winvar LOCALAPPDATA)")"
  inst="$local_app/Programs/velto Slice"
  data="$local_app/velto-slice"
  shortcut="$(winepath -u "$(winvar APPDATA)")/Microsoft/Windows/Start Menu/Programs/velto Slice.lnk"
  key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\velto-slice'
  rm -rf "$inst" "$data"  # what an interrupted run left in this prefix
  # What the installer puts down: "<source>\t<name>" (scripts/windows-installer.sh).
  mapfile -t listed <"$build_dir/installer/files.txt"
  names=(Uninstall.exe)
  for entry in "${listed[@]}"; do names+=("${entry#*$'\t'}"); done

  # A silent installer or uninstaller returns before its work is done
  # (the uninstaller runs from a copy of itself): wineserver -w waits.
  run_setup() { wine "$setup" /S || fail "setup.exe /S: exit $?"; wineserver -w; }
  check_installed() {
    for entry in "${listed[@]}"; do
      src="${entry%%$'\t'*}" name="${entry#*$'\t'}"
      [ "${src:0:1}" = / ] || src="$root/$src"
      cmp -s "$src" "$inst/$name" || fail "$name: not installed as built"
    done
    [ -f "$inst/Uninstall.exe" ] || fail "no Uninstall.exe"
    extra="$(cd "$inst" && find . -type f | sed 's#^\./##' | sort |
      comm -23 - <(printf '%s\n' "${names[@]}" | sort))"
    [ -z "$extra" ] || fail "the program's folder holds more than the installer put there: $extra"
    [ -f "$shortcut" ] || fail "no Start-menu shortcut"
    reg="$(wine reg query "$key" 2>/dev/null | tr -d '\r')" || fail "no uninstall entry"
    for value in DisplayName DisplayIcon Publisher UninstallString QuietUninstallString \
                 EstimatedSize NoModify NoRepair; do
      grep -Eq "^ +$value +REG_" <<<"$reg" || fail "the uninstall entry has no $value"
    done
    grep -Eq "^ +DisplayVersion +REG_SZ +${version_line#velto-slice }\$" <<<"$reg" ||
      fail "DisplayVersion is not the program's version: $reg"
    grep -Fq "InstallLocation    REG_SZ    $(winpath "$inst")" <<<"$reg" ||
      fail "InstallLocation is not the program's folder: $reg"
  }
  maps() { (cd "$data" && find tasks -type f | sort | xargs md5sum); }

  run_setup
  check_installed
  echo "  installed: ${#names[@]} files, the shortcut and the uninstall entry"
  python3 tests/windows/make_mosaic.py "$work/mosaic-installed" 1 2 300 200
  wine "$inst/velto-slice.exe" cut --source "$(winpath "$work/mosaic-installed")" \
    --output "$(winpath "$work/out-installed")" --lng 120.1 --lat 30.25 --level 17 \
    >"$work/cut-installed.log" 2>&1 || { tr -d '\r' <"$work/cut-installed.log" | tail -n 20
      fail "the installed program's cut failed"; }
  find "$work/out-installed/tiles" -name '*.png' | grep -q . || fail "the cut wrote no tiles"
  [ -f "$data/tasks/1/config.ini" ] && [ -d "$data/logs/main" ] ||
    fail "the installed program's map and log are not in %LOCALAPPDATA%\\velto-slice"
  wine "$inst/velto-slice.exe" help | tr -d '\r' | tail -n 1 |
    grep -Fq "\\velto-slice（用户数据文件夹，程序为安装版）" || fail "help names another working root"
  check_installed  # the cut wrote nothing beside the program
  before="$(maps)"
  echo "  the installed program cut into %LOCALAPPDATA%\\velto-slice"

  # Over it, as an upgrade would: the files are replaced, the maps kept.
  echo "an older text" >"$inst/README.zh.txt"
  run_setup
  check_installed
  [ "$(maps)" = "$before" ] || fail "an install over the last one changed the maps"
  echo "  an install over it replaced the files and kept the maps"

  # The uninstaller takes away what it put down, and only that.
  echo "the user's own" >"$inst/notes.txt"
  wine "$inst/Uninstall.exe" /S || fail "Uninstall.exe /S: exit $?"
  wineserver -w
  for name in "${names[@]}"; do [ ! -e "$inst/$name" ] || fail "left after uninstalling: $name"; done
  [ ! -e "$inst/licenses" ] || fail "the emptied licenses folder is left"
  [ -f "$inst/notes.txt" ] || fail "the uninstaller removed a file it had not installed"
  [ ! -e "$shortcut" ] || fail "the Start-menu shortcut is left"
  ! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall entry is left"
  [ "$(maps)" = "$before" ] || fail "the uninstaller changed the maps"
  echo "  uninstalled: no installed file left, the maps kept"
  rm -rf "$inst" "$data"
)
step_done
echo "windows-test: every check passed"
