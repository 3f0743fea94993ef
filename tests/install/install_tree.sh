#!/usr/bin/env bash
# InstallTree: installs the built tree into a scratch folder and checks what
# a user's system would get (program, menu entry, icons, manual page,
# completion), then cuts a small generated mosaic with the installed program
# as a user whose working root is not set by any variable.
#
# usage: install_tree.sh <build dir> [<cmake>]
set -uo pipefail

build="$1"
cmake="${2:-cmake}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# Installed under /opt as a package would be under /usr: the program then
# finds its folder read-only for it and keeps its data in the user's home.
prefix=/opt/velto-slice
root="$scratch/dest$prefix"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! DESTDIR="$scratch/dest" "$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  echo "FAIL: cmake --install" >&2
  exit 1
fi

bin="$root/bin/velto-slice"
[ -x "$bin" ] || { echo "FAIL: no executable $bin" >&2; exit 1; }

# The whole tree: nothing else may be installed (the program embeds its
# documents and page, so anything more would be a file it never reads).
expected="bin/velto-slice
share/applications/velto-slice.desktop
share/bash-completion/completions/velto-slice
share/doc/velto-slice/changelog.Debian.gz
share/doc/velto-slice/copyright
share/icons/hicolor/128x128/apps/velto-slice.png
share/icons/hicolor/16x16/apps/velto-slice.png
share/icons/hicolor/24x24/apps/velto-slice.png
share/icons/hicolor/256x256/apps/velto-slice.png
share/icons/hicolor/32x32/apps/velto-slice.png
share/icons/hicolor/48x48/apps/velto-slice.png
share/icons/hicolor/64x64/apps/velto-slice.png
share/icons/hicolor/scalable/apps/velto-slice.svg
share/man/man1/velto-slice.1.gz"
actual="$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
[ "$actual" = "$(LC_ALL=C sort <<<"$expected")" ] ||
  fail "installed files differ from the expected list:
$(diff <(LC_ALL=C sort <<<"$expected") <(echo "$actual"))"

# The licence: the program's own (GPL-3.0-or-later, whose text Debian keeps
# in common-licenses) and every library compiled or bundled into it, in the
# machine-readable form.
copyright="$root/share/doc/velto-slice/copyright"
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright" ||
  fail "copyright is not in the machine-readable form"
awk '/^Files: \*$/ { files = 1; next } files && /^License:/ { print; exit }' "$copyright" |
  grep -qx 'License: GPL-3.0-or-later' || fail "copyright does not license the program GPL-3.0-or-later"
for lib in libpng libjpeg-turbo libwebp libimagequant sqlite3 curl libdeflate xxhash \
  cpp-httplib nlohmann-json vue element-plus dompurify leaflet; do
  grep -q "^Files: .*$lib" "$copyright" || fail "copyright does not name $lib"
done
grep -qi 'proprietary\|\.invalid' "$copyright" && fail "copyright still holds a placeholder"

# The menu entry: the keys a desktop reads, exactly.
desktop="$root/share/applications/velto-slice.desktop"
while IFS= read -r line; do
  grep -qxF "$line" "$desktop" || fail "desktop file lacks: $line"
done <<'KEYS'
[Desktop Entry]
Type=Application
Name=velto Slice
Exec=velto-slice %F
Icon=velto-slice
Terminal=false
Categories=Graphics;Geography;
KEYS
for key in 'Name\[zh_CN\]' 'Comment' 'Comment\[zh_CN\]'; do
  grep -qE "^$key=.+" "$desktop" || fail "desktop file lacks a value for $key"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" >"$scratch/validate.log" 2>&1 ||
    fail "desktop-file-validate: $(cat "$scratch/validate.log")"
fi

# Every icon is a PNG of the size its folder names (width and height are
# the big-endian words at bytes 16 and 20 of the IHDR chunk).
for size in 16 24 32 48 64 128 256; do
  icon="$root/share/icons/hicolor/${size}x${size}/apps/velto-slice.png"
  [ -f "$icon" ] || continue
  got="$(od -An -tu1 -j16 -N8 "$icon" | awk '{print $3*256+$4 "x" $7*256+$8}')"
  [ "$(head -c4 "$icon" | od -An -c | tr -d ' ')" = "211PNG" ] || fail "$icon is not a PNG"
  [ "$got" = "${size}x${size}" ] || fail "icon in ${size}x${size} is $got"
done

# The manual page and the completion name every command and option the
# program's own usage text names, so neither can fall behind it.
man_gz="$root/share/man/man1/velto-slice.1.gz"
gzip -t "$man_gz" 2>/dev/null || fail "manual page is not gzipped"
page="$(gzip -dc "$man_gz" 2>/dev/null | sed 's/\\-/-/g')"
grep -q '^\.TH VELTO-SLICE 1' <<<"$page" || fail "manual page has no .TH VELTO-SLICE 1"
completion="$root/share/bash-completion/completions/velto-slice"
bash -n "$completion" || fail "completion file does not parse"
usage="$(VELTO_SLICE_HOME="$scratch/help-root" "$bin" help 2>/dev/null)"
commands="$(sed -nE 's/^  velto-slice (\[[^]]*\] )?([a-z]+).*/\2/p' <<<"$usage" | sort -u)"
[ -n "$commands" ] || fail "no commands in the output of help"
options="$(grep -oE -- '--[a-z][a-z-]+' <<<"$usage" | sort -u)"
commands_section="$(sed -n '/^\.SH COMMANDS/,/^\.SH OPTIONS/p' <<<"$page")"
for command in $commands help; do
  grep -qE "^\.(B|BI|BR) $command( |$)" <<<"$commands_section" ||
    fail "manual page's COMMANDS has no entry for $command"
  grep -qw -- "$command" "$completion" || fail "completion lacks the command $command"
done
for option in $options; do
  grep -qF -- "$option" <<<"$page" || fail "manual page lacks the option $option"
  grep -qF -- "$option" "$completion" || fail "completion lacks the option $option"
done
for variable in VELTO_SLICE_HOME VELTO_SLICE_CONTENT_SERVER XDG_DATA_HOME; do
  grep -qE "^\.B $variable$" <<<"$page" || fail "manual page's ENVIRONMENT lacks $variable"
done
for section in NAME SYNOPSIS DESCRIPTION COMMANDS ENVIRONMENT FILES "EXIT STATUS" "SEE ALSO"; do
  grep -qxF ".SH $section" <<<"$page" || fail "manual page has no section $section"
done

# A user's first cut with the installed program: a one-image mosaic (the
# last row and column may have any size), no variable naming the working
# root. The /opt of this process is the scratch copy, through a mount
# namespace of its own, so the program runs from /opt/velto-slice/bin.
home="$scratch/home"
mkdir -p "$home" "$scratch/mosaic"
node -e '
const zlib = require("zlib"), fs = require("fs");
const crcTable = Array.from({length: 256}, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc = (buf) => { let c = 0xffffffff; for (const b of buf) c = crcTable[(c ^ b) & 255] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
const chunk = (type, data) => {
  const head = Buffer.alloc(4); head.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type), data]);
  const tail = Buffer.alloc(4); tail.writeUInt32BE(crc(body));
  return Buffer.concat([head, body, tail]);
};
const w = 300, h = 200, rows = [];
for (let y = 0; y < h; y++) {
  const row = Buffer.alloc(1 + w * 3);
  for (let x = 0; x < w; x++) row.set([x % 256, y % 256, 128], 1 + x * 3);
  rows.push(row);
}
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(h, 4); ihdr.set([8, 2, 0, 0, 0], 8);
fs.writeFileSync(process.argv[1], Buffer.concat([
  Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr),
  chunk("IDAT", zlib.deflateSync(Buffer.concat(rows))), chunk("IEND", Buffer.alloc(0))]));
' "$scratch/mosaic/1-1.png" || fail "could not write the mosaic"

run_installed() {
  unshare -rm bash -c 'mount --bind "$1/dest/opt" /opt && shift && exec "$@"' _ "$scratch" \
    env -u VELTO_SLICE_HOME -u XDG_DATA_HOME HOME="$home" "$@"
}
if ! run_installed true 2>/dev/null; then
  echo "SKIP: no mount namespace here (unshare -rm); the installed program was not run" >&2
  [ "$failures" -eq 0 ] && exit 77
  exit 1
fi
if ! run_installed "$prefix/bin/velto-slice" cut --source "$scratch/mosaic" \
    --output "$scratch/out" --lng 120.1 --lat 30.2 --level 16 >"$scratch/cut.log" 2>&1; then
  fail "the installed program's cut failed: $(tail -n 5 "$scratch/cut.log")"
fi
[ -f "$scratch/out/demo.html" ] && [ -n "$(ls "$scratch/out/tiles/16" 2>/dev/null)" ] ||
  fail "the cut wrote no tiles of level 16 or no demo.html"

# An installed program keeps its maps in $XDG_DATA_HOME/velto-slice, here
# $HOME/.local/share/velto-slice, never beside its executable.
compgen -G "$home/.local/share/velto-slice/tasks/*/config.ini" >/dev/null ||
  fail "the map is not in \$HOME/.local/share/velto-slice/tasks"
[ ! -e "$root/bin/tasks" ] || fail "the installed program wrote tasks beside its executable"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "install tree: all checks passed"
